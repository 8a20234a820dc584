// What a host's job prints: its output and error files, in the tasks'
// folder the hosts share, read as they grow and handed to the gathering as
// the task's bytes.
#ifndef SPEEDGAUGE_FLEET_GRIDENGINE_OUTPUT_HPP
#define SPEEDGAUGE_FLEET_GRIDENGINE_OUTPUT_HPP

#include <sys/types.h>

#include <array>
#include <string>

#include "fleet/gather/gathering.hpp"

namespace speedgauge::fleet::gridengine {

// JobFiles are the two files of one task's job, and how much of each has
// been read.
class JobFiles {
  public:
    JobFiles() = default;
    JobFiles(std::string out, std::string err) : paths_{std::move(out), std::move(err)} {}
    const std::string &out() const { return paths_[0]; }
    const std::string &err() const { return paths_[1]; }
    // read hands what has come of both since the last read to gathering,
    // as task's; with atend, the files are whole, and are not read again.
    // A file is open only while it is read, so that a run of many hosts
    // holds one descriptor, not two a host.
    void read(Gathering &gathering, int task, bool atend);
    // outthere tells whether the output file has been seen at all.
    bool outthere() const { return there_[0]; }
    // remove removes both files.
    void remove() const;

  private:
    std::array<std::string, 2> paths_;
    std::array<off_t, 2> read_{0, 0};
    std::array<bool, 2> there_{false, false};
    bool done_ = false;
};

}  // namespace speedgauge::fleet::gridengine

#endif

/*
 * Hands on what is new in a job's two files, each from the offset where its last read stopped.
 */
#include "fleet/gridengine/output.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace speedgauge::fleet::gridengine {

void JobFiles::read(Gathering &gathering, int task, bool atend)
{
    if (done_ || paths_[0].empty())
        return;
    done_ = atend;
    for (std::size_t which = 0; which < paths_.size(); which++) {
        const int fd = open(paths_[which].c_str(), O_RDONLY | O_CLOEXEC);
        there_[which] = there_[which] || fd >= 0;
        // A file not there yet keeps its offset and is tried again at the next read.
        if (fd < 0)
            continue;
        char buffer[65536];
        ssize_t n = 0;
        // Each open starts at byte 0, so the kept offset is given: after 100 bytes, a file grown
        // to 150 yields 50.
        while ((n = pread(fd, buffer, sizeof buffer, read_[which])) > 0) {
            read_[which] += n;
            gathering.bytes(task, which == 0 ? Output::out : Output::err,
                            std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        close(fd);
    }
}

void JobFiles::remove() const
{
    for (const std::string &path : paths_)
        if (!path.empty())
            unlink(path.c_str());
}

}  // namespace speedgauge::fleet::gridengine

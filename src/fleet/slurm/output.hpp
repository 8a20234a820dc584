// What srun prints, read as it comes. With --label, srun cuts each line a
// task prints into pieces of PIECE bytes, each with the task's label and a
// newline of its own: a piece of exactly PIECE bytes goes on in that task's
// next piece, any shorter one ends the line, and a line of a multiple of
// PIECE bytes ends with an empty piece. The pieces go to the gathering as
// each task's own bytes; srun's messages (says.hpp) are read for the job,
// the node of each task and how the tasks ended, and kept, but for those
// that tell of a fault, which are passed on too.
#ifndef SPEEDGAUGE_FLEET_SLURM_OUTPUT_HPP
#define SPEEDGAUGE_FLEET_SLURM_OUTPUT_HPP

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fleet/gather/gathering.hpp"
#include "fleet/gather/splitter.hpp"

namespace speedgauge::fleet::slurm {

constexpr std::size_t PIECE = 1024;

struct SrunSays;

// What srun has said of the run. Its counts and tasks are taken only up to
// the gathering's tasks.
struct SrunState {
    std::optional<long> job;  // the job's id, once srun gave it
    bool queued = false;      // srun said the job waits
    std::string step;         // the step's id, "JOB.STEP", once srun launched it
    std::string stepwaits;    // inside an allocation: why the step cannot be made yet
    bool allocated = false;   // the job has its nodes
    // The job's nodes as srun named them, and how many, up to the tasks: a
    // list of more nodes than that is not kept.
    std::string nodelist;
    int nodecount = 0;
    bool timelimit = false;           // srun said the time limit is near, or past
    std::map<int, std::string> ends;  // how a task ended, when srun said
    std::string lasterror;            // srun's own last error
};

class SrunOutput {
  public:
    explicit SrunOutput(Gathering &gathering) : gathering_(gathering) {}
    void out(std::string_view data);  // from srun's standard output
    void err(std::string_view data);  // from srun's standard error
    // close ends the lines left open: both outputs are closed.
    void close();
    const SrunState &state() const { return state_; }

  private:
    void onout(std::string_view line, bool cut);
    void onerr(std::string_view line);
    void tell(const SrunSays &says, std::string_view line);
    Gathering &gathering_;
    SrunState state_;
    std::set<int> broken_;  // tasks whose launch or node failed
    Splitter out_;
    Splitter err_;
};

}  // namespace speedgauge::fleet::slurm

#endif

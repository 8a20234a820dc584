// The build of this program, and the batch scheduler's task it runs as: what
// the report records beside the machine so that a figure can be traced.
#ifndef SPEEDGAUGE_REPORT_BUILD_HPP
#define SPEEDGAUGE_REPORT_BUILD_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace speedgauge::report {

struct Build {
    std::string version;   // the project's version, "1.0.0"
    std::string compiler;  // as the compiler names itself, "gcc 12.2.0"
    int bits;              // 32 or 64
    bool linkedstatic;     // no program interpreter: linked statically
    // The linker's build id of this program, in hex: the same for the same
    // bytes of code and data, so it tells which binary measured. Absent when
    // the program was linked without one.
    std::optional<std::string> build_id;
};

// thisbuild describes the running program; whether it is static and its
// build id are read from its own program headers and notes, in memory.
Build thisbuild();

// notesbuildid finds the GNU build id among the ELF notes of one note
// segment, SIZE bytes from NOTES, each name and description padded to ALIGN
// bytes (the segment's alignment: 4, or 8), and gives it in lower-case hex.
// A note that overruns the segment ends the search.
std::optional<std::string> notesbuildid(const unsigned char *notes, std::size_t size,
                                        std::size_t align);

// Scheduler is the Slurm task the report runs as. A field whose variable is
// missing or is no number where one is due is absent.
struct Scheduler {
    std::optional<std::int64_t> job_id;  // SLURM_JOB_ID
    std::optional<std::string> node;     // SLURMD_NODENAME
    std::optional<std::int64_t> task;    // SLURM_PROCID
};

// Environment looks a variable up, as getenv does: nullptr when it is unset.
using Environment = std::function<const char *(const char *)>;

// readscheduler gives nothing when SLURM_JOB_ID is unset: no Slurm task.
std::optional<Scheduler> readscheduler(const Environment &environment);

}  // namespace speedgauge::report

#endif

// The fleet's rules: from the report lines read, the summary of a fleet. Which
// line of a node counts, which records failed, the fleet's figures, the CPU
// models and the slow nodes are decided here, once; every format prints the
// Summary as it is and computes nothing.
#ifndef SPEEDGAUGE_FLEET_SUMMARY_SUMMARY_HPP
#define SPEEDGAUGE_FLEET_SUMMARY_SUMMARY_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/lines/reading.hpp"

namespace speedgauge::fleet {

// DEFAULT_SLOW_PERCENT: a node whose median is more than this much above the
// median of the nodes with its CPU model is slow.
constexpr double DEFAULT_SLOW_PERCENT = 10.0;

// A node that reported.
struct Row {
    std::string node;
    std::optional<std::string> cpumodel;
    std::int64_t medianms;
    std::optional<double> spreadpercent;  // (max - min) / median, when known
    std::int64_t allowanceseconds;
    std::optional<bool> standardwork;
    std::vector<std::string> warnings;
    std::optional<double> abovemodelpercent;  // above its model's median; none for no model
    bool slow;
    Source source;
    std::optional<std::string> buildid;
    // otherbuild: the node ran another build than the fleet's (see Build), so
    // another binary measured it and its allowance does not compare.
    bool otherbuild;
};

// A node or line that failed: no line, no report, or a report of
// non-standard work. node is "" when the line named none.
struct Failed {
    std::string node;
    Source source;  // the line that says it
    std::string reason;
};

// A node that gave more than one line; the last one counts.
struct Duplicate {
    std::string node;
    int lines;
    Source counted;  // the line that counts
};

struct Model {
    std::optional<std::string> cpumodel;  // none: the model is unknown
    int nodes;
    std::int64_t medianms;
};

// A build the reporting nodes ran, by its build id; none for reports that
// named none. The fleet's build is the one most nodes ran.
struct Build {
    std::optional<std::string> buildid;
    int nodes;
    std::vector<std::string> names;  // its nodes, in table order
};

struct Fleet {
    std::int64_t fastestseconds;
    std::int64_t medianseconds;
    std::int64_t slowestseconds;
    std::optional<double> ratio;  // slowest / fastest allowance; none when the fastest is 0
};

// A node that was not run: Slurm could not run on it (down, drained, not
// responding). It does not count as failed: an administrator took it out.
struct Absent {
    std::string node;
    std::string state;   // as sinfo says it: "drained", "down*"...
    std::string reason;  // Slurm's or the administrator's reason, "" for none
};

struct Summary {
    double slowpercent;
    std::vector<Row> rows;  // sorted by allowance, then median, then node
    std::vector<Failed> failed;
    std::vector<Duplicate> duplicates;
    std::optional<Fleet> fleet;     // none when no node reported
    std::vector<Model> models;      // by count, most first, then by name
    std::vector<std::string> slow;  // the slow nodes, in table order
    // builds: by count, most first, then by id, an unknown one last; the
    // first is the fleet's build. otherbuild: the nodes of the others, in
    // table order.
    std::vector<Build> builds;
    std::vector<std::string> otherbuild;
    std::vector<std::string> openings;  // the openings measured, sorted
    bool benchmark;                     // every node measured the benchmark opening
    std::vector<Absent> notcalibrated;  // set by run --all, in Slurm's order
};

// isslow tells whether a median is more than percent above the median of its
// CPU model.
bool isslow(std::int64_t medianms, std::int64_t modelmedianms, double percent);

// summarize applies the rules to the entries in the order read.
Summary summarize(const std::vector<Entry> &entries, double slowpercent = DEFAULT_SLOW_PERCENT);

// status is 0 when every node reported and none failed, else 1.
int status(const Summary &summary);

}  // namespace speedgauge::fleet

#endif

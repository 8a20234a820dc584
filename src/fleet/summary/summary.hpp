// The fleet's rules: from the report lines read, the summary of a fleet. Which
// line of a node counts, which records failed, the fleet's figures, the CPU
// models and the slow nodes are decided here, once; every format prints the
// Summary as it is and computes nothing.
#ifndef SPEEDGAUGE_FLEET_SUMMARY_SUMMARY_HPP
#define SPEEDGAUGE_FLEET_SUMMARY_SUMMARY_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fleet/lines/rawform.hpp"
#include "fleet/lines/reading.hpp"

namespace speedgauge::fleet {

// DEFAULT_SLOW_PERCENT: a node whose median is more than this much above the
// median of the nodes with its CPU model is slow.
constexpr double DEFAULT_SLOW_PERCENT = 10.0;

// A node that reported.
struct Row {
    std::string node;
    std::optional<std::string> cpumodel;
    std::optional<std::int64_t> copies;  // none: the report ran the work itself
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
// non-standard work. node is "" when the line named none. A node lists its
// first MAX_LISTED failures (lines that name no node, each file its first
// MAX_LISTED), and then one that stands for the others: more is their count,
// and source the first of them.
struct Failed {
    std::string node;
    Source source;  // the line that says it
    std::string reason;
    std::uint64_t more = 0;
};

// A node that gave more than one line; the last one counts.
struct Duplicate {
    std::string node;
    int lines;
    Source counted;  // the line that counts
};

// The nodes of one CPU model that ran one number of copies: they are
// judged against each other, and no others.
struct Model {
    std::optional<std::string> cpumodel;  // none: the model is unknown
    std::optional<std::int64_t> copies;   // none: the report ran the work itself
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
    // failedcount: the nodes that failed, and the lines that failed naming
    // no node, listed or not.
    std::uint64_t failedcount = 0;
    std::vector<Duplicate> duplicates;
    std::optional<Fleet> fleet;  // none when no node reported
    std::vector<Model> models;   // by count, most first, then by name and copies
    // copiesdiffer: the reports ran different numbers of copies.
    bool copiesdiffer = false;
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

// Tally takes the entries one at a time, in the order read, and keeps of
// them only what the summary needs: each node's last report and how many it
// gave, its first MAX_LISTED failures and how many more, and the nodes not
// run; so that what it holds grows with the nodes, not with the lines.
class Tally {
  public:
    void add(Entry &&entry);
    Summary summary(double slowpercent = DEFAULT_SLOW_PERCENT) const;

  private:
    struct Last {
        Entry entry;
        int lines;
        std::size_t order;
    };
    // A node's failures (a file's, for those that name no node).
    struct Group {
        std::size_t listed = 0;
        std::optional<std::size_t> more;  // the failure that stands for the rest
    };
    void fail(Failed failed, std::uint64_t count, std::size_t order);
    // classified is the summary before the rules that judge the rows.
    Summary classified(double slowpercent) const;

    std::size_t order_ = 0;  // entries so far
    std::map<std::string, Last> named_;
    std::vector<std::pair<std::size_t, Entry>> unnamed_;           // reports that name no node
    std::map<std::pair<std::string, std::string>, Group> groups_;  // by node, or by file
    std::vector<std::pair<std::size_t, Failed>> failed_;
    std::set<std::string> failednodes_;
    std::uint64_t unnamedfailed_ = 0;
    std::vector<Absent> notcalibrated_;
};

// summarize applies the rules to the entries in the order read.
Summary summarize(const std::vector<Entry> &entries, double slowpercent = DEFAULT_SLOW_PERCENT);

// status is 0 when every node reported and none failed, else 1.
int status(const Summary &summary);

}  // namespace speedgauge::fleet

#endif

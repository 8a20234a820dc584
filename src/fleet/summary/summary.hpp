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
// median of the nodes with its CPU model, and more than the multiple of its
// model's spread (see Model), is slow.
constexpr double DEFAULT_SLOW_PERCENT = 10.0;

// FALSE_ALARM_LEVEL: the chance, for a fleet of nodes that are all healthy
// and whose figures vary normally about their model's, that any one of them
// is named: slow in a summary, changed in a comparison.
constexpr double FALSE_ALARM_LEVEL = 0.05;

// alarmmultiple is how many spreads a healthy node's figure stays within,
// either way, but with a chance of FALSE_ALARM_LEVEL / nodes: the Bonferroni
// bound, so that the chance of any false alarm among the nodes judged at
// once stays near FALSE_ALARM_LEVEL. Were the spread known, the multiple would
// be the normal's (2.81 for 10 nodes, 3.48 for 100, 4.06 for 1,000); it is
// measured, on spreadnodes nodes, so the multiple is that of Student's t
// with MAD_EFFICIENCY times spreadnodes degrees of freedom (1 at least), as a
// standard deviation measured on that many values would have: 4.44 for 100
// nodes with a spread of 40, 3.82 with one of 100. nodes below 1 count as 1.
double alarmmultiple(std::size_t nodes, std::size_t spreadnodes);

// MAD_EFFICIENCY: a spread measured as the median absolute deviation of n
// normal values varies as a standard deviation of 0.367 n values would:
// 1 / (2 * 1.3605), the variance of the MAD's estimate of sigma being
// 1.3605 sigma^2 / n.
constexpr double MAD_EFFICIENCY = 0.367;

// MIN_OWN_SPREAD_NODES: a CPU model with this many nodes or more (judged in a
// summary, compared in a comparison) measures its own spread; a smaller one
// takes the fleet's, which needs MIN_FLEET_SPREAD_NODES. Fewer measure no
// spread (a t of fewer than 3.7 degrees of freedom), and the percent alone
// decides.
constexpr int MIN_OWN_SPREAD_NODES = 20;
constexpr int MIN_FLEET_SPREAD_NODES = 10;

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
    // fastms: the node's fast run (its shortest, or second shortest of 4 or
    // more; its median when the line does not say its runs), which a stray
    // slow run does not move; fastabovepercent: how far it lies above the
    // median of its group's fast runs; noisepercent: the scatter of its runs,
    // a run's standard deviation in percent, none of fewer than 2 runs.
    std::int64_t fastms = 0;
    std::optional<double> fastabovepercent = std::nullopt;
    std::optional<double> noisepercent = std::nullopt;
    double fastvariance = 1.0;  // of the fast run, in variances of one run
    double noisedof = 0.0;      // what noisepercent is worth
    // disagree: its median is slow but its fast run is not, beyond its
    // threshold and its own noise: its runs disagree, and it is not called
    // slow.
    bool disagree = false;
    // measured: when its line says it was measured; none when it does not.
    std::optional<std::int64_t> measured = std::nullopt;
    // hostname: the machine's own name, which a scheduler's node name may
    // differ from (n1 against n1.cluster.example); none when not said.
    std::optional<std::string> hostname = std::nullopt;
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

// SameMachine is nodes of other names whose reports give one machine id:
// one machine, reached by several names, whose runs shared it.
struct SameMachine {
    std::string machineid;
    std::vector<std::string> nodes;
};

// The nodes of one CPU model that ran one number of copies: they are
// judged against each other, and no others. A node is slow when both its
// median and its fast run lie above their group's by more than the
// threshold, its fast run also by more than its own noise allows
// (nodemultiple times its scatter, of the comparison's rules); a node whose
// median is slow but whose fast run is not disagrees with itself. A group of
// one node judges none. Its spread is 1.4826 times the
// median of its nodes' sizes of abovemodelpercent (robustspread), or of every
// judged node's for a group of fewer than MIN_OWN_SPREAD_NODES; a node is
// slow when it is more than slowabovepercent above the group's median: the
// larger of the --slow-percent and multiple times the spread, multiple being
// alarmmultiple(judged nodes, the nodes the spread was measured on).
struct Model {
    std::optional<std::string> cpumodel;  // none: the model is unknown, and none is judged
    std::optional<std::int64_t> copies;   // none: the report ran the work itself
    int nodes;
    std::int64_t medianms;
    std::optional<double> spreadpercent;  // none: unknown model, or too few nodes
    bool ownspread;                       // measured on its own nodes, else the fleet's
    double multiple;                      // 0 when there is no spread
    double slowabovepercent;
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

// When a calibration was measured, in seconds since 1970: the earliest and
// the latest time its rows' lines say, and how many rows' lines say none
// (reports older than the key). filetime, set by the reader of the files,
// is when they were last written, which stands for those rows' time; none
// when one was read from standard input or no row lacks a time.
struct Measured {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    std::size_t undated = 0;
    std::optional<std::int64_t> filetime;
};

struct Summary {
    double slowpercent;
    std::optional<double> fleetspreadpercent;  // of every judged node; none below the fewest
    std::vector<Row> rows;                     // sorted by allowance, then median, then node
    std::vector<Failed> failed;
    // failedcount: the nodes that failed, and the lines that failed naming
    // no node, listed or not.
    std::uint64_t failedcount = 0;
    std::vector<Duplicate> duplicates;
    std::vector<SameMachine> samemachines;
    std::optional<Fleet> fleet;  // none when no node reported
    std::vector<Model> models;   // by count, most first, then by name and copies
    // copiesdiffer: the reports ran different numbers of copies.
    bool copiesdiffer = false;
    std::vector<std::string> slow;       // the slow nodes, in table order
    std::vector<std::string> disagree;   // nodes whose runs disagree, in table order
    std::vector<std::string> notjudged;  // nodes alone in their known CPU model, in table order
    // builds: by count, most first, then by id, an unknown one last; the
    // first is the fleet's build. otherbuild: the nodes of the others, in
    // table order.
    std::vector<Build> builds;
    std::vector<std::string> otherbuild;
    std::vector<std::string> openings;  // the openings measured, sorted
    bool benchmark;                     // every node measured the benchmark opening
    std::vector<Absent> notcalibrated;  // set by run --all, in Slurm's order
    Measured measured;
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
    // fail takes a failed line: one listed while its group has listed fewer
    // than MAX_LISTED, else counted in the failure that stands for the rest.
    // A count line of the raw file (lines) is always counted there.
    void fail(Failed failed, std::optional<std::uint64_t> lines, std::size_t order);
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

// SLOW_STATUS: summarize --slow-status exits with it when a node is slow and
// nothing failed.
constexpr int SLOW_STATUS = 4;

}  // namespace speedgauge::fleet

#endif

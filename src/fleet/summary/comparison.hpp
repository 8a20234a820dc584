// Comparing two calibrations of a fleet: which nodes changed between OLD and
// NEW, and whether a change is the node's own or its whole CPU model's.
//
// Each file is read by the summary's rules (the last line of a node counts;
// lines that are no report and reports of non-standard work fail). For each
// node in both:
//   estimate  = on each side, a fast run of the node (see estimateof):
//               interference on a shared node only ever slows a run, so a
//               node's speed shows in its faster runs, and a stray slow run
//               moves neither the estimate nor the node's noise;
//   change    = (new estimate - old estimate) / old estimate, in percent
//               (the medians' change is shown beside it);
//   common    = the median of the changes of the compared nodes of its CPU
//               model (the lower middle one for an even count, as the
//               summary takes medians) when the model has MIN_MODEL_NODES
//               compared nodes or more; for a smaller model, and for a node
//               of unknown model, the median of the changes of every
//               compared node, the fleet's;
//   beyond    = change - common;
//   spread    = how much a healthy node moves between these two calibrations:
//               1.4826 times the median absolute beyond (robustspread) of
//               the model's compared nodes when it has MIN_OWN_SPREAD_NODES
//               or more, else of every compared node, the fleet's (none when
//               the fleet has fewer than MIN_FLEET_SPREAD_NODES);
//   resolution = multiple times the spread, the multiple being
//               alarmmultiple(compared nodes, the nodes the spread was
//               measured on): the smallest change these two calibrations
//               can show of a node as noisy as the fleet's typical one;
//   threshold = the larger of P and the resolution, the model's;
//   node noise = the scatter of the node's own runs (see runnoise), pulled
//               toward the fleet's typical scatter (see pullednoise), so
//               that three close runs do not make a tiny noise by chance;
//   node threshold = the larger of the model's threshold and nodemultiple
//               times the standard deviation of the node's change: its
//               noise times the square root of the variance factors of its
//               two estimates (see orderstatistic); it narrows as the node's
//               runs grow, the variance of a low order statistic falling
//               with the count;
//   verdict   = same within the model's threshold; changed beyond the
//               node's threshold; else cannot tell (see Unsure).
// A node whose CPU model, build id, opening or number of copies differs
// between the two is not compared. A node in OLD only and one in NEW only
// whose lines give one host name, which no other node in OLD only or in NEW
// only gives, are one node renamed (its scheduler's name changed, not the
// machine) and are compared or not as one. A model whose nodes split (see Split) is
// warned of, and nodes of one model that changed the same way are named
// together (see Group). Every decision is made here, once; the forms print
// the Comparison as it is.
#ifndef SPEEDGAUGE_FLEET_SUMMARY_COMPARISON_HPP
#define SPEEDGAUGE_FLEET_SUMMARY_COMPARISON_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet/lines/reading.hpp"
#include "fleet/summary/summary.hpp"

namespace speedgauge::fleet {

// DEFAULT_CHANGE_PERCENT: a node changed when its change differs from its
// model's common change by more than this many percent.
constexpr double DEFAULT_CHANGE_PERCENT = 5.0;

// COMPARE_VERSION is the version of the compare JSON form's keys.
constexpr int COMPARE_VERSION = 5;

// MIN_MODEL_NODES: a model with fewer compared nodes is judged against the
// fleet's common change, since the median of one or two changes is those
// nodes' own.
constexpr int MIN_MODEL_NODES = 3;

// SPLIT_SHARE: a model splits when at least this share of its compared nodes,
// and two or more, lie beyond its threshold on one side: about 40 %, less
// a little, so that a model of which 60 % changed, whose common change is
// then theirs and whose 40 % healthy nodes lie beyond it, is warned of
// though a few of them lie just within.
constexpr double SPLIT_SHARE = 0.35;

using Interval = std::pair<std::int64_t, std::int64_t>;  // [lower, upper] ms

// What a node's estimate is: its one run (or its median, when the line does
// not say its runs), its shortest run (of 2 or 3), its second shortest (of 4
// or more, so that a single fast run of a symmetric noise moves it little).
enum class Basis { median, shortest, secondshortest };

// The estimate of a calibration of a node, and the scatter of its runs.
struct Estimate {
    std::int64_t ms;
    Basis basis;
    std::size_t runs;  // 0: unknown
    // noisepercent: the standard deviation of one run, in percent of ms, as
    // its runs show it; none of fewer than 2 runs. dof: how many degrees of
    // freedom that measure is worth.
    std::optional<double> noisepercent;
    double dof;
};

// estimateof is a record's estimate. The noise of 2 runs is their range, of
// 3 the middle less the shortest, of 4 the two middle runs apart, of 5 or
// more the median less the second shortest (stray slow runs, while fewer
// than half, move neither), each divided by what the
// same order statistics of normal runs lie apart on average (see
// orderstatistic).
Estimate estimateof(const Record &r);

// orderstatistic is the mean and the variance of the k-th smallest (1 the
// smallest) of n standard normal values, 1 <= k <= n, found numerically.
std::pair<double, double> orderstatistic(std::size_t k, std::size_t n);

// PRIOR_DOF: a node's own noise is pulled toward the fleet's typical noise
// as a measure of this many degrees of freedom would pull it.
constexpr double PRIOR_DOF = 8.0;

// pullednoise is the node's noise (a variance, in percent squared): its own
// (none: it has no runs to show one, and the typical one stands for it)
// pulled up toward the typical one as PRIOR_DOF degrees of freedom would,
// never down: a node whose runs scatter more than its fellows' keeps its
// own noise whole.
double pullednoise(std::optional<double> ownvariance, double owndof, double typicalvariance);

// nodemultiple is how many of its own standard deviations a healthy node's
// change stays within, either way, but with a chance of FALSE_ALARM_LEVEL /
// nodes: Student's t of its noise's degrees of freedom and PRIOR_DOF, a
// noise measured on a few runs being uncertain itself.
double nodemultiple(std::size_t nodes, double dof);

// What one calibration says of a node, as far as the comparison needs it.
struct Measure {
    std::string node;
    std::optional<std::string> cpumodel;
    std::optional<std::string> buildid;  // none: unknown
    std::optional<std::string> opening;
    std::optional<std::int64_t> copies;  // none: the report ran the work itself
    std::int64_t medianms;
    std::optional<Interval> noise;  // see runsrange
    Source source;
    Estimate estimate;
    std::optional<Interval> runs;  // the shortest and the longest run, when known
    std::optional<std::string> hostname = std::nullopt;  // none: the line does not say
};

// runsrange is where the node's runs lie once a stray run is dropped, so
// that no single slow run can widen it: of 4 runs or more, the second
// shortest to the second longest; of 3, the shortest to the middle one (a
// stray run is a slow one: a run that met a neighbour, or a busy memory bus,
// only loses time); of fewer, or without runs_ms, nothing.
std::optional<Interval> runsrange(const Record &r);

Measure measure(const Record &r, const Source &source);

// difference says why two measures of one node cannot be compared, "" when
// they can: "CPU model changed from A to B", "built differently (X, was
// Y)", "another opening (X, was Y)", "another number of copies (X, was Y)",
// joined by "; ". An unknown build id differs from none.
std::string difference(const Measure &old, const Measure &now);

// changepercent is (now - old) / old in percent; old is above 0.
double changepercent(std::int64_t oldms, std::int64_t nowms);

// commonchange is the lower middle of the changes; changes is not empty.
double commonchange(std::vector<double> changes);

// cannottell: beyond the model's threshold, but the node's runs cannot say
// whether it changed (see Unsure).
enum class Verdict { same, changed, cannottell };

// Why a node's verdict is cannot tell: one run (or unknown runs) on a side
// cannot tell a stray run from a change; fewer than MIN_FLEET_SPREAD_NODES
// compared nodes tell not how far a healthy node moves; the node's own
// runs scatter so much that its threshold lies beyond its change.
enum class Unsure { none, onerun, fewnodes, noisy };

// MAX_SETTLING_RUNS: the most runs a calibration said to settle a noisy
// node; beyond, the node is said to need its disturbance found.
constexpr std::size_t MAX_SETTLING_RUNS = 50;

// GROUP_NODES: this many changed nodes of one model or more, the same way,
// are named together in a Group.
constexpr int GROUP_NODES = 3;

// What a model's nodes are judged against: its own common change, or the
// fleet's, for a model of too few nodes or an unknown one.
enum class Against { model, fleetfewnodes, fleetunknown };

struct Compared {
    std::string node;
    std::optional<std::string> cpumodel;
    std::int64_t oldms;
    std::int64_t newms;
    double changepercent;
    double commonpercent;  // of its model, or the fleet's (see Against)
    double beyondpercent;
    double thresholdpercent;  // its model's
    Against commonof;
    std::optional<Interval> oldnoise;
    std::optional<Interval> newnoise;
    Verdict verdict;
    Source oldsource;
    Source newsource;
    // Added with the estimates: changepercent above is of the estimates, the
    // medians' change is here; thresholdpercent is the node's own.
    double medianchangepercent = 0.0;
    Estimate oldestimate{};
    Estimate newestimate{};
    std::optional<Interval> oldruns = std::nullopt;
    std::optional<Interval> newruns = std::nullopt;
    std::optional<double> noisepercent =
        std::nullopt;  // the node's pulled noise of a run; none: no runs
    double modelthresholdpercent = 0.0;
    Unsure unsure = Unsure::none;
    // settlingruns: for a noisy node, the runs a calibration with which its
    // threshold would fall below its change; none beyond MAX_SETTLING_RUNS.
    std::optional<std::size_t> settlingruns = std::nullopt;
    // oldnode: the node's name in OLD when it was renamed (node is NEW's).
    std::optional<std::string> oldnode = std::nullopt;
};

struct NotCompared {
    std::string node;
    std::string reason;
    Source oldsource;
    Source newsource;
    std::optional<std::string> oldnode = std::nullopt;  // as Compared's
};

// A node in one file only.
struct Lone {
    std::string node;
    Source source;
};

struct ModelChange {
    std::optional<std::string> cpumodel;  // none: unknown, compared with the fleet
    int nodes;
    double commonpercent;
    Against against;
    std::optional<double> spreadpercent;      // none: too few nodes to measure one
    bool ownspread;                           // measured on its own nodes, else the fleet's
    double multiple;                          // 0 when there is no spread
    std::optional<double> resolutionpercent;  // multiple times spread
    double thresholdpercent;                  // the larger of P and the resolution
};

// A model that splits: so many of its nodes lie beyond its threshold on one
// side that its common change may be theirs and not the healthy nodes'.
struct Split {
    std::optional<std::string> cpumodel;
    bool above;  // the nodes beyond lie above the common change (slower)
    int beyond;  // its nodes beyond the threshold on that side
    int others;  // its other nodes
    double commonpercent;
    double thresholdpercent;
};

// Nodes of one model that changed beyond their threshold the same way (a
// rack, a firmware update): named together beside their verdicts.
struct Group {
    std::optional<std::string> cpumodel;
    bool above;
    std::vector<std::string> nodes;  // in table order
    double medianbeyondpercent;
};

struct Comparison {
    double changepercent;
    std::vector<Compared> nodes;  // by change beyond the common one, largest first, then node
    std::optional<double> fleetpercent;        // the fleet's common change; none when none compared
    std::vector<ModelChange> models;           // by count, most first, then by name; unknown last
    std::optional<double> fleetspreadpercent;  // see spread; none below MIN_FLEET_SPREAD_NODES
    std::vector<Split> splits;                 // in the order of models
    std::vector<std::string> changed;          // in table order
    std::vector<std::string> cannottell;       // in table order
    std::vector<Group> groups;                 // in the order of models, above first
    std::optional<double> typicalnoisepercent;  // of a run, the fleet's; none: no node has runs
    std::vector<NotCompared> notcompared;       // by node
    std::vector<Lone> gone;                     // in OLD only, not renamed, by node
    std::vector<Lone> added;                    // in NEW only, not renamed, by node
    std::vector<Failed> failed;                 // OLD's, then NEW's
    std::vector<Duplicate> duplicates;          // OLD's, then NEW's
    Measured oldmeasured;                       // when each calibration was measured
    Measured newmeasured;
};

// compare applies the rules to the entries of OLD and of NEW, each in the
// order read.
Comparison compare(const std::vector<Entry> &old, const std::vector<Entry> &now,
                   double percent = DEFAULT_CHANGE_PERCENT);

// status: 1 when a line failed or no node could be compared, else 4 when a
// node changed, else 0.
int status(const Comparison &c);

constexpr int CHANGED_STATUS = 4;

}  // namespace speedgauge::fleet

#endif

// Comparing two calibrations of a fleet: which nodes changed between OLD and
// NEW, and whether a change is the node's own or its whole CPU model's.
//
// Each file is read by the summary's rules (the last line of a node counts;
// lines that are no report and reports of non-standard work fail). For each
// node in both:
//   change    = (new median - old median) / old median, in percent;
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
//               can show;
//   threshold = the larger of P and the resolution;
//   changed   = |beyond| > threshold, unless the node's runs say the change
//               is within their noise (see withinnoise).
// A node whose CPU model, build id, opening or number of copies differs
// between the two is not compared. A model whose nodes split (see Split) is
// warned of. Every decision is made here, once; the forms print the
// Comparison as it is.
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
constexpr int COMPARE_VERSION = 2;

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

// withinnoise tells whether the node's own runs cover its change beyond the
// common one: whether its new runs' range meets its old runs' range scaled
// by the common change (times 1 + common / 100). A side without a range (1
// or 2 runs) stands for its median alone; without a range on either side
// the runs tell nothing, and it is false.
bool withinnoise(const Measure &old, const Measure &now, double commonpercent);

// ischanged: beyond by more than the threshold either way, and not within
// noise.
bool ischanged(double beyondpercent, double thresholdpercent, bool noise);

enum class Verdict { same, noise, changed };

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
    Verdict verdict;  // noise: beyond the percent, but within the runs' noise
    Source oldsource;
    Source newsource;
};

struct NotCompared {
    std::string node;
    std::string reason;
    Source oldsource;
    Source newsource;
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

struct Comparison {
    double changepercent;
    std::vector<Compared> nodes;  // by change beyond the common one, largest first, then node
    std::optional<double> fleetpercent;        // the fleet's common change; none when none compared
    std::vector<ModelChange> models;           // by count, most first, then by name; unknown last
    std::optional<double> fleetspreadpercent;  // see spread; none below MIN_FLEET_SPREAD_NODES
    std::vector<Split> splits;                 // in the order of models
    std::vector<std::string> changed;          // in table order
    std::vector<NotCompared> notcompared;      // by node
    std::vector<Lone> gone;                    // in OLD only, by node
    std::vector<Lone> added;                   // in NEW only, by node
    std::vector<Failed> failed;                // OLD's, then NEW's
    std::vector<Duplicate> duplicates;         // OLD's, then NEW's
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

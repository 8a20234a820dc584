// Comparing two calibrations of a fleet: which nodes changed between OLD and
// NEW, and whether a change is the node's own or its whole CPU model's.
//
// Each file is read by the summary's rules (the last line of a node counts;
// lines that are no report and reports of non-standard work fail). For each
// node in both:
//   change   = (new median - old median) / old median, in percent;
//   common   = the median of the changes of the compared nodes of its CPU
//              model (the lower middle one for an even count, as the
//              summary takes medians); for a node of unknown model, the
//              median of the changes of every compared node, the fleet's;
//   beyond   = change - common;
//   changed  = |beyond| > P, unless the node's runs say the change is within
//              their noise (see withinnoise).
// A node whose CPU model, build id, opening or number of copies differs
// between the two is not compared. Every decision is made here, once; the
// forms print the Comparison as it is.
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
constexpr int COMPARE_VERSION = 1;

using Interval = std::pair<std::int64_t, std::int64_t>;  // [lower, upper] ms

// What one calibration says of a node, as far as the comparison needs it.
struct Measure {
    std::string node;
    std::optional<std::string> cpumodel;
    std::optional<std::string> buildid;  // none: unknown
    std::optional<std::string> opening;
    std::optional<std::int64_t> copies;  // none: the report ran the work itself
    std::int64_t medianms;
    std::optional<Interval> noise;  // see noiseinterval
    Source source;
};

// noiseinterval is where the node's median lies, as far as its runs tell:
// the report's 95 % interval of the median when the line has one (6 runs or
// more), else, for 2 to 5 runs, the shortest to the longest run (the same
// form of interval, the extremes, which covers the median with 50 % to
// 94 %), else nothing.
std::optional<Interval> noiseinterval(const Record &r);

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

// withinnoise tells whether the node's own noise covers its change beyond
// the common one: whether its new interval meets its old interval scaled by
// the common change (old times 1 + common / 100). Without both intervals
// the runs tell nothing, and it is false.
bool withinnoise(const std::optional<Interval> &old, const std::optional<Interval> &now,
                 double commonpercent);

// ischanged: beyond by more than percent either way, and not within noise.
bool ischanged(double beyondpercent, double percent, bool noise);

enum class Verdict { same, noise, changed };

struct Compared {
    std::string node;
    std::optional<std::string> cpumodel;
    std::int64_t oldms;
    std::int64_t newms;
    double changepercent;
    double commonpercent;  // of its model, or the fleet's for an unknown model
    double beyondpercent;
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
};

struct Comparison {
    double changepercent;
    std::vector<Compared> nodes;  // by change beyond the common one, largest first, then node
    std::optional<double> fleetpercent;    // the fleet's common change; none when none compared
    std::vector<ModelChange> models;       // by count, most first, then by name; unknown last
    std::vector<std::string> changed;      // in table order
    std::vector<NotCompared> notcompared;  // by node
    std::vector<Lone> gone;                // in OLD only, by node
    std::vector<Lone> added;               // in NEW only, by node
    std::vector<Failed> failed;            // OLD's, then NEW's
    std::vector<Duplicate> duplicates;     // OLD's, then NEW's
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

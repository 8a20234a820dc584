// From a calibration to each node's time limit. The limit of a node rests on
// one figure: by default its CPU model's (the model's median, for a model and
// number of copies), so that identical nodes get identical limits; a node's
// own median for a model of one node, a node of an unknown model, and a slow
// node when asked (pernode). The limit is that figure's allowance, or a limit
// stated on a reference machine scaled by the figure over the reference's.
// Every form prints the Limits as they are and computes nothing.
#ifndef SPEEDGAUGE_FLEET_SUMMARY_LIMITS_HPP
#define SPEEDGAUGE_FLEET_SUMMARY_LIMITS_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet/summary/summary.hpp"

namespace speedgauge::fleet {

// LIMITS_VERSION is the version of the JSON form's keys.
constexpr int LIMITS_VERSION = 2;

// allowanceof is the program's own allowance for a median: 40 seconds a
// second of solve time, rounded up to the next whole second, as speedgauge
// rounds it.
std::int64_t allowanceof(std::int64_t medianms);

// scaledlimit is a limit stated on a machine whose figure was referencems,
// on one whose figure is figurems: limit times figurems over referencems,
// rounded up to the next whole second. A product within a billionth of a
// whole number is that number, so that 5000 s on the reference itself stays
// 5000 s; a product beyond 2^62 s is 2^62 s.
std::int64_t scaledlimit(double limitseconds, std::int64_t figurems, std::int64_t referencems);

// The reference of a stated limit.
struct Reference {
    double limitseconds;
    std::int64_t ms;                     // its figure
    std::string what;                    // "node n1", "node n1 of old.jsonl", "a machine of 820 ms"
    std::optional<std::string> buildid;  // of the build that measured it; none when unknown
};

// What one limit rests on.
enum class LimitBasis {
    model,  // its model's figure
    own,    // its own median
};

struct NodeLimit {
    std::string node;
    // hostname: the machine's own name where it differs from the node's;
    // none where it is the same or not said.
    std::optional<std::string> hostname;
    std::optional<std::string> buildid;
    std::optional<std::int64_t> measured;  // when its line says it was measured
    std::optional<std::string> cpumodel;
    std::optional<std::int64_t> copies;
    std::int64_t medianms;  // its own
    std::int64_t figurems;  // the figure the limit rests on
    LimitBasis basis;
    int modelnodes;  // the nodes of its model (1 for a node of an unknown model)
    bool slow;
    std::int64_t seconds;
    // ownseconds: the limit of a slow node's own median, beside its model's,
    // when it rests on the model's.
    std::optional<std::int64_t> ownseconds;
    // uncertaintypercent: of the figure, either way: the model's spread; for
    // a model too small to measure one, the farthest of its nodes that are
    // not slow from its figure; for a node's own figure the larger side of
    // its median's 95 % interval; none when that is not known. uncertaintyof
    // names which ("model spread", "model range", "node interval").
    std::optional<double> uncertaintypercent;
    std::string uncertaintyof;
    // factor: the reference's figure over this one (above 1 on a faster
    // node), for the schedulers that scale a limit themselves.
    double factor;
    // group names the figure: its model's, or "node NODE" for a node's own
    // among others of its model or of an unknown model.
    std::string group;
};

// A node that has no limit, and why.
struct Unlimited {
    std::string node;
    std::string reason;
};

struct Limits {
    std::vector<std::string> files;
    Measured measured;                   // when the calibration was measured
    std::optional<std::string> buildid;  // the calibration's build, its most nodes'
    std::optional<Reference> reference;  // none: the allowance
    // referencems: the figure whose factor is 1: the reference's, or without
    // one the figure of the model of most nodes.
    std::int64_t referencems;
    bool pernode;
    std::vector<NodeLimit> nodes;      // in the summary's table order
    std::vector<Unlimited> unlimited;  // by name
    std::vector<std::string> otherbuild;
};

// Intervals is each node's 95 % interval of its median, from the line that
// counts.
using Intervals = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// limitsof gives every node of the summary its limit.
Limits limitsof(const Summary &summary, const Intervals &intervals,
                const std::optional<Reference> &reference, bool pernode);

// figureof is the figure a node's limit would rest on, as limitsof takes it;
// none for a node that did not report.
std::optional<std::int64_t> figureof(const Summary &summary, const std::string &node, bool pernode);

// shortfor tells whether one name is the other's first label: n1 and
// n1.cluster.example, but neither n1.a and n1.b nor n1 and n1.
bool shortfor(const std::string &a, const std::string &b);

// nodenamed finds a node by its name or its host's, and by either's first
// label when that is the given name's or the given name's first label is
// theirs (n1 finds n1.cluster.example, and n1.cluster.example n1), the one
// node so named; nullptr, with why, for a name that finds no node, a node
// without a limit, or more than one node.
const NodeLimit *nodenamed(const Limits &limits, const std::string &name, std::string &why);

}  // namespace speedgauge::fleet

#endif

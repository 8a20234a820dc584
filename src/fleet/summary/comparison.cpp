#include "fleet/summary/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "common/median.hpp"
#include "common/threads.hpp"

namespace speedgauge::fleet {

std::optional<Interval> noiseinterval(const Record &r)
{
    if (r.medianci95)
        return r.medianci95;
    if (r.runs >= 2 && r.minms && r.maxms)
        return Interval{*r.minms, *r.maxms};
    return std::nullopt;
}

Measure measure(const Record &r, const Source &source)
{
    return {r.node,   r.cpumodel, r.buildid,        r.opening,
            r.copies, r.medianms, noiseinterval(r), source};
}

namespace {

std::string shown(const std::optional<std::string> &text)
{
    return text ? *text : "unknown";
}

std::string copiestext(const std::optional<std::int64_t> &copies)
{
    return copies ? std::to_string(*copies) : "none";
}

}  // namespace

std::string difference(const Measure &old, const Measure &now)
{
    std::vector<std::string> reasons;
    if (old.cpumodel != now.cpumodel)
        reasons.push_back("CPU model changed from " + shown(old.cpumodel) + " to " +
                          shown(now.cpumodel));
    if (old.buildid && now.buildid && *old.buildid != *now.buildid)
        reasons.push_back("built differently (" + *now.buildid + ", was " + *old.buildid + ")");
    if (old.opening != now.opening)
        reasons.push_back("another opening (" + shown(now.opening) + ", was " + shown(old.opening) +
                          ")");
    if (old.copies != now.copies)
        reasons.push_back("another number of copies (" + copiestext(now.copies) + ", was " +
                          copiestext(old.copies) + ")");
    std::string out;
    for (const std::string &r : reasons)
        out += (out.empty() ? "" : "; ") + r;
    return out;
}

double changepercent(std::int64_t oldms, std::int64_t nowms)
{
    return static_cast<double>(nowms - oldms) * 100.0 / static_cast<double>(oldms);
}

double commonchange(std::vector<double> changes)
{
    return lowermedian(std::move(changes));
}

bool withinnoise(const std::optional<Interval> &old, const std::optional<Interval> &now,
                 double commonpercent)
{
    if (!old || !now)
        return false;
    const double scale = 1.0 + commonpercent / 100.0;
    const double lower = static_cast<double>(old->first) * scale;
    const double upper = static_cast<double>(old->second) * scale;
    return static_cast<double>(now->first) <= upper && lower <= static_cast<double>(now->second);
}

bool ischanged(double beyondpercent, double percent, bool noise)
{
    return std::fabs(beyondpercent) > percent && !noise;
}

namespace {

// The counted line of each node of one file, by the summary's rules.
struct Side {
    Summary summary;
    std::map<std::string, Measure> measures;
};

Side side(const std::vector<Entry> &entries)
{
    Side s{summarize(entries), {}};
    for (const Row &row : s.summary.rows) {
        // The entries are in the order read, so by line.
        const auto at =
            std::lower_bound(entries.begin(), entries.end(), row.source.line,
                             [](const Entry &e, std::size_t line) { return e.source.line < line; });
        Measure m = measure(*at->reading.record, row.source);
        m.node = row.node;  // "unnamed at FILE:LINE" for a line that names none
        s.measures.emplace(row.node, std::move(m));
    }
    return s;
}

std::vector<ModelChange> models(std::vector<Compared> &nodes, std::optional<double> &fleet)
{
    std::map<std::optional<std::string>, std::vector<double>> changes;
    std::vector<double> all;
    all.reserve(nodes.size());
    for (const Compared &c : nodes) {
        changes[c.cpumodel].push_back(c.changepercent);
        all.push_back(c.changepercent);
    }
    if (all.empty())
        return {};
    fleet = commonchange(all);
    std::vector<ModelChange> out;
    out.reserve(changes.size());
    for (const auto &[model, values] : changes)
        out.push_back(
            {model, static_cast<int>(values.size()), model ? commonchange(values) : *fleet});
    std::stable_sort(out.begin(), out.end(), [](const ModelChange &a, const ModelChange &b) {
        return std::make_tuple(!a.cpumodel, -a.nodes) < std::make_tuple(!b.cpumodel, -b.nodes);
    });
    return out;
}

}  // namespace

Comparison compare(const std::vector<Entry> &old, const std::vector<Entry> &now, double percent)
{
    Comparison c{};
    c.changepercent = percent;
    Side before, after;
    together([&] { before = side(old); }, [&] { after = side(now); });

    for (const auto &[node, o] : before.measures) {
        const auto found = after.measures.find(node);
        if (found == after.measures.end()) {
            c.gone.push_back({node, o.source});
            continue;
        }
        const Measure &n = found->second;
        std::string reason = difference(o, n);
        if (reason.empty() && o.medianms <= 0)
            reason = "a median of 0 ms in OLD";
        if (!reason.empty()) {
            c.notcompared.push_back({node, reason, o.source, n.source});
            continue;
        }
        c.nodes.push_back({node, n.cpumodel, o.medianms, n.medianms,
                           changepercent(o.medianms, n.medianms), 0.0, 0.0, o.noise, n.noise,
                           Verdict::same, o.source, n.source});
    }
    for (const auto &[node, n] : after.measures)
        if (before.measures.count(node) == 0)
            c.added.push_back({node, n.source});

    c.models = models(c.nodes, c.fleetpercent);
    for (Compared &node : c.nodes) {
        node.commonpercent =
            std::find_if(c.models.begin(), c.models.end(), [&](const ModelChange &m) {
                return m.cpumodel == node.cpumodel;
            })->commonpercent;
        node.beyondpercent = node.changepercent - node.commonpercent;
        const bool noise = withinnoise(node.oldnoise, node.newnoise, node.commonpercent);
        if (ischanged(node.beyondpercent, percent, noise))
            node.verdict = Verdict::changed;
        else if (ischanged(node.beyondpercent, percent, false))
            node.verdict = Verdict::noise;
    }
    std::sort(c.nodes.begin(), c.nodes.end(), [](const Compared &a, const Compared &b) {
        return std::tie(b.beyondpercent, a.node) < std::tie(a.beyondpercent, b.node);
    });
    for (const Compared &node : c.nodes)
        if (node.verdict == Verdict::changed)
            c.changed.push_back(node.node);

    for (const Side *s : {&before, &after}) {
        c.failed.insert(c.failed.end(), s->summary.failed.begin(), s->summary.failed.end());
        c.duplicates.insert(c.duplicates.end(), s->summary.duplicates.begin(),
                            s->summary.duplicates.end());
    }
    return c;
}

int status(const Comparison &c)
{
    if (!c.failed.empty() || c.nodes.empty())
        return 1;
    return c.changed.empty() ? 0 : CHANGED_STATUS;
}

}  // namespace speedgauge::fleet

#include "fleet/summary/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "common/median.hpp"
#include "common/threads.hpp"

namespace speedgauge::fleet {

std::optional<Interval> runsrange(const Record &r)
{
    if (!r.runedges || r.runs < 3)
        return std::nullopt;
    const RunEdges &e = *r.runedges;
    if (r.runs >= 4)
        return Interval{e.second, e.secondlast};
    // Of 3, second is the middle run.
    return Interval{e.shortest, e.second};
}

Measure measure(const Record &r, const Source &source)
{
    return {r.node, r.cpumodel, r.buildid, r.opening, r.copies, r.medianms, runsrange(r), source};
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

bool withinnoise(const Measure &old, const Measure &now, double commonpercent)
{
    const double scale = 1.0 + commonpercent / 100.0;
    const Interval before = old.noise.value_or(Interval{old.medianms, old.medianms});
    const Interval after = now.noise.value_or(Interval{now.medianms, now.medianms});
    if (!old.noise && !now.noise)
        return false;
    return static_cast<double>(after.first) <= static_cast<double>(before.second) * scale &&
           static_cast<double>(before.first) * scale <= static_cast<double>(after.second);
}

bool ischanged(double beyondpercent, double thresholdpercent, bool noise)
{
    return std::fabs(beyondpercent) > thresholdpercent && !noise;
}

namespace {

template <typename Models> auto &modelof(Models &models, const Compared &node)
{
    return *std::find_if(models.begin(), models.end(),
                         [&](const ModelChange &m) { return m.cpumodel == node.cpumodel; });
}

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

// commons sets each model's common change and each node's change beyond it.
std::vector<ModelChange> commons(std::vector<Compared> &nodes, std::optional<double> &fleet)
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
    for (const auto &[model, values] : changes) {
        const int count = static_cast<int>(values.size());
        const Against against = !model                    ? Against::fleetunknown
                                : count < MIN_MODEL_NODES ? Against::fleetfewnodes
                                                          : Against::model;
        out.push_back({model, count, against == Against::model ? commonchange(values) : *fleet,
                       against, std::nullopt, false, 0.0, std::nullopt, 0.0});
    }
    std::stable_sort(out.begin(), out.end(), [](const ModelChange &a, const ModelChange &b) {
        return std::make_tuple(!a.cpumodel, -a.nodes) < std::make_tuple(!b.cpumodel, -b.nodes);
    });
    for (Compared &node : nodes) {
        node.commonpercent = modelof(out, node).commonpercent;
        node.commonof = modelof(out, node).against;
        node.beyondpercent = node.changepercent - node.commonpercent;
    }
    return out;
}

// spreads measures the fleet's spread and each model's, and so their
// resolutions and thresholds.
void spreads(Comparison &c)
{
    std::map<std::optional<std::string>, std::vector<double>> beyond;
    std::vector<double> all;
    all.reserve(c.nodes.size());
    for (const Compared &n : c.nodes) {
        beyond[n.cpumodel].push_back(n.beyondpercent);
        all.push_back(n.beyondpercent);
    }
    if (static_cast<int>(all.size()) >= MIN_FLEET_SPREAD_NODES)
        c.fleetspreadpercent = robustspread(all);
    for (ModelChange &m : c.models) {
        // An unknown model's nodes may be of several models: never its own.
        m.ownspread = m.cpumodel && m.nodes >= MIN_OWN_SPREAD_NODES;
        m.spreadpercent = m.ownspread ? robustspread(beyond.at(m.cpumodel)) : c.fleetspreadpercent;
        if (m.spreadpercent) {
            m.multiple = alarmmultiple(all.size(), m.ownspread ? static_cast<std::size_t>(m.nodes)
                                                               : all.size());
            m.resolutionpercent = *m.spreadpercent * m.multiple;
        }
        m.thresholdpercent = std::max(c.changepercent, m.resolutionpercent.value_or(0.0));
    }
}

// splits finds the models of their own common change whose nodes split.
std::vector<Split> splits(const Comparison &c)
{
    std::vector<Split> out;
    for (const ModelChange &m : c.models) {
        if (m.against != Against::model)
            continue;
        int above = 0, below = 0;
        for (const Compared &n : c.nodes)
            if (n.cpumodel == m.cpumodel) {
                above += n.beyondpercent > m.thresholdpercent ? 1 : 0;
                below += n.beyondpercent < -m.thresholdpercent ? 1 : 0;
            }
        for (const auto &[side, count] :
             {std::make_pair(true, above), std::make_pair(false, below)})
            if (count >= 2 && count >= SPLIT_SHARE * m.nodes)
                out.push_back({m.cpumodel, side, count, m.nodes - count, m.commonpercent,
                               m.thresholdpercent});
    }
    return out;
}

}  // namespace

Comparison compare(const std::vector<Entry> &old, const std::vector<Entry> &now, double percent)
{
    Comparison c{};
    c.changepercent = percent;
    Side before, after;
    together([&] { before = side(old); }, [&] { after = side(now); });
    // The measures of each compared node, in order; the maps keep them in place.
    std::vector<std::pair<const Measure *, const Measure *>> judged;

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
                           changepercent(o.medianms, n.medianms), 0.0, 0.0, 0.0, Against::model,
                           o.noise, n.noise, Verdict::same, o.source, n.source});
        judged.emplace_back(&o, &n);
    }
    for (const auto &[node, n] : after.measures)
        if (before.measures.count(node) == 0)
            c.added.push_back({node, n.source});

    c.models = commons(c.nodes, c.fleetpercent);
    spreads(c);
    for (std::size_t i = 0; i < c.nodes.size(); i++) {
        Compared &node = c.nodes[i];
        node.thresholdpercent = modelof(c.models, node).thresholdpercent;
        const bool noise = withinnoise(*judged[i].first, *judged[i].second, node.commonpercent);
        if (ischanged(node.beyondpercent, node.thresholdpercent, noise))
            node.verdict = Verdict::changed;
        else if (ischanged(node.beyondpercent, node.thresholdpercent, false))
            node.verdict = Verdict::noise;
    }
    c.splits = splits(c);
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

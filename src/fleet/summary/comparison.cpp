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

namespace {

std::pair<double, double> integrated(std::size_t k, std::size_t n)
{
    // The density of the k-th of n: n! / ((k-1)! (n-k)!) F^(k-1) (1-F)^(n-k) f,
    // by Simpson's rule over [-10, 10], where nothing is left of it beyond.
    constexpr int STEPS = 4000;  // even
    const double pi = std::acos(-1.0);
    const double kk = static_cast<double>(k), nn = static_cast<double>(n);
    const double lc = std::lgamma(nn + 1) - std::lgamma(kk) - std::lgamma(nn - kk + 1);
    const double h = 20.0 / STEPS;
    double mass = 0, first = 0, second = 0;
    for (int i = 0; i <= STEPS; i++) {
        const double x = -10.0 + i * h;
        const double f = std::exp(-x * x / 2) / std::sqrt(2 * pi);
        const double F = 0.5 * std::erfc(-x / std::sqrt(2.0));
        if (F <= 0 || F >= 1)
            continue;
        // A power of 0 is left out: 0 times the log of a 0 that rounding
        // made (of 1 - F near the end, on a machine of wider registers) would
        // be no number.
        const double below = k > 1 ? (kk - 1) * std::log(F) : 0.0;
        const double above = n > k ? (nn - kk) * std::log1p(-F) : 0.0;
        const double d = std::exp(lc + below + above) * f;
        if (!std::isfinite(d))
            continue;
        const double w = i == 0 || i == STEPS ? 1 : i % 2 == 1 ? 4 : 2;
        mass += w * d;
        first += w * d * x;
        second += w * d * x * x;
    }
    // A density too narrow for the steps (the middle of a great many runs)
    // tells nothing: no gap, and no variance.
    if (!(mass > 0.5))
        return {0.0, 0.0};
    const double mean = first / mass;
    return {mean, second / mass - mean * mean};
}

}  // namespace

std::pair<double, double> orderstatistic(std::size_t k, std::size_t n)
{
    if (n <= 1)
        return {0.0, 1.0};
    // Every node of a fleet asks of the same few counts: each thread keeps
    // what it found.
    thread_local std::map<std::pair<std::size_t, std::size_t>, std::pair<double, double>> found;
    const auto key = std::make_pair(k, n);
    const auto at = found.find(key);
    if (at != found.end())
        return at->second;
    return found[key] = integrated(k, n);
}

namespace {

// variancefactor: the variance of the estimate in units of one run's.
double variancefactor(Basis basis, std::size_t runs)
{
    if (basis == Basis::median)
        return 1.0;
    return orderstatistic(basis == Basis::secondshortest ? 2 : 1, runs).second;
}

// The order statistics' figures, each count once: a compare finds few.
class Moments {
  public:
    double variance(const Estimate &e)
    {
        const auto key = std::make_pair(e.basis, e.runs);
        const auto found = variances_.find(key);
        if (found != variances_.end())
            return found->second;
        return variances_[key] = variancefactor(e.basis, e.runs);
    }
    double multiple(std::size_t nodes, double dof)
    {
        const auto key = std::make_pair(nodes, dof);
        const auto found = multiples_.find(key);
        if (found != multiples_.end())
            return found->second;
        return multiples_[key] = nodemultiple(nodes, dof);
    }

  private:
    std::map<std::pair<Basis, std::size_t>, double> variances_;
    std::map<std::pair<std::size_t, double>, double> multiples_;
};

// noisedof: the gap of two inner runs of n is worth about 0.4 degrees of
// freedom a run past the second, 1 at least.
double noisedof(std::size_t runs)
{
    return std::max(1.0, 0.4 * (static_cast<double>(runs) - 2.0));
}

}  // namespace

Estimate estimateof(const Record &r)
{
    if (!r.runedges || r.runs < 2)
        return {r.medianms, Basis::median, r.runs, std::nullopt, 0.0};
    const RunEdges &e = *r.runedges;
    const std::size_t n = r.runs;
    Estimate out{n >= 4 ? e.second : e.shortest, n >= 4 ? Basis::secondshortest : Basis::shortest,
                 n, std::nullopt, 1.0};
    // The two runs the noise is measured between, and their ranks: of 5 or
    // more, the second shortest and the median (the lower middle run), which
    // no stray slow runs move while they are fewer than half.
    const std::size_t middle = (n - 1) / 2 + 1;
    const auto [low, high, klow, khigh] =
        n == 2   ? std::make_tuple(e.shortest, e.longest, std::size_t{1}, std::size_t{2})
        : n == 3 ? std::make_tuple(e.shortest, e.second, std::size_t{1}, std::size_t{2})
        : n == 4 ? std::make_tuple(e.second, e.secondlast, std::size_t{2}, std::size_t{3})
                 : std::make_tuple(e.second, r.medianms, std::size_t{2}, middle);
    const double apart = orderstatistic(khigh, n).first - orderstatistic(klow, n).first;
    if (out.ms > 0 && apart > 0 && high >= low)
        out.noisepercent =
            static_cast<double>(high - low) * 100.0 / static_cast<double>(out.ms) / apart;
    out.dof = noisedof(n);
    return out;
}

double pullednoise(std::optional<double> ownvariance, double owndof, double typicalvariance)
{
    if (!ownvariance)
        return typicalvariance;
    return std::max(*ownvariance,
                    (PRIOR_DOF * typicalvariance + owndof * *ownvariance) / (PRIOR_DOF + owndof));
}

double nodemultiple(std::size_t nodes, double dof)
{
    return alarmmultiple(nodes,
                         static_cast<std::size_t>(std::lround((dof + PRIOR_DOF) / MAD_EFFICIENCY)));
}

Measure measure(const Record &r, const Source &source)
{
    std::optional<Interval> runs;
    if (r.runedges)
        runs = Interval{r.runedges->shortest, r.runedges->longest};
    Measure m{r.node,     r.cpumodel,   r.buildid, r.opening,     r.copies,
              r.medianms, runsrange(r), source,    estimateof(r), runs};
    m.hostname = r.hostname;
    return m;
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

// Judging: the comparison with each node's index into its models, found
// once.
struct Judging {
    Comparison &c;
    std::vector<std::size_t> modelof;  // by node
};

// commons sets each model's common change and each node's change beyond it.
void commons(Judging &j)
{
    Comparison &c = j.c;
    std::map<std::optional<std::string>, std::vector<double>> changes;
    std::vector<double> all;
    all.reserve(c.nodes.size());
    for (const Compared &n : c.nodes) {
        changes[n.cpumodel].push_back(n.changepercent);
        all.push_back(n.changepercent);
    }
    if (all.empty())
        return;
    c.fleetpercent = commonchange(all);
    c.models.reserve(changes.size());
    for (const auto &[model, values] : changes) {
        const int count = static_cast<int>(values.size());
        const Against against = !model                    ? Against::fleetunknown
                                : count < MIN_MODEL_NODES ? Against::fleetfewnodes
                                                          : Against::model;
        c.models.push_back({model, count,
                            against == Against::model ? commonchange(values) : *c.fleetpercent,
                            against, std::nullopt, false, 0.0, std::nullopt, 0.0});
    }
    std::stable_sort(
        c.models.begin(), c.models.end(), [](const ModelChange &a, const ModelChange &b) {
            return std::make_tuple(!a.cpumodel, -a.nodes) < std::make_tuple(!b.cpumodel, -b.nodes);
        });
    std::map<std::optional<std::string>, std::size_t> index;
    for (std::size_t m = 0; m < c.models.size(); m++)
        index.emplace(c.models[m].cpumodel, m);
    j.modelof.reserve(c.nodes.size());
    for (Compared &node : c.nodes) {
        const std::size_t m = index.at(node.cpumodel);
        j.modelof.push_back(m);
        node.commonpercent = c.models[m].commonpercent;
        node.commonof = c.models[m].against;
        node.beyondpercent = node.changepercent - node.commonpercent;
    }
}

// spreads measures the fleet's spread and each model's, and so their
// resolutions and thresholds. The multiple depends on two counts only, and
// is found once for each pair.
void spreads(Judging &j)
{
    Comparison &c = j.c;
    std::vector<std::vector<double>> beyond(c.models.size());
    std::vector<double> all;
    all.reserve(c.nodes.size());
    for (std::size_t i = 0; i < c.nodes.size(); i++) {
        beyond[j.modelof[i]].push_back(c.nodes[i].beyondpercent);
        all.push_back(c.nodes[i].beyondpercent);
    }
    if (static_cast<int>(all.size()) >= MIN_FLEET_SPREAD_NODES)
        c.fleetspreadpercent = robustspread(all);
    std::map<std::pair<std::size_t, std::size_t>, double> multiples;
    for (std::size_t i = 0; i < c.models.size(); i++) {
        ModelChange &m = c.models[i];
        // An unknown model's nodes may be of several models: never its own.
        m.ownspread = m.cpumodel && m.nodes >= MIN_OWN_SPREAD_NODES;
        m.spreadpercent = m.ownspread ? robustspread(beyond[i]) : c.fleetspreadpercent;
        if (m.spreadpercent) {
            const auto key = std::make_pair(
                all.size(), m.ownspread ? static_cast<std::size_t>(m.nodes) : all.size());
            auto found = multiples.find(key);
            if (found == multiples.end())
                found = multiples.emplace(key, alarmmultiple(key.first, key.second)).first;
            m.multiple = found->second;
            m.resolutionpercent = *m.spreadpercent * m.multiple;
        }
        m.thresholdpercent = std::max(c.changepercent, m.resolutionpercent.value_or(0.0));
    }
}

// splits finds the models of their own common change whose nodes split, in
// one pass over the nodes.
std::vector<Split> splits(const Judging &j)
{
    const Comparison &c = j.c;
    std::vector<std::pair<int, int>> counts(c.models.size());  // above, below
    for (std::size_t i = 0; i < c.nodes.size(); i++) {
        const ModelChange &m = c.models[j.modelof[i]];
        counts[j.modelof[i]].first += c.nodes[i].beyondpercent > m.thresholdpercent ? 1 : 0;
        counts[j.modelof[i]].second += c.nodes[i].beyondpercent < -m.thresholdpercent ? 1 : 0;
    }
    std::vector<Split> out;
    for (std::size_t i = 0; i < c.models.size(); i++) {
        const ModelChange &m = c.models[i];
        if (m.against != Against::model)
            continue;
        for (const auto &[side, count] :
             {std::make_pair(true, counts[i].first), std::make_pair(false, counts[i].second)})
            if (count >= 2 && count >= SPLIT_SHARE * m.nodes)
                out.push_back({m.cpumodel, side, count, m.nodes - count, m.commonpercent,
                               m.thresholdpercent});
    }
    return out;
}

// The fleet's typical noise: each node's own variance of a run and what it
// is worth, and the typical variance of a run.
struct Noise {
    std::vector<std::optional<double>> own;  // by node
    std::vector<double> dof;
    std::optional<double> typical;  // of a run
};

Noise noiseof(const Comparison &c)
{
    Noise out;
    std::vector<double> owns, dofs;
    for (const Compared &n : c.nodes) {
        double sum = 0, dof = 0;
        for (const Estimate *e : {&n.oldestimate, &n.newestimate})
            if (e->noisepercent) {
                sum += e->dof * *e->noisepercent * *e->noisepercent;
                dof += e->dof;
            }
        out.own.push_back(dof > 0 ? std::optional<double>(sum / dof) : std::nullopt);
        out.dof.push_back(dof);
        if (dof > 0) {
            owns.push_back(sum / dof);
            dofs.push_back(dof);
        }
    }
    if (owns.empty())
        return out;
    // The median of variances of d degrees of freedom lies (1 - 2 / 9d)^3 of
    // their mean (Wilson and Hilferty).
    const double d = lowermedian(dofs);
    const double shrink = std::pow(1.0 - 2.0 / (9.0 * d), 3);
    out.typical = lowermedian(owns) / shrink;
    return out;
}

// verdict judges one node against its model's threshold and its own.
void verdict(Compared &n, const ModelChange &m, const Noise &noise, std::size_t i, Moments &moments,
             double percent)
{
    n.modelthresholdpercent = m.thresholdpercent;
    n.thresholdpercent = m.thresholdpercent;
    const double pulled = pullednoise(noise.own[i], noise.dof[i], noise.typical.value_or(0.0));
    if (noise.typical)
        n.noisepercent = std::sqrt(pulled);
    auto threshold = [&](double factor, double dof) {
        if (!m.spreadpercent || !noise.typical)
            return m.thresholdpercent;
        return std::max({percent, m.thresholdpercent,
                         moments.multiple(noise.own.size(), dof) * std::sqrt(pulled * factor)});
    };
    n.thresholdpercent =
        threshold(moments.variance(n.oldestimate) + moments.variance(n.newestimate), noise.dof[i]);
    const double size = std::fabs(n.beyondpercent);
    if (size <= n.modelthresholdpercent) {
        n.verdict = Verdict::same;
        return;
    }
    n.verdict = Verdict::cannottell;
    if (!n.oldestimate.noisepercent || !n.newestimate.noisepercent)
        n.unsure = Unsure::onerun;
    else if (!m.spreadpercent)
        n.unsure = Unsure::fewnodes;
    else if (size > n.thresholdpercent)
        n.verdict = Verdict::changed;
    else {
        n.unsure = Unsure::noisy;
        const std::size_t now = std::max(n.oldestimate.runs, n.newestimate.runs);
        for (std::size_t runs = now + 1; runs <= MAX_SETTLING_RUNS && !n.settlingruns; runs++) {
            const Estimate e{0, runs >= 4 ? Basis::secondshortest : Basis::shortest, runs,
                             std::nullopt, 0.0};
            if (threshold(2 * moments.variance(e), 2 * noisedof(runs)) < size)
                n.settlingruns = runs;
        }
    }
}

// groups names the changed nodes of a model that moved the same way.
std::vector<Group> groups(const Comparison &c)
{
    std::map<std::pair<std::optional<std::string>, bool>, std::vector<const Compared *>> moved;
    for (const Compared &n : c.nodes)
        if (n.verdict == Verdict::changed)
            moved[{n.cpumodel, n.beyondpercent > 0}].push_back(&n);
    std::vector<Group> out;
    for (const ModelChange &m : c.models)
        for (const bool above : {true, false}) {
            const auto found = moved.find({m.cpumodel, above});
            if (found == moved.end() || static_cast<int>(found->second.size()) < GROUP_NODES)
                continue;
            Group g{m.cpumodel, above, {}, 0.0};
            std::vector<double> beyond;
            for (const Compared *n : found->second) {
                g.nodes.push_back(n->node);
                beyond.push_back(n->beyondpercent);
            }
            g.medianbeyondpercent = lowermedian(beyond);
            out.push_back(std::move(g));
        }
    return out;
}

// renamed pairs a node of OLD only with one of NEW only when their lines
// give one host name that no other node of either file gives (nodes that
// share a host, as simulated ones do, are never paired), and lists the rest
// as gone and new.
template <typename Pair>
void renamed(const std::map<std::string, Measure> &before,
             const std::map<std::string, Measure> &after, Pair &pair, Comparison &c)
{
    // Each host name of a file with its one node, or null when several give it.
    using Hosts = std::map<std::string, const Measure *>;
    auto hosts = [](const std::map<std::string, Measure> &from) {
        Hosts out;
        for (const auto &[node, m] : from)
            if (m.hostname) {
                const auto [at, added] = out.emplace(*m.hostname, &m);
                if (!added)
                    at->second = nullptr;
            }
        return out;
    };
    const Hosts old = hosts(before), now = hosts(after);
    // partner is the node of the other file, and in it only, that shares the
    // host of m, a node of its own file only.
    auto partner = [](const Measure &m, const Hosts &mine, const Hosts &theirs,
                      const std::map<std::string, Measure> &own) -> const Measure * {
        if (!m.hostname || mine.at(*m.hostname) == nullptr)
            return nullptr;
        const auto found = theirs.find(*m.hostname);
        if (found == theirs.end() || found->second == nullptr || own.count(found->second->node) > 0)
            return nullptr;
        return found->second;
    };
    for (const auto &[node, o] : before)
        if (after.count(node) == 0) {
            const Measure *n = partner(o, old, now, before);
            if (n)
                pair(n->node, o, *n, node);
            else
                c.gone.push_back({node, o.source});
        }
    for (const auto &[node, n] : after)
        if (before.count(node) == 0 && partner(n, now, old, after) == nullptr)
            c.added.push_back({node, n.source});
}

}  // namespace

Comparison compare(const std::vector<Entry> &old, const std::vector<Entry> &now, double percent)
{
    Comparison c{};
    c.changepercent = percent;
    Side before, after;
    together([&] { before = side(old); }, [&] { after = side(now); });

    // pair compares the measures of one node (under NEW's name).
    auto pair = [&c](const std::string &node, const Measure &o, const Measure &n,
                     const std::optional<std::string> &oldnode) {
        std::string reason = difference(o, n);
        if (reason.empty() && (o.medianms <= 0 || o.estimate.ms <= 0))
            reason = "a median of 0 ms in OLD";
        if (!reason.empty()) {
            c.notcompared.push_back({node, reason, o.source, n.source, oldnode});
            return;
        }
        Compared compared{node,
                          n.cpumodel,
                          o.medianms,
                          n.medianms,
                          changepercent(o.estimate.ms, n.estimate.ms),
                          0.0,
                          0.0,
                          0.0,
                          Against::model,
                          o.noise,
                          n.noise,
                          Verdict::same,
                          o.source,
                          n.source};
        compared.medianchangepercent = changepercent(o.medianms, n.medianms);
        compared.oldestimate = o.estimate;
        compared.newestimate = n.estimate;
        compared.oldruns = o.runs;
        compared.newruns = n.runs;
        compared.oldnode = oldnode;
        c.nodes.push_back(std::move(compared));
    };
    for (const auto &[node, o] : before.measures) {
        const auto found = after.measures.find(node);
        if (found != after.measures.end())
            pair(node, o, found->second, std::nullopt);
    }
    renamed(before.measures, after.measures, pair, c);
    std::sort(c.notcompared.begin(), c.notcompared.end(),
              [](const NotCompared &a, const NotCompared &b) { return a.node < b.node; });

    Judging j{c, {}};
    commons(j);
    spreads(j);
    Moments moments;
    const Noise noise = noiseof(c);
    if (noise.typical)
        c.typicalnoisepercent = std::sqrt(*noise.typical);
    for (std::size_t i = 0; i < c.nodes.size(); i++)
        verdict(c.nodes[i], c.models[j.modelof[i]], noise, i, moments, percent);
    c.splits = splits(j);
    std::sort(c.nodes.begin(), c.nodes.end(), [](const Compared &a, const Compared &b) {
        return std::tie(b.beyondpercent, a.node) < std::tie(a.beyondpercent, b.node);
    });
    for (const Compared &node : c.nodes) {
        if (node.verdict == Verdict::changed)
            c.changed.push_back(node.node);
        if (node.verdict == Verdict::cannottell)
            c.cannottell.push_back(node.node);
    }
    c.groups = groups(c);

    for (const Side *s : {&before, &after}) {
        c.failed.insert(c.failed.end(), s->summary.failed.begin(), s->summary.failed.end());
        c.duplicates.insert(c.duplicates.end(), s->summary.duplicates.begin(),
                            s->summary.duplicates.end());
    }
    c.oldmeasured = before.summary.measured;
    c.newmeasured = after.summary.measured;
    return c;
}

int status(const Comparison &c)
{
    if (!c.failed.empty() || c.nodes.empty())
        return 1;
    return c.changed.empty() ? 0 : CHANGED_STATUS;
}

}  // namespace speedgauge::fleet

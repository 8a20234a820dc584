#include "fleet/summary/summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "common/median.hpp"
#include "fleet/summary/comparison.hpp"

namespace speedgauge::fleet {

namespace {

// studenttail is the chance that Student's t of dof degrees of freedom, 1 or
// more, lies above t = sqrt(dof) tan(angle): with x = sqrt(dof) tan(a), the
// density times dx is c cos(a)^(dof - 1) da, c = gamma((dof + 1) / 2) /
// (sqrt(pi) gamma(dof / 2)), integrated here by Simpson's rule from angle to
// pi / 2; the integrand is smooth there for dof of 1 or more. It falls as
// exp(-(dof - 1) a^2 / 2), so nothing is left of it 15 / sqrt(dof) past
// angle, where the integral stops for a large dof.
double studenttail(double angle, double dof)
{
    constexpr int STEPS = 400;  // even
    const double pi = std::acos(-1.0);
    const double c = std::exp(std::lgamma((dof + 1) / 2) - std::lgamma(dof / 2)) / std::sqrt(pi);
    const double end = std::min(pi / 2, angle + 15 / std::sqrt(dof));
    const double h = (end - angle) / STEPS;
    double sum = 0;
    for (int i = 0; i <= STEPS; i++) {
        const double weight = i == 0 || i == STEPS ? 1 : i % 2 == 1 ? 4 : 2;
        sum += weight * std::pow(std::cos(angle + i * h), dof - 1);
    }
    return c * sum * h / 3;
}

}  // namespace

double alarmmultiple(std::size_t nodes, std::size_t spreadnodes)
{
    const double tail =
        FALSE_ALARM_LEVEL / (2.0 * static_cast<double>(std::max<std::size_t>(nodes, 1)));
    const double dof = std::max(1.0, MAD_EFFICIENCY * static_cast<double>(spreadnodes));
    // The tail falls as the angle grows: found by halving.
    double low = 0.0, high = std::acos(-1.0) / 2;
    for (int i = 0; i < 44; i++) {  // to 1e-13 of the angle
        const double angle = (low + high) / 2;
        (studenttail(angle, dof) > tail ? low : high) = angle;
    }
    return std::sqrt(dof) * std::tan((low + high) / 2);
}

bool isslow(std::int64_t medianms, std::int64_t modelmedianms, double percent)
{
    return static_cast<double>(medianms) >
           static_cast<double>(modelmedianms) * (1.0 + percent / 100.0);
}

namespace {

std::optional<double> spread(const Record &r)
{
    if (!r.minms || !r.maxms || r.medianms == 0)
        return std::nullopt;
    return static_cast<double>(*r.maxms - *r.minms) * 100.0 / static_cast<double>(r.medianms);
}

// groupmodels groups the rows by CPU model and number of copies, with each
// group's median: copies that share a machine's memory run slower than one
// run alone, and do not compare with it.
std::vector<Model> groupmodels(const std::vector<Row> &rows)
{
    using Key = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;
    std::map<Key, std::vector<std::int64_t>> medians;
    for (const Row &row : rows)
        medians[{row.cpumodel, row.copies}].push_back(row.medianms);
    std::vector<Model> models;
    models.reserve(medians.size());
    for (const auto &[key, values] : medians)
        models.push_back({key.first, key.second, static_cast<int>(values.size()),
                          lowermedian(values), std::nullopt, false, 0.0, 0.0});
    std::stable_sort(models.begin(), models.end(),
                     [](const Model &a, const Model &b) { return a.nodes > b.nodes; });
    return models;
}

// fastmedians is the median fast run of each group.
std::vector<std::int64_t> fastmedians(const std::vector<Row> &rows,
                                      const std::vector<std::size_t> &groupof, std::size_t groups)
{
    std::vector<std::vector<std::int64_t>> fast(groups);
    for (std::size_t i = 0; i < rows.size(); i++)
        fast[groupof[i]].push_back(rows[i].fastms);
    std::vector<std::int64_t> out;
    out.reserve(groups);
    for (const auto &values : fast)
        out.push_back(values.empty() ? 0 : lowermedian(values));
    return out;
}

// typicalnoise is the median variance of a run over the rows that show one.
std::optional<double> typicalnoise(const std::vector<Row> &rows)
{
    std::vector<double> variances;
    for (const Row &row : rows)
        if (row.noisepercent)
            variances.push_back(*row.noisepercent * *row.noisepercent);
    if (variances.empty())
        return std::nullopt;
    return lowermedian(variances);
}

// judge sets how far each row lies above its group's median, measures the
// spreads and the thresholds, and then judges each row against its own.
std::vector<Model> judge(std::vector<Row> &rows, Summary &s)
{
    std::vector<Model> models = groupmodels(rows);
    std::map<std::pair<std::optional<std::string>, std::optional<std::int64_t>>, std::size_t> index;
    for (std::size_t m = 0; m < models.size(); m++)
        index.emplace(std::make_pair(models[m].cpumodel, models[m].copies), m);
    std::vector<std::size_t> groupof;
    groupof.reserve(rows.size());
    for (const Row &row : rows)
        groupof.push_back(index.at({row.cpumodel, row.copies}));
    const std::vector<std::int64_t> fast = fastmedians(rows, groupof, models.size());
    std::vector<std::vector<double>> above(models.size());
    std::vector<double> all;
    for (std::size_t i = 0; i < rows.size(); i++) {
        Row &row = rows[i];
        // Nodes of an unknown model may be of different models: none is judged.
        // No report gives a median of 0 (the reader takes none); were one to
        // come, nothing is a percent above it.
        const std::size_t m = groupof[i];
        const std::int64_t modelmedian = models[m].medianms;
        if (!row.cpumodel || modelmedian <= 0 || models[m].nodes < 2)
            continue;
        row.abovemodelpercent = static_cast<double>(row.medianms - modelmedian) * 100.0 /
                                static_cast<double>(modelmedian);
        if (fast[m] > 0)
            row.fastabovepercent =
                static_cast<double>(row.fastms - fast[m]) * 100.0 / static_cast<double>(fast[m]);
        above[m].push_back(*row.abovemodelpercent);
        all.push_back(*row.abovemodelpercent);
    }
    if (static_cast<int>(all.size()) >= MIN_FLEET_SPREAD_NODES)
        s.fleetspreadpercent = robustspread(all);
    std::map<std::pair<std::size_t, std::size_t>, double> multiples;
    for (std::size_t i = 0; i < models.size(); i++) {
        Model &m = models[i];
        m.slowabovepercent = s.slowpercent;
        if (above[i].empty())
            continue;
        m.ownspread = static_cast<int>(above[i].size()) >= MIN_OWN_SPREAD_NODES;
        m.spreadpercent = m.ownspread ? robustspread(above[i]) : s.fleetspreadpercent;
        if (!m.spreadpercent)
            continue;
        const auto key = std::make_pair(all.size(), m.ownspread ? above[i].size() : all.size());
        auto found = multiples.find(key);
        if (found == multiples.end())
            found = multiples.emplace(key, alarmmultiple(key.first, key.second)).first;
        m.multiple = found->second;
        m.slowabovepercent = std::max(s.slowpercent, *m.spreadpercent * m.multiple);
    }
    const std::optional<double> typical = typicalnoise(rows);
    for (std::size_t i = 0; i < rows.size(); i++) {
        Row &row = rows[i];
        if (!row.abovemodelpercent)
            continue;
        const Model &m = models[groupof[i]];
        if (!isslow(row.medianms, m.medianms, m.slowabovepercent))
            continue;
        // The fast run's own allowance: its noise, pulled up toward the
        // fleet's, times the multiple of what that noise is worth.
        double own = 0.0;
        if (row.noisepercent && typical) {
            const double variance =
                pullednoise(*row.noisepercent * *row.noisepercent, row.noisedof, *typical);
            own = nodemultiple(all.size(), row.noisedof) * std::sqrt(variance * row.fastvariance);
        }
        row.slow = row.fastabovepercent.value_or(*row.abovemodelpercent) >
                   std::max(m.slowabovepercent, own);
        row.disagree = !row.slow;
    }
    return models;
}

// countbuilds groups the rows by build id.
std::vector<Build> countbuilds(const std::vector<Row> &rows)
{
    std::vector<Build> builds;
    for (const Row &row : rows) {
        auto b = std::find_if(builds.begin(), builds.end(),
                              [&](const Build &x) { return x.buildid == row.buildid; });
        if (b == builds.end())
            b = builds.insert(builds.end(), {row.buildid, 0, {}});
        b->nodes++;
        b->names.push_back(row.node);
    }
    // An unknown id sorts last among builds of one count: it may be any build.
    std::sort(builds.begin(), builds.end(), [](const Build &a, const Build &b) {
        return std::make_tuple(-a.nodes, !a.buildid, a.buildid.value_or("")) <
               std::make_tuple(-b.nodes, !b.buildid, b.buildid.value_or(""));
    });
    return builds;
}

}  // namespace

namespace {

// plus adds counts from outside, which saturate at the largest: a forged
// count never wraps round to a small one.
std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

void Tally::fail(Failed failed, std::optional<std::uint64_t> lines, std::size_t order)
{
    const std::uint64_t count = lines.value_or(1);
    if (failed.node.empty())
        unnamedfailed_ = plus(unnamedfailed_, count);
    else
        failednodes_.insert(failed.node);
    Group &group = groups_[{failed.node, failed.node.empty() ? failed.source.file : ""}];
    if (!lines && group.listed < MAX_LISTED) {
        group.listed++;
        failed_.emplace_back(order, std::move(failed));
        return;
    }
    if (!group.more) {
        group.more = failed_.size();
        failed.reason.clear();
        failed_.emplace_back(order, std::move(failed));
    }
    std::uint64_t &more = failed_[*group.more].second.more;
    more = plus(more, count);
}

void Tally::add(Entry &&entry)
{
    const std::size_t order = order_++;
    const Reading &reading = entry.reading;
    if (reading.record) {
        const std::string &node = reading.record->node;
        if (node.empty()) {
            unnamed_.emplace_back(order, std::move(entry));
            return;
        }
        auto [last, fresh] = named_.try_emplace(node, Last{Entry{}, 0, order});
        last->second.entry = std::move(entry);
        last->second.lines++;
        last->second.order = order;
        return;
    }
    const RawLine *raw = reading.raw ? &*reading.raw : nullptr;
    if (raw != nullptr && raw->kind == RawLine::Kind::absent) {
        notcalibrated_.push_back({raw->node, raw->state, raw->reason});
        return;
    }
    Failed failed{raw != nullptr ? raw->node : "", entry.source, "", 0};
    if (raw != nullptr && raw->kind == RawLine::Kind::more) {
        fail(std::move(failed), raw->more, order);
        return;
    }
    const bool noline = raw != nullptr && raw->kind == RawLine::Kind::noline;
    failed.reason = (noline ? "no line from " : "not a report: ") + reading.fault;
    fail(std::move(failed), std::nullopt, order);
}

namespace {

// Counted is a report that counts, in the order read.
struct Counted {
    std::size_t order;
    std::string node;
    const Entry *entry;
    int lines;
};

// rowof is the row of a report that counts.
Row rowof(const std::string &node, const Entry &e)
{
    const Record &r = *e.reading.record;
    Row row{node,           r.cpumodel, r.copies,     r.medianms, spread(r), r.allowanceseconds,
            r.standardwork, r.warnings, std::nullopt, false,      e.source,  r.buildid,
            false};
    row.measured = r.measured;
    row.hostname = r.hostname;
    const Estimate fast = estimateof(r);
    row.fastms = fast.ms;
    row.noisepercent = fast.noisepercent;
    row.noisedof = fast.dof;
    if (fast.basis != Basis::median)
        row.fastvariance =
            orderstatistic(fast.basis == Basis::secondshortest ? 2 : 1, fast.runs).second;
    return row;
}

}  // namespace

Summary Tally::classified(double slowpercent) const
{
    Summary s{};
    s.slowpercent = slowpercent;
    std::vector<Counted> counted;
    for (const auto &[node, last] : named_)
        counted.push_back({last.order, node, &last.entry, last.lines});
    for (const auto &[order, entry] : unnamed_)
        counted.push_back({order, "unnamed at " + describe(entry.source), &entry, 1});
    std::sort(counted.begin(), counted.end(),
              [](const Counted &a, const Counted &b) { return a.order < b.order; });

    std::vector<std::pair<std::size_t, Failed>> failed = failed_;
    std::set<std::string> failednodes = failednodes_;
    std::set<std::string> openings;
    std::set<std::optional<std::int64_t>> copies;
    bool benchmark = true;
    std::map<std::string, std::vector<std::string>> machines;
    for (const Counted &c : counted) {
        const Record &r = *c.entry->reading.record;
        if (c.lines > 1)
            s.duplicates.push_back({c.node, c.lines, c.entry->source});
        if (r.machineid)
            machines[*r.machineid].push_back(c.node);
        if (r.standardwork == false) {
            failed.emplace_back(
                c.order, Failed{c.node, c.entry->source,
                                "not the standard work: this build measures something else", 0});
            failednodes.insert(c.node);
            continue;
        }
        if (r.opening)
            openings.insert(*r.opening);
        copies.insert(r.copies);
        benchmark = benchmark && r.standardwork == true;
        s.rows.push_back(rowof(c.node, *c.entry));
    }
    std::stable_sort(failed.begin(), failed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[order, f] : failed) {
        // Only the failure that stands for the rest has no reason of its own.
        if (f.reason.empty())
            f.reason = (f.more == UINT64_MAX ? "at least " : "") + std::to_string(f.more) +
                       " more lines that are no report";
        s.failed.push_back(std::move(f));
    }
    s.failedcount = plus(failednodes.size(), unnamedfailed_);
    s.notcalibrated = notcalibrated_;
    s.openings.assign(openings.begin(), openings.end());
    s.benchmark = !s.rows.empty() && benchmark;
    s.copiesdiffer = copies.size() > 1;
    for (auto &[id, nodes] : machines) {
        std::sort(nodes.begin(), nodes.end());
        if (nodes.size() > 1)
            s.samemachines.push_back(SameMachine{id, std::move(nodes)});
    }
    return s;
}

namespace {

// fleetfigures is the allowances of the fleet, from the rows sorted.
std::optional<Fleet> fleetfigures(const std::vector<Row> &rows)
{
    if (rows.empty())
        return std::nullopt;
    std::vector<std::int64_t> allowances;
    allowances.reserve(rows.size());
    for (const Row &row : rows)
        allowances.push_back(row.allowanceseconds);
    Fleet f{rows.front().allowanceseconds, lowermedian(allowances), rows.back().allowanceseconds,
            std::nullopt};
    if (f.fastestseconds > 0)
        f.ratio = static_cast<double>(f.slowestseconds) / static_cast<double>(f.fastestseconds);
    return f;
}

}  // namespace

Summary summarize(const std::vector<Entry> &entries, double slowpercent)
{
    Tally tally;
    for (const Entry &e : entries)
        tally.add(Entry(e));
    return tally.summary(slowpercent);
}

Summary Tally::summary(double slowpercent) const
{
    Summary s = classified(slowpercent);
    std::sort(s.rows.begin(), s.rows.end(), [](const Row &a, const Row &b) {
        return std::tie(a.allowanceseconds, a.medianms, a.node) <
               std::tie(b.allowanceseconds, b.medianms, b.node);
    });
    s.models = judge(s.rows, s);
    std::set<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> alone;
    for (const Model &m : s.models)
        if (m.cpumodel && m.nodes == 1)
            alone.insert({m.cpumodel, m.copies});
    for (const Row &row : s.rows) {
        if (row.slow)
            s.slow.push_back(row.node);
        if (row.disagree)
            s.disagree.push_back(row.node);
        if (alone.count({row.cpumodel, row.copies}) > 0)
            s.notjudged.push_back(row.node);
    }
    s.builds = countbuilds(s.rows);
    for (Row &row : s.rows) {
        row.otherbuild = row.buildid != s.builds.front().buildid;
        if (row.otherbuild)
            s.otherbuild.push_back(row.node);
    }
    std::sort(s.duplicates.begin(), s.duplicates.end(),
              [](const Duplicate &a, const Duplicate &b) { return a.node < b.node; });
    s.fleet = fleetfigures(s.rows);
    for (const Row &row : s.rows) {
        Measured &m = s.measured;
        if (!row.measured) {
            m.undated++;
            continue;
        }
        m.first = m.first ? std::min(*m.first, *row.measured) : *row.measured;
        m.last = m.last ? std::max(*m.last, *row.measured) : *row.measured;
    }
    return s;
}

int status(const Summary &summary)
{
    return summary.failed.empty() && !summary.rows.empty() ? 0 : 1;
}

}  // namespace speedgauge::fleet

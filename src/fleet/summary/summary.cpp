#include "fleet/summary/summary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "common/median.hpp"

namespace speedgauge::fleet {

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

// judge groups the rows by CPU model and number of copies, and judges each
// row against its own group: copies that share a machine's memory run
// slower than one run alone, and do not compare with it.
std::vector<Model> judge(std::vector<Row> &rows, double slowpercent)
{
    using Key = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;
    std::map<Key, std::vector<std::int64_t>> medians;
    for (const Row &row : rows)
        medians[{row.cpumodel, row.copies}].push_back(row.medianms);
    std::vector<Model> models;
    models.reserve(medians.size());
    for (const auto &[key, values] : medians)
        models.push_back(
            {key.first, key.second, static_cast<int>(values.size()), lowermedian(values)});
    std::stable_sort(models.begin(), models.end(),
                     [](const Model &a, const Model &b) { return a.nodes > b.nodes; });

    for (Row &row : rows) {
        // Nodes of an unknown model may be of different models: none is judged.
        if (!row.cpumodel)
            continue;
        const std::int64_t modelmedian =
            std::find_if(models.begin(), models.end(), [&](const Model &m) {
                return m.cpumodel == row.cpumodel && m.copies == row.copies;
            })->medianms;
        // No report gives a median of 0 (the reader takes none); were one to
        // come, nothing is a percent above it.
        if (modelmedian <= 0)
            continue;
        row.slow = isslow(row.medianms, modelmedian, slowpercent);
        row.abovemodelpercent = static_cast<double>(row.medianms - modelmedian) * 100.0 /
                                static_cast<double>(modelmedian);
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

void Tally::fail(Failed failed, std::uint64_t count, std::size_t order)
{
    if (failed.node.empty())
        unnamedfailed_ += count;
    else
        failednodes_.insert(failed.node);
    Group &group = groups_[{failed.node, failed.node.empty() ? failed.source.file : ""}];
    if (count == 1 && group.listed < MAX_LISTED) {
        group.listed++;
        failed_.emplace_back(order, std::move(failed));
        return;
    }
    if (!group.more) {
        group.more = failed_.size();
        failed.reason.clear();
        failed_.emplace_back(order, std::move(failed));
    }
    failed_[*group.more].second.more += count;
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
    fail(std::move(failed), 1, order);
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
    return {node,           r.cpumodel, r.copies,     r.medianms, spread(r), r.allowanceseconds,
            r.standardwork, r.warnings, std::nullopt, false,      e.source,  r.buildid,
            false};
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
    for (const Counted &c : counted) {
        const Record &r = *c.entry->reading.record;
        if (c.lines > 1)
            s.duplicates.push_back({c.node, c.lines, c.entry->source});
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
        if (f.more > 0)
            f.reason = std::to_string(f.more) + " more lines that are no report";
        s.failed.push_back(std::move(f));
    }
    s.failedcount = failednodes.size() + unnamedfailed_;
    s.notcalibrated = notcalibrated_;
    s.openings.assign(openings.begin(), openings.end());
    s.benchmark = !s.rows.empty() && benchmark;
    s.copiesdiffer = copies.size() > 1;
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
    s.models = judge(s.rows, slowpercent);
    for (const Row &row : s.rows)
        if (row.slow)
            s.slow.push_back(row.node);
    s.builds = countbuilds(s.rows);
    for (Row &row : s.rows) {
        row.otherbuild = row.buildid != s.builds.front().buildid;
        if (row.otherbuild)
            s.otherbuild.push_back(row.node);
    }
    std::sort(s.duplicates.begin(), s.duplicates.end(),
              [](const Duplicate &a, const Duplicate &b) { return a.node < b.node; });
    s.fleet = fleetfigures(s.rows);
    return s;
}

int status(const Summary &summary)
{
    return summary.failed.empty() && !summary.rows.empty() ? 0 : 1;
}

}  // namespace speedgauge::fleet

#include "fleet/summary/summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "common/median.hpp"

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

// groupmodels groups the rows by CPU model, with each model's median.
std::vector<Model> groupmodels(const std::vector<Row> &rows)
{
    std::map<std::optional<std::string>, std::vector<std::int64_t>> medians;
    for (const Row &row : rows)
        medians[row.cpumodel].push_back(row.medianms);
    std::vector<Model> models;
    models.reserve(medians.size());
    for (const auto &[model, values] : medians)
        models.push_back({model, static_cast<int>(values.size()), lowermedian(values), std::nullopt,
                          false, 0.0, 0.0});
    std::stable_sort(models.begin(), models.end(),
                     [](const Model &a, const Model &b) { return a.nodes > b.nodes; });
    return models;
}

Model &modelof(std::vector<Model> &models, const Row &row)
{
    return *std::find_if(models.begin(), models.end(),
                         [&](const Model &m) { return m.cpumodel == row.cpumodel; });
}

// judge sets how far each row lies above its model's median, measures the
// spreads and the thresholds, and then judges each row against its own.
std::vector<Model> judge(std::vector<Row> &rows, Summary &s)
{
    std::vector<Model> models = groupmodels(rows);
    std::map<std::optional<std::string>, std::vector<double>> above;
    std::vector<double> all;
    for (Row &row : rows) {
        // Nodes of an unknown model may be of different models: none is judged.
        // No report gives a median of 0 (the reader takes none); were one to
        // come, nothing is a percent above it.
        const std::int64_t modelmedian = modelof(models, row).medianms;
        if (!row.cpumodel || modelmedian <= 0)
            continue;
        row.abovemodelpercent = static_cast<double>(row.medianms - modelmedian) * 100.0 /
                                static_cast<double>(modelmedian);
        above[row.cpumodel].push_back(*row.abovemodelpercent);
        all.push_back(*row.abovemodelpercent);
    }
    if (static_cast<int>(all.size()) >= MIN_FLEET_SPREAD_NODES)
        s.fleetspreadpercent = robustspread(all);
    for (Model &m : models) {
        m.slowabovepercent = s.slowpercent;
        const auto own = above.find(m.cpumodel);
        if (own == above.end())
            continue;
        m.ownspread = static_cast<int>(own->second.size()) >= MIN_OWN_SPREAD_NODES;
        m.spreadpercent = m.ownspread ? robustspread(own->second) : s.fleetspreadpercent;
        if (!m.spreadpercent)
            continue;
        m.multiple = alarmmultiple(all.size(), m.ownspread ? own->second.size() : all.size());
        m.slowabovepercent = std::max(s.slowpercent, *m.spreadpercent * m.multiple);
    }
    for (Row &row : rows)
        if (row.abovemodelpercent) {
            const Model &m = modelof(models, row);
            row.slow = isslow(row.medianms, m.medianms, m.slowabovepercent);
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

// Counted is, for each node, the entry of its last line, which counts, and
// how many lines it gave.
struct Counted {
    std::map<std::string, std::size_t> last;
    std::map<std::string, int> lines;
};

Counted countlines(const std::vector<Entry> &entries)
{
    Counted c;
    for (std::size_t i = 0; i < entries.size(); i++) {
        const auto &record = entries[i].reading.record;
        if (record && !record->node.empty()) {
            c.last[record->node] = i;
            c.lines[record->node]++;
        }
    }
    return c;
}

// nonreport takes a line that is no report into the summary: a node not
// run, or a failure.
void nonreport(const Entry &e, Summary &s)
{
    const Reading &reading = e.reading;
    if (reading.raw && reading.raw->kind == RawLine::Kind::absent) {
        s.notcalibrated.push_back({reading.raw->node, reading.raw->state, reading.raw->reason});
        return;
    }
    const bool noline = reading.raw && reading.raw->kind == RawLine::Kind::noline;
    s.failed.push_back({reading.raw ? reading.raw->node : "", e.source,
                        (noline ? "no line from " : "not a report: ") + reading.fault});
}

// classify takes each line into the summary: the counted line of each node
// as its row, the others as failures, duplicates and nodes not run.
void classify(const std::vector<Entry> &entries, Summary &s)
{
    const Counted counted = countlines(entries);
    std::set<std::string> openings;
    bool benchmark = true;
    for (std::size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        if (!e.reading.record) {
            nonreport(e, s);
            continue;
        }
        const Record &r = *e.reading.record;
        std::string node = r.node;
        if (node.empty()) {
            node = "unnamed at " + describe(e.source);
        } else if (counted.last.at(node) != i) {
            continue;
        } else if (const int lines = counted.lines.at(node); lines > 1) {
            s.duplicates.push_back({node, lines, e.source});
        }
        if (r.standardwork == false) {
            s.failed.push_back(
                {node, e.source, "not the standard work: this build measures something else"});
            continue;
        }
        if (r.opening)
            openings.insert(*r.opening);
        benchmark = benchmark && r.standardwork == true;
        s.rows.push_back({node, r.cpumodel, r.medianms, spread(r), r.allowanceseconds,
                          r.standardwork, r.warnings, std::nullopt, false, e.source, r.buildid,
                          false});
    }
    s.openings.assign(openings.begin(), openings.end());
    s.benchmark = !s.rows.empty() && benchmark;
}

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
    Summary s{};
    s.slowpercent = slowpercent;
    classify(entries, s);
    std::sort(s.rows.begin(), s.rows.end(), [](const Row &a, const Row &b) {
        return std::tie(a.allowanceseconds, a.medianms, a.node) <
               std::tie(b.allowanceseconds, b.medianms, b.node);
    });
    s.models = judge(s.rows, s);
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

/*
 * Turns a summary's judged rows and models into one time limit a node, and finds a node's limit by
 * name afterwards. limitsof walks the rows: modelof finds a row's model, restsonown picks between
 * the model's figure and the row's own median, and allowanceof or scaledlimit turns the pick into
 * seconds. figureof makes the same pick for a single node. The model pointers point into the
 * summary, which must stay unchanged while they are in use; nodenamed needs only the finished
 * Limits.
 */
#include "fleet/summary/limits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

namespace speedgauge::fleet {

namespace {

// MS_PER_ALLOWANCE_SECOND: speedgauge allows 0.04 s a millisecond, a second
// for each 25 ms of solve time.
constexpr std::int64_t MS_PER_ALLOWANCE_SECOND = 25;

// MAX_SCALED_SECONDS: a scaled limit is at most this, 2^62 s, so that it
// fits the whole number it is written as, whatever figures a line held.
constexpr double MAX_SCALED_SECONDS = 4611686018427387904.0;

// WHOLE_TOLERANCE: how near a whole number a scaled limit must be to count as it.
constexpr double WHOLE_TOLERANCE = 1e-9;

const Model *modelof(const Summary &s, const Row &row)
{
    // The summary groups nodes of unknown model too, but they may be different machines. Without
    // this return the loop would match none with none and give them a shared figure.
    if (!row.cpumodel)
        return nullptr;
    for (const Model &m : s.models)
        if (m.cpumodel == row.cpumodel && m.copies == row.copies)
            return &m;
    return nullptr;
}

// restsonown tells whether a row's limit rests on its own median.
bool restsonown(const Model *model, const Row &row, bool pernode)
{
    return model == nullptr || model->nodes == 1 || (row.slow && pernode);
}

std::string groupname(const Row &row, const Model *model, bool own)
{
    // A model's single node rests on its own median yet keeps the model's name. Past this test
    // cpumodel is set, because restsonown is true for a null model.
    if (own && (model == nullptr || model->nodes > 1))
        return "node " + row.node;
    std::string name = *row.cpumodel;
    if (row.copies)
        name += " (" + std::to_string(*row.copies) + (*row.copies == 1 ? " copy)" : " copies)");
    return name;
}

// modelrange is, for a model too small to measure its spread, how far from
// its figure its nodes that are not slow lie, at most, in percent.
double modelrange(const Summary &s, const Model &model, std::int64_t figurems)
{
    std::int64_t side = 0;
    for (const Row &row : s.rows)
        if (!row.slow && modelof(s, row) == &model)
            side = std::max(side, std::abs(row.medianms - figurems));
    return 100.0 * static_cast<double>(side) / static_cast<double>(figurems);
}

}  // namespace

std::int64_t allowanceof(std::int64_t medianms)
{
    // 820 ms gives 32 with 20 left over, so 33 s; 800 ms gives exactly 32 s. Rounding up after the
    // division cannot overflow, as adding 24 before it could.
    return medianms / MS_PER_ALLOWANCE_SECOND + (medianms % MS_PER_ALLOWANCE_SECOND != 0 ? 1 : 0);
}

std::int64_t scaledlimit(double limitseconds, std::int64_t figurems, std::int64_t referencems)
{
    const double exact =
        limitseconds * static_cast<double>(figurems) / static_cast<double>(referencems);
    // Negated so that a NaN, as from 0 over 0, lands here too: converting it, or a value out of
    // range, to an integer is undefined.
    if (!(exact < MAX_SCALED_SECONDS))
        return static_cast<std::int64_t>(MAX_SCALED_SECONDS);
    const double nearest = std::round(exact);
    // Without this, a rounding error just above a whole number would cost a full second in ceil.
    // 5000 s at 900 ms over 820 ms is about 5487.8, not near a whole number, and becomes 5488.
    if (std::fabs(exact - nearest) <= WHOLE_TOLERANCE * std::max(1.0, exact))
        return static_cast<std::int64_t>(nearest);
    return static_cast<std::int64_t>(std::ceil(exact));
}

std::optional<std::int64_t> figureof(const Summary &summary, const std::string &node, bool pernode)
{
    for (const Row &row : summary.rows) {
        if (row.node != node)
            continue;
        const Model *model = modelof(summary, row);
        // Must stay the same choice as figurems in limitsof. A null model makes restsonown true,
        // so model is not dereferenced then.
        return restsonown(model, row, pernode) ? row.medianms : model->medianms;
    }
    return std::nullopt;
}

Limits limitsof(const Summary &summary, const Intervals &intervals,
                const std::optional<Reference> &reference, bool pernode)
{
    Limits l;
    l.reference = reference;
    l.pernode = pernode;
    l.otherbuild = summary.otherbuild;
    l.measured = summary.measured;
    if (!summary.builds.empty())
        l.buildid = summary.builds.front().buildid;
    if (reference) {
        l.referencems = reference->ms;
    } else {
        // Models come sorted with the most nodes first, so the loop stops at the first of known
        // CPU. If there is none, the first row's median stands in; with no rows no factor is
        // computed, and 1 is merely a value to hold.
        l.referencems = summary.rows.empty() ? 1 : summary.rows.front().medianms;
        for (const Model &m : summary.models)
            if (m.cpumodel) {
                l.referencems = m.medianms;
                break;
            }
    }
    std::set<std::string> reported;
    for (const Row &row : summary.rows) {
        reported.insert(row.node);
        const Model *model = modelof(summary, row);
        const bool own = restsonown(model, row, pernode);
        NodeLimit n;
        n.node = row.node;
        if (row.hostname != row.node)
            n.hostname = row.hostname;
        n.buildid = row.buildid;
        n.measured = row.measured;
        n.cpumodel = row.cpumodel;
        n.copies = row.copies;
        n.medianms = row.medianms;
        n.figurems = own ? row.medianms : model->medianms;
        n.basis = own ? LimitBasis::own : LimitBasis::model;
        n.modelnodes = model == nullptr ? 1 : model->nodes;
        n.slow = row.slow;
        const auto limit = [&](std::int64_t figure) {
            return reference ? scaledlimit(reference->limitseconds, figure, reference->ms)
                             : allowanceof(figure);
        };
        n.seconds = limit(n.figurems);
        // Reached only without pernode, for a slow node whose model has other nodes.
        if (row.slow && !own)
            n.ownseconds = limit(row.medianms);
        // spreadpercent may be the fleet's, which the summary gives a model with too few nodes to
        // measure its own; the range serves when neither is set.
        if (!own && model->spreadpercent) {
            n.uncertaintypercent = model->spreadpercent;
            n.uncertaintyof = "model spread";
        } else if (!own) {
            n.uncertaintypercent = modelrange(summary, *model, n.figurems);
            n.uncertaintyof = "model range";
        } else if (const auto i = intervals.find(row.node); own && i != intervals.end()) {
            const auto [low, high] = i->second;
            // A median of 800 ms with an interval of 790 to 830 ms has sides of 10 and 30, so 3.75
            // %.
            const auto side = std::max(row.medianms - low, high - row.medianms);
            n.uncertaintypercent =
                100.0 * static_cast<double>(side) / static_cast<double>(row.medianms);
            n.uncertaintyof = "node interval";
        }
        n.factor = static_cast<double>(l.referencems) / static_cast<double>(n.figurems);
        n.group = groupname(row, model, own);
        l.nodes.push_back(std::move(n));
    }
    // The map sorts by name, and emplace keeps the first reason given for a node, so a failure's
    // reason stands before "not calibrated". A node with both a failed line and a row keeps its
    // limit and is not added for the failure.
    std::map<std::string, std::string> unlimited;
    for (const Failed &f : summary.failed)
        if (!f.node.empty() && reported.count(f.node) == 0)
            unlimited.emplace(f.node, f.reason);
    for (const Absent &a : summary.notcalibrated)
        unlimited.emplace(a.node, "not calibrated: " + a.state +
                                      (a.reason.empty() ? "" : " (" + a.reason + ")"));
    for (auto &[node, reason] : unlimited)
        l.unlimited.push_back({node, reason});
    return l;
}

namespace {

std::string firstlabel(const std::string &name)
{
    return name.substr(0, name.find('.'));
}

}  // namespace

bool shortfor(const std::string &a, const std::string &b)
{
    // Two dotted names with one first label may be machines of different domains, so one name must
    // have no dot.
    return a != b && (a.find('.') == std::string::npos || b.find('.') == std::string::npos) &&
           firstlabel(a) == firstlabel(b);
}

const NodeLimit *nodenamed(const Limits &limits, const std::string &name, std::string &why)
{
    // Each rule in turn, the first that finds a node deciding: the node's
    // name, its host's, then either by its first label.
    const std::function<bool(const NodeLimit &)> rules[] = {
        [&](const NodeLimit &n) { return n.node == name; },
        [&](const NodeLimit &n) { return n.hostname == name; },
        [&](const NodeLimit &n) {
            return shortfor(n.node, name) || (n.hostname && shortfor(*n.hostname, name));
        }};
    for (const auto &rule : rules) {
        std::vector<const NodeLimit *> found;
        for (const NodeLimit &n : limits.nodes)
            if (rule(n))
                found.push_back(&n);
        if (found.size() == 1)
            return found.front();
        // An ambiguous rule ends the search rather than falling through to a looser one. An exact
        // node name still wins over another node's equal hostname, since its rule runs first.
        if (found.size() > 1) {
            why = "node " + name + " is not one node: it names";
            for (std::size_t i = 0; i < found.size(); i++)
                why += (i == 0 ? " " : ", ") + found[i]->node;
            return nullptr;
        }
    }
    why = "node " + name + " has no limit: it is not in the calibration";
    for (const Unlimited &u : limits.unlimited)
        if (u.node == name || shortfor(u.node, name))
            why = "node " + name + " has no limit: it failed its calibration (" + u.reason + ")";
    return nullptr;
}

}  // namespace speedgauge::fleet

/*
 * Turns a set of computed limits into one string in the format asked for: the text table, the
 * page, JSON, CSV and Markdown are built here, and the schedulers' configurations come from the
 * functions of schedulerforms.hpp. formatlimits covers all nodes and formatnode a single one.
 * limitscomments states what the figures rest on, and the forms built here, except the CSV, carry
 * its lines. Text from outside stays raw in limitscomments and cellsof, and each form then makes
 * it printable by its own rule, so escaping in those two would be applied twice.
 */
#include "fleet/output/limitsforms.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/utctime.hpp"
#include "fleet/output/forms.hpp"
#include "fleet/output/html.hpp"
#include "fleet/output/schedulerforms.hpp"

namespace speedgauge::fleet {

namespace {

using display::visible;

// The cut made by lsfmodelname. schedulerforms.cpp holds a constant of the same value and makes
// room for a number within it, so the two must change together.
constexpr std::size_t LSF_NAME_LENGTH = 39;

// The cast drops the decimals, and comparing the result with the input tells whether there were
// any: 40.0 is written 40, while 2.5 goes to fixed with three decimals. The value has to fit a
// 64-bit integer for the cast to be defined.
std::string seconds(double s)
{
    // A limit is given in whole seconds or with the decimals it was stated with.
    const auto whole = static_cast<std::int64_t>(s);
    return static_cast<double>(whole) == s ? std::to_string(whole) : speedgauge::fixed(s, 3);
}

// A basis other than the model's figure is reported as the node's own. The text, page, JSON, CSV
// and Markdown forms share these two words.
std::string restson(const NodeLimit &n)
{
    return n.basis == LimitBasis::model ? "model" : "node";
}

// The cases are tried in order and the first that holds wins, so a slow node that is also the only
// one of its model is reported as slow.
std::string note(const NodeLimit &n)
{
    if (n.ownseconds)
        return "slow: its own figure " + std::to_string(n.medianms) + " ms would give " +
               std::to_string(*n.ownseconds) + " s";
    // Here the node is slow but carries no second limit to compare with, so there are no seconds
    // to quote.
    if (n.slow)
        return "slow: its own figure";
    // A node that is not slow and rests on its own figure had no others to share one with: either
    // its model has one node, or its model is not known.
    if (n.basis == LimitBasis::own && n.modelnodes == 1)
        return n.cpumodel ? "the one node of its model" : "unknown model";
    return "-";
}

// The order must match the cells pushed by cellsof. The flag marks right-aligned columns, which
// the page also sorts as numbers. The Markdown form spells out the same headings by hand, so a new
// column has to be added there too.
const std::vector<Column> COLUMNS = {
    {"node", false},        {"figure of", false}, {"median ms", true},
    {"figure ms", true},    {"rests on", false},  {"limit s", true},
    {"uncertainty", false}, {"factor", true},     {"note", false}};

// cellsof is the table of the text form, its text from outside as it came.
std::vector<std::vector<std::string>> cellsof(const Limits &l)
{
    // The cells stay raw because text and page both use them, and each has its own way of showing
    // control characters.
    std::vector<std::vector<std::string>> cells;
    for (const NodeLimit &n : l.nodes)
        cells.push_back({n.node, n.group, std::to_string(n.medianms), std::to_string(n.figurems),
                         restson(n), std::to_string(n.seconds), uncertaintytext(n), factortext(n),
                         note(n)});
    return cells;
}

std::string text(const Limits &l)
{
    auto cells = cellsof(l);
    // This comes before the layout, so that a line break within a node's name cannot split a row
    // of the table.
    for (auto &row : cells)
        for (auto &cell : row)
            cell = visible(cell);
    return hashed(limitscomments(l)) + texttable(COLUMNS, cells);
}

std::string page(const Limits &l)
{
    html::Page p;
    p.title = "speedgauge time limits";
    // The two prefixes are the ones limitscomments writes for nodes without a limit and for other
    // builds. If its wording changes and this test does not, those lines move from the warnings to
    // the head without any error.
    for (const std::string &line : limitscomments(l))
        (line.rfind("no limit: ", 0) == 0 || line.rfind("another build", 0) == 0 ? p.warnings
                                                                                 : p.head)
            .push_back(line);
    html::Picture picture;
    picture.title = "Each node's limit, by the figure it rests on";
    picture.axis = "limit, s";
    picture.description = "One strip a figure (a CPU model's, or a node's own), each dot a node "
                          "at its limit; the grey line is the limit of the figure's model; slow "
                          "nodes are red and named.";
    // Maps a group to its strip's index. An index stays good when the vector of strips grows,
    // where a pointer or reference to a strip would not.
    std::map<std::string, std::size_t> strips;
    for (const NodeLimit &n : l.nodes) {
        // The size before the push is the index a new strip will get. For a group already seen,
        // emplace changes nothing and returns the earlier entry.
        auto [at, added] = strips.emplace(n.group, picture.strips.size());
        // The note and the limit line come from the group's first node in table order; later nodes
        // of the group add only their dots.
        if (added)
            picture.strips.push_back(
                {n.group,
                 n.basis == LimitBasis::model ? "its model's figure" : "its own figure",
                 {},
                 {{static_cast<double>(n.seconds), "its limit", false}},
                 std::nullopt});
        picture.strips[at->second].dots.push_back({n.node, static_cast<double>(n.seconds), n.slow});
    }
    // Without nodes the page gets no picture at all, rather than empty axes.
    if (!l.nodes.empty())
        p.picture = std::move(picture);
    p.columns = COLUMNS;
    p.rows = cellsof(l);
    // Runs over the same nodes in the same order as cellsof, since a verdict belongs to a row by
    // position alone.
    for (const NodeLimit &n : l.nodes)
        p.rowverdicts.push_back(n.slow ? "slow" : "");
    return html::page(p);
}

// A missing value becomes null, so its key is still present and differs from an empty string.
nlohmann::ordered_json optional(const std::optional<std::string> &s)
{
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

std::string json(const Limits &l)
{
    using J = nlohmann::ordered_json;
    // The ordered type keeps keys in the order they are assigned, so moving an assignment moves
    // the key in the output.
    J j;
    j["limits_version"] = LIMITS_VERSION;
    j["comments"] = limitscomments(l);
    j["files"] = l.files;
    const auto [first, last] = measuredspan(l.measured);
    j["measured_first"] = optional(first);
    j["measured_last"] = optional(last);
    j["undated_nodes"] = l.measured.undated;
    j["build_id"] = optional(l.buildid);
    j["base"] = l.reference ? "reference" : "allowance";
    // Set first so that the key exists, as null, when the limits rest on the allowance.
    j["reference"] = nullptr;
    if (l.reference)
        j["reference"] = J{{"limit_seconds", l.reference->limitseconds},
                           {"ms", l.reference->ms},
                           {"what", l.reference->what},
                           {"build_id", optional(l.reference->buildid)}};
    j["factor_one_ms"] = l.referencems;
    j["per_node"] = l.pernode;
    // Made an array explicitly: with no nodes the output is then [] and not null.
    j["nodes"] = J::array();
    for (const NodeLimit &n : l.nodes)
        j["nodes"].push_back(
            J{{"node", n.node},
              {"host", optional(n.hostname)},
              {"cpu_model", optional(n.cpumodel)},
              {"copies", n.copies ? J(*n.copies) : J(nullptr)},
              {"median_ms", n.medianms},
              {"figure_ms", n.figurems},
              {"rests_on", restson(n)},
              {"model_nodes", n.modelnodes},
              {"slow", n.slow},
              {"limit_seconds", n.seconds},
              {"own_limit_seconds", n.ownseconds ? J(*n.ownseconds) : J(nullptr)},
              {"uncertainty_percent", n.uncertaintypercent ? J(*n.uncertaintypercent) : J(nullptr)},
              {"uncertainty_of", n.uncertaintypercent ? J(n.uncertaintyof) : J(nullptr)},
              {"factor", n.factor},
              {"build_id", optional(n.buildid)},
              {"measured_at", n.measured ? J(isoutc(*n.measured)) : J(nullptr)}});
    j["no_limit"] = J::array();
    for (const Unlimited &u : l.unlimited)
        j["no_limit"].push_back(J{{"node", u.node}, {"reason", u.reason}});
    j["other_build"] = l.otherbuild;
    // An indent of -1 puts everything on one line. The replace handler turns invalid UTF-8,
    // possible in names from outside, into the replacement character, where the default handler
    // would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string csv(const Limits &l)
{
    // A plain CSV, the header first and one row a node: what the other forms
    // say in their head is in the text form and the JSON.
    std::string out = "node,host,cpu_model,copies,median_ms,figure_ms,rests_on,limit_seconds,"
                      "uncertainty_percent,uncertainty_of,factor,slow,own_limit_seconds,"
                      "no_limit_reason,build_id,measured_at\n";
    // The fields follow the 16 names of the header by position. A value that is not known gives an
    // empty field, and the empty string before the build is the no_limit_reason of a node that has
    // a limit.
    for (const NodeLimit &n : l.nodes)
        out += joined({csvfield(n.node), csvfield(n.hostname.value_or("")),
                       csvfield(n.cpumodel.value_or("")), n.copies ? std::to_string(*n.copies) : "",
                       std::to_string(n.medianms), std::to_string(n.figurems), restson(n),
                       std::to_string(n.seconds),
                       n.uncertaintypercent ? speedgauge::fixed(*n.uncertaintypercent, 2) : "",
                       n.uncertaintypercent ? n.uncertaintyof : "", factortext(n),
                       n.slow ? "true" : "false", n.ownseconds ? std::to_string(*n.ownseconds) : "",
                       "", csvfield(n.buildid.value_or("")), n.measured ? isoutc(*n.measured) : ""},
                      ",") +
               "\n";
    // The commas keep the 16 columns aligned: none falls in the 7th, rests_on, and the reason in
    // the 14th, no_limit_reason. A column added to the header needs a comma here as well.
    for (const Unlimited &u : l.unlimited)
        out += csvfield(u.node) + ",,,,,,none,,,,,,," + csvfield(u.reason) + ",,\n";
    return out;
}

std::string markdown(const Limits &l)
{
    std::string out;
    for (const auto &line : limitscomments(l))
        out += "- " + display::markdowncell(line) + "\n";
    // The leading empty line ends the list above, so that the table is not read as part of its
    // last item.
    out += "\n| node | figure of | median ms | figure ms | rests on | limit s | uncertainty | "
           "factor | note |\n| --- | --- | ---: | ---: | --- | ---: | --- | ---: | --- |\n";
    for (const NodeLimit &n : l.nodes)
        out += "| " +
               joined({display::markdowncell(n.node), display::markdowncell(n.group),
                       std::to_string(n.medianms), std::to_string(n.figurems), restson(n),
                       std::to_string(n.seconds), display::markdowncell(uncertaintytext(n)),
                       factortext(n), display::markdowncell(note(n))},
                      " | ") +
               " |\n";
    return out;
}

}  // namespace

std::vector<std::string> limitscomments(const Limits &l)
{
    std::vector<std::string> lines;
    lines.push_back("speedgauge-fleet limits from " + joined(l.files, ", "));
    lines.push_back("measured: each node's median user CPU time of speedgauge's benchmark "
                    "solve, by speedgauge-report");
    lines.push_back("when: measured " + measuredtext(l.measured));
    lines.push_back("build: " + l.buildid.value_or("unknown"));
    // By the allowance's rule as worded here, a figure of 1210 ms gives 48.4 s, rounded up to 49
    // s.
    if (l.reference)
        lines.push_back("limit: " + seconds(l.reference->limitseconds) + " s on " +
                        l.reference->what + " (figure " + std::to_string(l.reference->ms) +
                        " ms, build " + l.reference->buildid.value_or("unknown") +
                        "), times each figure over " + std::to_string(l.reference->ms) +
                        " ms, rounded up to whole seconds");
    else
        lines.push_back("limit: the allowance, 40 s for each second of the figure, rounded up "
                        "to whole seconds");
    lines.push_back(std::string("figure: the median of the nodes of one CPU model and number of "
                                "copies; a node's own for a model of one node") +
                    (l.pernode ? " and for a slow node" : ", and beside a slow node's limit"));
    // With 2000 ms as the figure of factor 1, a node whose figure is 1000 ms has factor 2.
    lines.push_back("factor: " + std::to_string(l.referencems) + " ms over the figure, 1 for " +
                    (l.reference ? "the reference" : "the CPU model of most nodes") +
                    ", above 1 on a faster node");
    for (const Unlimited &u : l.unlimited)
        lines.push_back("no limit: " + u.node + ", " + u.reason);
    if (!l.otherbuild.empty())
        lines.push_back("another build measured " + joined(l.otherbuild, ", ") +
                        ": their figures do not compare with the others'");
    return lines;
}

std::string lsfmodelname(const std::string &group)
{
    std::string name = wordsof(group);
    // The cut can make two long model names equal; lsfmodels in schedulerforms.cpp tells such
    // names apart with a number.
    if (name.size() > LSF_NAME_LENGTH)
        name.resize(LSF_NAME_LENGTH);
    return name.empty() ? "model" : name;
}

std::string formatlimits(const Limits &l, LimitsFormat f, const std::string &queue)
{
    // Without a default case a compiler can warn when a new format is not handled. The null
    // pointer passed to the scheduler forms asks for every node, and the queue matters to the Grid
    // Engine form alone.
    switch (f) {
    case LimitsFormat::json:
        return json(l);
    case LimitsFormat::csv:
        return csv(l);
    case LimitsFormat::markdown:
        return markdown(l);
    case LimitsFormat::html:
        return page(l);
    case LimitsFormat::lsf:
        return lsfform(l, nullptr);
    case LimitsFormat::pbs:
        return pbsform(l, nullptr);
    case LimitsFormat::condor:
        return condorform(l, nullptr);
    case LimitsFormat::sge:
        return sgeform(l, nullptr, queue);
    case LimitsFormat::text:
        break;
    }
    return text(l);
}

std::string formatnode(const Limits &l, LimitsFormat f, const NodeLimit &node,
                       const std::string &queue)
{
    // The node must be an element of l.nodes and not a copy: the PBS, HTCondor and Grid Engine
    // forms find it by its address, and a copy would yield the comments without a block. The LSF
    // form looks up its group among those of l.nodes.
    switch (f) {
    case LimitsFormat::lsf:
        return lsfform(l, &node);
    case LimitsFormat::pbs:
        return pbsform(l, &node);
    case LimitsFormat::condor:
        return condorform(l, &node);
    case LimitsFormat::sge:
        return sgeform(l, &node, queue);
    case LimitsFormat::text:
    case LimitsFormat::json:
    case LimitsFormat::csv:
    case LimitsFormat::markdown:
    case LimitsFormat::html:
        break;
    }
    return std::to_string(node.seconds) + "\n";
}

}  // namespace speedgauge::fleet

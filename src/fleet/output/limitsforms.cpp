/*
 * Turns a fleet's computed limits into one string in the form the caller names; it calculates no
 * limit and writes no file. formatlimits picks the writer, and each writer adds the lines of
 * limitscomments, then walks the nodes in the order given. Small helpers word the basis,
 * uncertainty, note and factor, so that the forms agree. Text from outside stays raw until a
 * writer puts it out, by visible, csvfield, markdowncell or the JSON library. In the scheduler
 * forms a node's name must also pass hostname before it stands outside a comment.
 */
#include "fleet/output/limitsforms.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/output/forms.hpp"

namespace speedgauge::fleet {

namespace {

using display::visible;

// lsfmodelname cuts a name to this length, and lsf keeps 4 characters of it back for a suffix, so
// both must use the one constant.
constexpr std::size_t LSF_NAME_LENGTH = 39;

// alnum tells an ASCII letter or digit, whatever the locale.
bool alnum(char c)
{
    // A byte of a letter outside ASCII fails all three ranges, so hostname refuses it and
    // lsfmodelname treats it as a separator.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string seconds(double s)
{
    // A limit is given in whole seconds or with the decimals it was stated with.
    const auto whole = static_cast<std::int64_t>(s);
    // The cast drops the fraction and the comparison tells whether there was one: 90.0 gives "90",
    // while 90.5 becomes 90, differs, and is written "90.500".
    return static_cast<double>(whole) == s ? std::to_string(whole) : speedgauge::fixed(s, 3);
}

std::string uncertainty(const NodeLimit &n)
{
    // uncertaintyof has a meaning only beside a percentage, so it is not read without one; the
    // JSON and CSV forms keep to the same rule.
    if (!n.uncertaintypercent)
        return "unknown";
    return "+-" + speedgauge::fixed(*n.uncertaintypercent, 1) + " % (" + n.uncertaintyof + ")";
}

std::string restson(const NodeLimit &n)
{
    return n.basis == LimitBasis::model ? "model" : "node";
}

std::string note(const NodeLimit &n)
{
    // The first match wins. ownseconds comes first, as it marks a limit that the node's own figure
    // would change: a median of 900 ms and 36 own seconds read "slow: its own figure 900 ms would
    // give 36 s".
    if (n.ownseconds)
        return "slow: its own figure " + std::to_string(n.medianms) + " ms would give " +
               std::to_string(*n.ownseconds) + " s";
    if (n.slow)
        return "slow: its own figure";
    // A node alone in its model rests on its own figure for want of others, not for being slow, so
    // this test follows the slow ones.
    if (n.basis == LimitBasis::own && n.modelnodes == 1)
        return n.cpumodel ? "the one node of its model" : "unknown model";
    return "-";
}

std::string factor(const NodeLimit &n)
{
    // Text, CSV, Markdown and the scheduler forms take the factor from here with the same digits;
    // JSON writes the number unrounded.
    return speedgauge::fixed(n.factor, FACTOR_DECIMALS);
}

// hashed is the comments as configuration comments, each line shown visible
// so that no name read can start a line of its own.
std::string hashed(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &line : lines)
        out += "# " + visible(line) + "\n";
    return out;
}

std::string text(const Limits &l)
{
    std::vector<std::vector<std::string>> cells;
    // The nine cells follow the order of the nine headings below, so a column must be added or
    // moved in both. Nodes without a limit get no row; the comments above the table name them.
    for (const NodeLimit &n : l.nodes)
        cells.push_back({visible(n.node), visible(n.group), std::to_string(n.medianms),
                         std::to_string(n.figurems), restson(n), std::to_string(n.seconds),
                         uncertainty(n), factor(n), visible(note(n))});
    return hashed(limitscomments(l)) + texttable({{"node", false},
                                                  {"figure of", false},
                                                  {"median ms", true},
                                                  {"figure ms", true},
                                                  {"rests on", false},
                                                  {"limit s", true},
                                                  {"uncertainty", false},
                                                  {"factor", true},
                                                  {"note", false}},
                                                 cells);
}

nlohmann::ordered_json optional(const std::optional<std::string> &s)
{
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

std::string json(const Limits &l)
{
    using J = nlohmann::ordered_json;
    J j;
    j["limits_version"] = LIMITS_VERSION;
    j["comments"] = limitscomments(l);
    j["files"] = l.files;
    j["date"] = optional(l.date);
    j["build_id"] = optional(l.buildid);
    j["base"] = l.reference ? "reference" : "allowance";
    // Set to null first, so that the key exists and keeps this place in the ordered object when
    // there is no reference.
    j["reference"] = nullptr;
    if (l.reference)
        j["reference"] = J{{"limit_seconds", l.reference->limitseconds},
                           {"ms", l.reference->ms},
                           {"what", l.reference->what},
                           {"build_id", optional(l.reference->buildid)}};
    j["factor_one_ms"] = l.referencems;
    j["per_node"] = l.pernode;
    j["nodes"] = J::array();
    for (const NodeLimit &n : l.nodes)
        j["nodes"].push_back(
            J{{"node", n.node},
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
              {"factor", n.factor}});
    j["no_limit"] = J::array();
    for (const Unlimited &u : l.unlimited)
        j["no_limit"].push_back(J{{"node", u.node}, {"reason", u.reason}});
    j["other_build"] = l.otherbuild;
    // dump throws by default on bytes that are not UTF-8, which a name from outside may hold;
    // replace writes U+FFFD for them instead. The indent of -1 keeps the document on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string csv(const Limits &l)
{
    std::string out = hashed(limitscomments(l));
    out += "node,cpu_model,copies,median_ms,figure_ms,rests_on,limit_seconds,uncertainty_percent,"
           "uncertainty_of,factor,slow,own_limit_seconds,no_limit_reason\n";
    // Thirteen fields a row, as in the header. A value that is not known is an empty field, and
    // the last, the reason for no limit, is empty for these nodes.
    for (const NodeLimit &n : l.nodes)
        out += joined({csvfield(n.node), csvfield(n.cpumodel.value_or("")),
                       n.copies ? std::to_string(*n.copies) : "", std::to_string(n.medianms),
                       std::to_string(n.figurems), restson(n), std::to_string(n.seconds),
                       n.uncertaintypercent ? speedgauge::fixed(*n.uncertaintypercent, 2) : "",
                       n.uncertaintypercent ? n.uncertaintyof : "", factor(n),
                       n.slow ? "true" : "false", n.ownseconds ? std::to_string(*n.ownseconds) : "",
                       ""},
                      ",") +
               "\n";
    // The commas place the fields: five after the name put "none" in the sixth column, rests_on,
    // and seven more put the reason in the thirteenth. A new column has to be added to this string
    // too.
    for (const Unlimited &u : l.unlimited)
        out += csvfield(u.node) + ",,,,,none,,,,,,," + csvfield(u.reason) + "\n";
    return out;
}

std::string markdown(const Limits &l)
{
    std::string out;
    for (const auto &line : limitscomments(l))
        out += "- " + display::markdowncell(line) + "\n";
    // The leading newline leaves a blank line after the list; without it the table's first line
    // could be read as part of the last item.
    out += "\n| node | figure of | median ms | figure ms | rests on | limit s | uncertainty | "
           "factor | note |\n| --- | --- | ---: | ---: | --- | ---: | --- | ---: | --- |\n";
    for (const NodeLimit &n : l.nodes)
        out += "| " +
               joined({display::markdowncell(n.node), display::markdowncell(n.group),
                       std::to_string(n.medianms), std::to_string(n.figurems), restson(n),
                       std::to_string(n.seconds), display::markdowncell(uncertainty(n)), factor(n),
                       display::markdowncell(note(n))},
                      " | ") +
               " |\n";
    return out;
}

// hostname tells whether a node's name can stand as a host in a
// configuration file: letters, digits, '.', '-' and '_'.
bool hostname(const std::string &node)
{
    // An empty name has no character to fail the loop below, so it needs its own test.
    if (node.empty())
        return false;
    for (const char c : node)
        if (!alnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

std::string lsf(const Limits &l)
{
    // One host model a figure, named after it, each name once.
    std::map<std::string, std::string> names;
    // Two groups can shorten to one name: "X-1" and "X 1" both give "X_1".
    std::set<std::string> taken;
    std::string models = "Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\n";
    std::string hosts = "Begin Host\nHOSTNAME model\n";
    std::string about;
    // One pass fills three strings, because a model is defined in one section and used in another.
    // A model's factor, figure and limit come from the first node of its group, so the nodes of a
    // group must agree on them.
    for (const NodeLimit &n : l.nodes) {
        if (names.count(n.group) == 0) {
            std::string name = lsfmodelname(n.group);
            // A clash tries _2, _3 and so on until a name is free, so the second "X_1" becomes
            // "X_1_2". Cutting the base to 35 characters leaves room for a suffix of up to three
            // digits within the 39.
            for (int i = 2; taken.count(name) != 0; i++)
                name =
                    lsfmodelname(n.group).substr(0, LSF_NAME_LENGTH - 4) + "_" + std::to_string(i);
            taken.insert(name);
            names[n.group] = name;
            models += name + " " + factor(n) + " ()\n";
            about += "# " + name + ": " + visible(n.group) + ", figure " +
                     std::to_string(n.figurems) + " ms, " + uncertainty(n) + ", limit " +
                     std::to_string(n.seconds) + " s\n";
        }
        // The name stands unquoted in a table split on blanks, so a name that does not fit moves
        // into a comment, where the omission can be seen.
        if (hostname(n.node))
            hosts += n.node + " " + names[n.group] + "\n";
        else
            hosts += "# not a host name, left out: " + visible(n.node) + "\n";
    }
    return hashed(limitscomments(l)) +
           "# lsf.shared: the host models, the factor 1 the reference's\n" + about + models +
           "End HostModel\n\n# lsf.cluster: the model of each host, into its Host section\n" +
           hosts + "End Host\n";
}

std::string pbs(const Limits &l)
{
    std::string out = hashed(limitscomments(l));
    for (const NodeLimit &n : l.nodes) {
        out += "\n# node " + visible(n.node) + ": its MoM configuration (mom_priv/config); " +
               "figure " + std::to_string(n.figurems) + " ms of " + visible(n.group) + ", limit " +
               std::to_string(n.seconds) + " s\n";
        // The comment with the figure and limit is already written here, so a node left out is
        // still accounted for and just its settings are skipped.
        if (!hostname(n.node)) {
            out += "# not a host name, left out\n";
            continue;
        }
        out += "$cputmult " + factor(n) + "\n$wallmult " + factor(n) + "\n";
    }
    return out;
}

std::string condor(const Limits &l)
{
    std::string out = hashed(limitscomments(l));
    for (const NodeLimit &n : l.nodes) {
        out += "\n# node " + visible(n.node) + ": its startd configuration; figure " +
               std::to_string(n.figurems) + " ms of " + visible(n.group) + "\n";
        if (!hostname(n.node)) {
            out += "# not a host name, left out\n";
            continue;
        }
        // $(STARTD_ATTRS) in the value keeps the attributes listed before; without it this line
        // would replace that list.
        out += std::string(CONDOR_LIMIT) + " = " + std::to_string(n.seconds) + "\n" +
               CONDOR_FACTOR + " = " + factor(n) + "\nSTARTD_ATTRS = $(STARTD_ATTRS) " +
               CONDOR_LIMIT + " " + CONDOR_FACTOR + "\n";
    }
    return out;
}

}  // namespace

std::vector<std::string> limitscomments(const Limits &l)
{
    // The lines carry no mark of their own, since each form adds its own. What they say of the
    // calculation, such as the 40 s or the rounding, is wording only: the limits arrive computed,
    // so a change there needs its sentence changed here.
    std::vector<std::string> lines;
    lines.push_back("speedgauge-fleet limits from " + joined(l.files, ", "));
    lines.push_back("measured: each node's median user CPU time of speedgauge's benchmark "
                    "solve, by speedgauge-report");
    lines.push_back("when: " + (l.date ? *l.date + " (the calibration file last written)"
                                       : std::string("unknown (read from standard input)")));
    lines.push_back("build: " + l.buildid.value_or("unknown"));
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
    // The figure is the divisor, so a faster node gets the larger factor: with 2000 ms as the
    // base, 1000 ms gives 2 and 4000 ms gives 0.5.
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
    std::string name;
    // A _ is added only after a letter or digit, so none leads and none is doubled, and the loop
    // below removes one at the end: "Model X (2.5 GHz)" gives "Model_X_2_5_GHz". Different groups
    // may give one name, which lsf settles.
    for (const char c : group) {
        if (alnum(c))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    if (name.size() > LSF_NAME_LENGTH)
        name.resize(LSF_NAME_LENGTH);
    return name.empty() ? "model" : name;
}

std::string formatlimits(const Limits &l, LimitsFormat f)
{
    switch (f) {
    case LimitsFormat::json:
        return json(l);
    case LimitsFormat::csv:
        return csv(l);
    case LimitsFormat::markdown:
        return markdown(l);
    case LimitsFormat::lsf:
        return lsf(l);
    case LimitsFormat::pbs:
        return pbs(l);
    case LimitsFormat::condor:
        return condor(l);
    case LimitsFormat::text:
        break;
    }
    // Text is returned after the switch, so a value that matches no case still gives a result.
    return text(l);
}

}  // namespace speedgauge::fleet

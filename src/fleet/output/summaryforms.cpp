/*
 * Turns one finished Summary into text, Markdown, CSV, JSON or an HTML page, and format picks
 * which by its Format argument. Text, Markdown and HTML share two builders: tablecells gives the
 * table's rows and fleetlines the sentences below it, both with outside text unescaped. Text and
 * Markdown escape what they take from these as they write it out, while HTML hands it to
 * html::page. CSV and JSON read the Summary directly. The Summary is only read, and several places
 * count on it being consistent: a slow or disagreeing row has its percentage above the model, and
 * a summary with other-build nodes has a first build to compare them with.
 */
#include "fleet/output/summaryforms.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "common/utctime.hpp"
#include "fleet/output/html.hpp"

namespace speedgauge::fleet {

namespace {

using display::visible;

const char *UNKNOWN = "unknown";

// The cells and lines below hold the text from outside as it came; each form
// shows it by its own rule as it writes them out.
// ownthreshold says, for a model whose spread sets its threshold above the
// --slow-percent, where its nodes are slow; "" for the others.
std::string ownthreshold(const Model &m, double slowpercent)
{
    // The first test also guards the dereference of spreadpercent below. A threshold equal to the
    // --slow-percent counts as the common one and gets no text.
    if (!m.spreadpercent || m.slowabovepercent <= slowpercent)
        return "";
    // With a threshold of 7.5, a multiple of 3 and the model's own spread of 2.5, this gives ",
    // slow above +7.5 % (3.00 x its spread 2.50 %)".
    return ", slow above +" + speedgauge::fixed(m.slowabovepercent, 1) + " % (" +
           speedgauge::fixed(m.multiple, 2) + " x " + (m.ownspread ? "its" : "the fleet's") +
           " spread " + speedgauge::fixed(*m.spreadpercent, 2) + " %)";
}

// For reading only: a missing model and one really called "unknown" look the same here. JSON
// writes null and CSV an empty field for a missing one instead.
std::string model(const std::optional<std::string> &m)
{
    return m ? *m : UNKNOWN;
}

// copiestext names a number of copies: "2 copies", or "no copies" for a
// report that ran the work itself.
std::string copiestext(const std::optional<std::int64_t> &copies)
{
    // Absent and zero differ: an absent count gives "no copies", a stored 0 would give "0 copies".
    if (!copies)
        return "no copies";
    return std::to_string(*copies) + (*copies == 1 ? " copy" : " copies");
}

std::string spreadtext(const Row &row)
{
    return row.spreadpercent ? speedgauge::fixed(*row.spreadpercent, 1) + " %" : "-";
}

// Commas join the warnings here, while the CSV form joins them with spaces inside its one field.
std::string warningstext(const Row &row)
{
    return row.warnings.empty() ? "-" : joined(row.warnings, ",");
}

std::string buildname(const Build &b)
{
    return b.buildid ? "build " + *b.buildid : std::string("unknown build");
}

// buildsline names each build with its count, and the nodes of every build
// but the fleet's, the first.
std::string buildsline(const Summary &s)
{
    std::string line = "builds: ";
    for (std::size_t i = 0; i < s.builds.size(); i++) {
        const Build &b = s.builds[i];
        // Two builds give, for example, "builds: a1 on 5 nodes; b2 on 1 node (n7)".
        line += (i == 0 ? "" : "; ") + (b.buildid ? *b.buildid : UNKNOWN) + " on " +
                std::to_string(b.nodes) + (b.nodes == 1 ? " node" : " nodes");
        // Index 0 stands for the fleet's build, so this relies on the order of s.builds; in
        // another order the wrong build would go without its node names.
        if (i > 0)
            line += " (" + joined(b.names, ", ") + ")";
    }
    return line;
}

// The lines after the table, shared by text and Markdown; bullet is put
// before each.
std::vector<std::string> fleetlines(const Summary &s)
{
    // Two things here bind formathtml. The "nodes: " line comes first and is added
    // unconditionally, so the list is never empty and its front can be split off. And warning()
    // recognises lines by how they begin, so changing the opening words of a line here means
    // changing them there too.
    std::vector<std::string> lines;
    // The failures are counted by failedcount, not by the length of s.failed. The last part
    // appears only when nodes are missing a calibration, as in "nodes: 12 reported, 1 failed, 2
    // not calibrated".
    lines.push_back("nodes: " + std::to_string(s.rows.size()) + " reported, " +
                    std::to_string(s.failedcount) + " failed" +
                    (s.notcalibrated.empty()
                         ? ""
                         : ", " + std::to_string(s.notcalibrated.size()) + " not calibrated"));
    for (const Absent &a : s.notcalibrated)
        lines.push_back("not calibrated: " + a.node + " " + a.state +
                        (a.reason.empty() ? "" : " (" + a.reason + ")"));
    if (s.fleet) {
        const Fleet &f = *s.fleet;
        lines.push_back("allowance: fastest " + std::to_string(f.fastestseconds) + " s, median " +
                        std::to_string(f.medianseconds) + " s, slowest " +
                        std::to_string(f.slowestseconds) + " s, slowest/fastest " +
                        (f.ratio ? speedgauge::fixed(*f.ratio, 2) : std::string("-")));
    }
    // Remembers whether a model line named its own threshold, so that the slow line, built after
    // this loop, can refer to it. The loop must therefore run first.
    bool own = false;
    for (const Model &m : s.models) {
        const std::string threshold = ownthreshold(m, s.slowpercent);
        own = own || !threshold.empty();
        lines.push_back("cpu model " + model(m.cpumodel) +
                        (s.copiesdiffer ? ", " + copiestext(m.copies) : "") + ": " +
                        std::to_string(m.nodes) + (m.nodes == 1 ? " node" : " nodes") +
                        ", median " + std::to_string(m.medianms) + " ms" + threshold);
    }
    if (s.copiesdiffer)
        lines.push_back("copies differ: each node is judged among the nodes of its CPU model that "
                        "ran as many copies");
    // The text ends in "): ", and that final space matters: the loop that appends the nodes reads
    // it as the sign that none has been added yet.
    std::string slow = "slow nodes (median more than " + speedgauge::fixed(s.slowpercent, 1) +
                       " % above that of their CPU model" +
                       (own ? ", or than the threshold its line names" : "") + "): ";
    if (s.slow.empty())
        slow += "none";
    // Each entry ends in ")", so a trailing space means this is the first one and needs no comma.
    // The percentage is dereferenced unchecked, so a row may be marked slow only when
    // abovemodelpercent is set. The flags must also agree with s.slow, which decides about "none"
    // above.
    for (const Row &row : s.rows)
        if (row.slow)
            slow += (slow.back() == ' ' ? "" : ", ") + row.node + " (" +
                    signedchange(*row.abovemodelpercent) + ")";
    // With no rows, nobody was judged, so the line is dropped rather than claiming that no node is
    // slow.
    if (!s.rows.empty())
        lines.push_back(slow);
    // As with slow rows, abovemodelpercent must be set on a row marked disagree. A missing figure
    // for the fast run is shown as a change of 0.
    for (const Row &row : s.rows)
        if (row.disagree)
            lines.push_back("runs disagree: " + row.node + ": its median lies " +
                            signedchange(*row.abovemodelpercent) +
                            " above its CPU model's, its fast run " +
                            signedchange(row.fastabovepercent.value_or(0.0)) +
                            ": a stray slow run or two, not a slow node; calibrate it again "
                            "with more runs");
    // s.notjudged holds only names, so the rows are searched for them; this gives the CPU model
    // for the sentence and keeps the lines in the table's order.
    for (const Row &row : s.rows)
        if (std::find(s.notjudged.begin(), s.notjudged.end(), row.node) != s.notjudged.end())
            lines.push_back("not judged: " + row.node + " is the only node of CPU model " +
                            model(row.cpumodel) + ": nothing to judge it against");
    if (!s.rows.empty())
        lines.push_back("measured: " + measuredtext(s.measured));
    if (!s.builds.empty())
        lines.push_back(buildsline(s));
    // Reads s.builds.front() as the fleet's build, so s.builds must not be empty when s.otherbuild
    // has nodes. The wording follows the number of those nodes, "it" for one and "them" for more.
    if (!s.otherbuild.empty())
        lines.push_back("other builds: " + joined(s.otherbuild, ", ") +
                        " ran another build than the " + std::to_string(s.builds.front().nodes) +
                        " of " + buildname(s.builds.front()) + ": another binary measured " +
                        (s.otherbuild.size() == 1 ? "it" : "them") + ", and " +
                        (s.otherbuild.size() == 1 ? "its allowance does" : "their allowances do") +
                        " not compare with the others'");
    for (const Duplicate &d : s.duplicates)
        lines.push_back("duplicate: " + d.node + " gave " + std::to_string(d.lines) +
                        " lines; the last counts, at " + describe(d.counted));
    for (const SameMachine &m : s.samemachines)
        lines.push_back("same machine: " + joined(m.nodes, ", ") + " are one machine (machine id " +
                        m.machineid + "): their runs shared it, and it counts as " +
                        std::to_string(m.nodes.size()) + " nodes");
    // Shown only when there are rows and the benchmark flag is off. An empty list of openings is
    // then named as unknown.
    if (!s.rows.empty() && !s.benchmark)
        lines.push_back("opening " + (s.openings.empty() ? UNKNOWN : joined(s.openings, ", ")) +
                        ": not the benchmark for every node; these allowances are not the "
                        "calibration");
    if (s.openings.size() > 1)
        lines.push_back("openings differ: the figures of different openings cannot be compared");
    return lines;
}

}  // namespace

namespace {

// Each row gets six cells in the order of COLUMNS, which the header written out in formatmarkdown
// repeats. A column added or moved must change in all three places. The caller has to escape the
// cells.
std::vector<std::vector<std::string>> tablecells(const Summary &s)
{
    std::vector<std::vector<std::string>> cells;
    for (const Row &row : s.rows)
        cells.push_back({row.node, model(row.cpumodel), std::to_string(row.medianms),
                         spreadtext(row), std::to_string(row.allowanceseconds), warningstext(row)});
    return cells;
}

// The flag is true for the columns of figures, the same ones that formatmarkdown aligns right.
const std::vector<Column> COLUMNS = {{"node", false},  {"cpu model", false},  {"median ms", true},
                                     {"spread", true}, {"allowance s", true}, {"warnings", false}};

}  // namespace

namespace {

// An absent value becomes null, so the key stays in the object and a reader can tell "not known"
// from 0. Both arms are made JSON values because a double and nullptr have no common type.
nlohmann::ordered_json optionalnumber(const std::optional<double> &v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Null for an absent string keeps it apart from one that is present but empty.
nlohmann::ordered_json optionalstring(const std::optional<std::string> &v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string formattext(const Summary &s)
{
    std::string out;
    if (!s.rows.empty()) {
        // The cells are made visible before the table is laid out, so texttable works on the text
        // that will be printed, and a line break inside a name cannot split a row.
        auto cells = tablecells(s);
        for (auto &row : cells)
            for (auto &cell : row)
                cell = visible(cell);
        out += texttable(COLUMNS, cells);
    }
    for (const Failed &f : s.failed)
        out += "failed: " + visible(failedtext(f)) + "\n";
    out += "\n";
    // Each line is made visible before its "\n" is added; the other way round, the line's own
    // ending would be escaped too.
    for (const std::string &line : fleetlines(s))
        out += visible(line) + "\n";
    return out;
}

std::string formatmarkdown(const Summary &s)
{
    std::string out;
    if (!s.rows.empty()) {
        // This header and the alignment row below are written by hand and must match the cells of
        // tablecells in number and order.
        out += "| node | cpu model | median ms | spread | allowance s | warnings |\n";
        out += "| --- | --- | ---: | ---: | ---: | --- |\n";
        for (const auto &row : tablecells(s)) {
            out += "|";
            for (const auto &cell : row)
                out += " " + display::markdowncell(cell) + " |";
            out += "\n";
        }
        // The empty line ends the table, so that the list items after it are not taken for more
        // rows.
        out += "\n";
    }
    for (const Failed &f : s.failed)
        out += "- failed: " + display::markdowncell(failedtext(f)) + "\n";
    for (const std::string &line : fleetlines(s))
        out += "- " + display::markdowncell(line) + "\n";
    return out;
}

std::string formatcsv(const Summary &s)
{
    // Ten columns. The rows for failed and uncalibrated nodes further down fill the unused ones
    // with bare commas, so a new column means recounting those commas.
    std::string out = "node,cpu_model,median_ms,spread_percent,allowance_seconds,warnings,status,"
                      "reason,build_id,measured_at\n";
    // A row has one status though several flags may be set, and the first that holds wins: other
    // build, then slow, then runs disagree. A slow node of another build is thus "other_build".
    for (const Row &row : s.rows) {
        // Another build's allowance does not compare, slow or not.
        const std::string status = row.otherbuild ? "other_build"
                                   : row.slow     ? "slow"
                                   : row.disagree ? "runs_disagree"
                                                  : "ok";
        // Only a node of another build gets a reason here, and that needs s.builds to have a first
        // entry.
        const std::string reason =
            row.otherbuild
                ? "another build than the " + std::to_string(s.builds.front().nodes) + " of " +
                      buildname(s.builds.front()) + ": its allowance does not compare"
                : "";
        // Absent values become empty fields, not the "-" or "unknown" of the table.
        out += csvfield(row.node) + "," + (row.cpumodel ? csvfield(*row.cpumodel) : "") + "," +
               std::to_string(row.medianms) + "," +
               (row.spreadpercent ? speedgauge::fixed(*row.spreadpercent, 1) : "") + "," +
               std::to_string(row.allowanceseconds) + "," + csvfield(joined(row.warnings, " ")) +
               "," + status + "," + csvfield(reason) + "," +
               (row.buildid ? csvfield(*row.buildid) : "") + "," +
               (row.measured ? isoutc(*row.measured) : "") + "\n";
    }
    // Six commas after the node leave columns two to six empty and put "failed" in the seventh,
    // status. The reason is the eighth, and the last two commas leave build_id and measured_at
    // empty.
    for (const Failed &f : s.failed)
        out += csvfield(f.node) + ",,,,,,failed," + csvfield(describe(f.source) + ": " + f.reason) +
               ",,\n";
    for (const Absent &a : s.notcalibrated)
        out += csvfield(a.node) + ",,,,,,not calibrated," +
               csvfield(a.state + (a.reason.empty() ? "" : ": " + a.reason)) + ",,\n";
    return out;
}

std::string formatjson(const Summary &s)
{
    // Ordered, so that the keys come in the order documented.
    using json = nlohmann::ordered_json;
    // The library reads a braced list as an object when each element is a pair that starts with a
    // string, which is how the entries below are built. Without a row this stays an empty array,
    // not null.
    json nodes = json::array();
    for (const Row &row : s.rows)
        nodes.push_back({{"node", row.node},
                         {"cpu_model", optionalstring(row.cpumodel)},
                         {"median_ms", row.medianms},
                         {"spread_percent", optionalnumber(row.spreadpercent)},
                         {"allowance_seconds", row.allowanceseconds},
                         {"standard_work", row.standardwork ? json(*row.standardwork) : json()},
                         {"warnings", row.warnings},
                         {"above_model_percent", optionalnumber(row.abovemodelpercent)},
                         {"slow", row.slow},
                         {"fast_ms", row.fastms},
                         {"fast_above_model_percent", optionalnumber(row.fastabovepercent)},
                         {"noise_percent", optionalnumber(row.noisepercent)},
                         {"runs_disagree", row.disagree},
                         {"source", describe(row.source)},
                         {"build_id", optionalstring(row.buildid)},
                         {"other_build", row.otherbuild},
                         {"measured_at", row.measured ? json(isoutc(*row.measured)) : json()}});
    // A failure that names no node gets null as its node; "where" still tells which input it came
    // from.
    json failed = json::array();
    for (const Failed &f : s.failed)
        failed.push_back({{"node", f.node.empty() ? json() : json(f.node)},
                          {"where", describe(f.source)},
                          {"reason", f.reason}});
    json absent = json::array();
    for (const Absent &a : s.notcalibrated)
        absent.push_back({{"node", a.node}, {"state", a.state}, {"reason", a.reason}});
    json duplicates = json::array();
    for (const Duplicate &d : s.duplicates)
        duplicates.push_back(
            {{"node", d.node}, {"lines", d.lines}, {"counted", describe(d.counted)}});
    json same = json::array();
    for (const SameMachine &m : s.samemachines)
        same.push_back({{"machine_id", m.machineid}, {"nodes", m.nodes}});
    // spread_of and multiple explain the spread, so both are null when spread_percent is;
    // threshold_percent is given either way.
    json models = json::array();
    for (const Model &m : s.models)
        models.push_back({{"cpu_model", optionalstring(m.cpumodel)},
                          {"copies", m.copies ? json(*m.copies) : json()},
                          {"nodes", m.nodes},
                          {"median_ms", m.medianms},
                          {"spread_percent", optionalnumber(m.spreadpercent)},
                          {"spread_of", !m.spreadpercent ? json()
                                        : m.ownspread    ? json("model")
                                                         : json("fleet")},
                          {"multiple", m.spreadpercent ? json(m.multiple) : json()},
                          {"threshold_percent", m.slowabovepercent}});
    json builds = json::array();
    for (const Build &b : s.builds)
        builds.push_back(
            {{"build_id", optionalstring(b.buildid)}, {"nodes", b.nodes}, {"names", b.names}});
    // Stays null when the summary has no fleet figures, so the "fleet" key is present in both
    // cases.
    json fleet = nullptr;
    if (s.fleet)
        fleet = {{"fastest_allowance_seconds", s.fleet->fastestseconds},
                 {"median_allowance_seconds", s.fleet->medianseconds},
                 {"slowest_allowance_seconds", s.fleet->slowestseconds},
                 {"slowest_fastest_ratio", optionalnumber(s.fleet->ratio)}};
    json out = {{"summary_version", SUMMARY_VERSION},
                {"reported", s.rows.size()},
                {"failed_count", s.failedcount},
                {"slow_percent", s.slowpercent},
                {"fleet_spread_percent", optionalnumber(s.fleetspreadpercent)},
                {"nodes", nodes},
                {"failed", failed},
                {"fleet", fleet},
                {"cpu_models", models},
                {"slow_nodes", s.slow},
                {"runs_disagree", s.disagree},
                {"not_judged", s.notjudged},
                {"duplicates", duplicates},
                {"same_machines", same},
                {"openings", s.openings},
                {"benchmark", s.benchmark},
                {"builds", builds},
                {"other_build_nodes", s.otherbuild},
                {"not_calibrated", absent},
                {"measured_first", optionalstring(measuredspan(s.measured).first)},
                {"measured_last", optionalstring(measuredspan(s.measured).second)},
                {"undated_nodes", s.measured.undated}};
    // The -1 puts the whole object on one line, and false leaves non-ASCII characters as UTF-8.
    // With replace, bytes that are not valid UTF-8 become the replacement character; the library's
    // default would throw, and one odd node name would cost the whole output.
    return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// verdictof is a row's verdict as a word, and the class the page marks it
// with.
std::pair<std::string, std::string> verdictof(const Row &row)
{
    // The order decides when several flags are set and is the same as for the CSV status: other
    // build before slow before runs disagree.
    if (row.otherbuild)
        return {"other build", "other"};
    if (row.slow)
        return {"slow", "slow"};
    if (row.disagree)
        return {"runs disagree", "disagree"};
    // "ok" needs both a comparison and a known CPU model. A row lacking either falls through to
    // "not judged".
    if (row.abovemodelpercent && row.cpumodel)
        return {"ok", ""};
    return {"not judged", ""};
}

// WARNINGS are the closing lines that say what went wrong, which a page
// shows first.
bool warning(const std::string &line, const Summary &s)
{
    // rfind from position 0 tests whether the line begins with the words. "opening " with its
    // space does not match "openings differ", so both are listed.
    for (const char *start : {"not calibrated: ", "runs disagree: ", "other builds: ",
                              "duplicate: ", "same machine: ", "opening ", "openings differ"})
        if (line.rfind(start, 0) == 0)
            return true;
    // The slow line is there whenever a node reported, even if it ends in "none", so it is a
    // warning only when s.slow has entries.
    return line.rfind("slow nodes ", 0) == 0 && !s.slow.empty();
}

html::Picture summarypicture(const Summary &s)
{
    html::Picture p;
    p.title = "Each node's median against its CPU model's";
    p.axis = "above the median of its CPU model and copies, %";
    p.description = "One strip a CPU model, each dot a node at how far its median lies above its "
                    "model's; the grey line is the model's median, the dashed red one the slow "
                    "threshold; the slow nodes are red and named. Nodes of an unknown model are "
                    "not drawn.";
    for (const Model &m : s.models) {
        // Matches the description above: nodes of an unknown model get no strip, though the table
        // still lists them.
        if (!m.cpumodel)
            continue;
        html::Strip strip;
        strip.name = *m.cpumodel;
        strip.note = std::to_string(m.nodes) + (m.nodes == 1 ? " node" : " nodes") +
                     (s.copiesdiffer ? ", " + copiestext(m.copies) : "");
        // The scale is percent above the model's median, so the median itself lies at 0. The true
        // flag sets the slow threshold apart from it.
        strip.marks = {{0, "the model's median, " + std::to_string(m.medianms) + " ms", false},
                       {m.slowabovepercent,
                        "slow above +" + speedgauge::fixed(m.slowabovepercent, 1) + " %", true}};
        // A strip stands for a model together with its number of copies, so both must match; two
        // absent counts compare equal. Rows without a percentage have no place on the axis and are
        // left out. The last value of a dot marks it for a slow, disagreeing or other-build node.
        for (const Row &row : s.rows)
            if (row.cpumodel == m.cpumodel && row.copies == m.copies && row.abovemodelpercent)
                strip.dots.push_back(
                    {row.node, *row.abovemodelpercent, row.slow || row.disagree || row.otherbuild});
        p.strips.push_back(std::move(strip));
    }
    return p;
}

}  // namespace

std::string formathtml(const Summary &s)
{
    html::Page p;
    p.title = "speedgauge calibration";
    p.head = {"measured: each node's median user CPU time of speedgauge's benchmark solve, by "
              "speedgauge-report",
              "when: " + (s.rows.empty() ? std::string("unknown") : measuredtext(s.measured)),
              "build: " + (s.builds.empty() || !s.builds.front().buildid
                               ? std::string(UNKNOWN)
                               : *s.builds.front().buildid)};
    // Kept in one variable because it is used three times: its first line goes into the head, the
    // lines that warning() picks go to the warnings, and all but the first go to the figures. A
    // warning line thus appears twice on the page.
    const auto lines = fleetlines(s);
    p.head.push_back(lines.front());
    for (const Failed &f : s.failed)
        p.warnings.push_back("failed: " + failedtext(f));
    for (const std::string &line : lines)
        if (warning(line, s))
            p.warnings.push_back(line);
    if (!s.rows.empty())
        p.picture = summarypicture(s);
    // A copy, so the verdict column added next does not reach the COLUMNS that formattext uses.
    p.columns = COLUMNS;
    p.columns.push_back({"verdict", false});
    p.rows = tablecells(s);
    // tablecells keeps the order of s.rows, so index i means the same node in both. Each pass adds
    // the seventh cell, the verdict, and one class to rowverdicts, which keeps the two lists
    // equally long.
    for (std::size_t i = 0; i < s.rows.size(); i++) {
        const auto [word, cls] = verdictof(s.rows[i]);
        p.rows[i].push_back(word);
        p.rowverdicts.push_back(cls);
    }
    // begin() + 1 is valid because fleetlines returns at least its "nodes: " line.
    p.figures.assign(lines.begin() + 1, lines.end());
    return html::page(p);
}

std::string format(const Summary &s, Format f)
{
    switch (f) {
    case Format::text:
        return formattext(s);
    case Format::json:
        return formatjson(s);
    case Format::csv:
        return formatcsv(s);
    case Format::markdown:
        return formatmarkdown(s);
    case Format::html:
        return formathtml(s);
    }
    // Reached only by a value that is none of the cases above, such as an integer cast to Format;
    // it then gets the text form.
    return formattext(s);
}

}  // namespace speedgauge::fleet

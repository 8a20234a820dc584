/*
 * Turns a finished Comparison into text, Markdown, CSV, JSON or HTML; the verdicts, thresholds and
 * spreads come in ready-made and are only worded here. Text and Markdown are built from the same
 * two pieces, the table cells and the lines below the table, and HTML takes both as well, sorting
 * the lines by the words they start with. CSV and JSON go back to the fields, borrowing some of
 * the sentences. Strings stay raw until the last step, where each form applies its own escaping,
 * so a helper must not escape early. Nothing is kept between calls.
 */
#include "fleet/output/compareforms.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/display.hpp"
#include "common/numbers.hpp"
#include "fleet/output/html.hpp"

namespace speedgauge::fleet {

namespace {

// An absent model reads "unknown" in the table, the lines and the picture. JSON writes null and
// CSV an empty field instead, so a program can tell an absent model from one that bears that name.
std::string modelname(const std::optional<std::string> &m)
{
    return m ? *m : "unknown";
}

// The word for programs, used by JSON and CSV, hence the underscore in "cannot_tell". The table
// spells the same verdict "cannot tell".
const char *verdictword(Verdict v)
{
    // There is no default branch, so a compiler can warn when an enumerator is added. The return
    // after the switch only serves a value outside the enumeration.
    switch (v) {
    case Verdict::changed:
        return "changed";
    case Verdict::cannottell:
        return "cannot_tell";
    case Verdict::same:
        return "same";
    }
    return "same";
}

// Completes the phrase "+4.0 % beyond ..." in the changed and cannot-tell lines. When the fleet
// stood in for the node's own CPU model, the reason is given too, since the figure then compares
// unlike machines.
std::string beyondwhat(const Compared &n)
{
    switch (n.commonof) {
    case Against::model:
        break;
    case Against::fleetfewnodes:
        return "beyond the fleet (too few nodes of its CPU model)";
    case Against::fleetunknown:
        return "beyond the fleet (CPU model unknown)";
    }
    return "beyond its model";
}

// Only exactly 1 takes the singular: "1 node", but "0 nodes" and "12 nodes".
std::string nodes(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " node" : " nodes");
}

const char *basisword(Basis b)
{
    switch (b) {
    case Basis::median:
        return "median";
    case Basis::shortest:
        return "shortest";
    case Basis::secondshortest:
        return "second_shortest";
    }
    return "median";
}

// basistext names what a verdict rests on: "shortest runs 35489 to 35867 ms".
std::string basistext(const Compared &n)
{
    // One label can be used only if both sides were estimated the same way. With shortest on one
    // side and median on the other, the text falls back to the neutral "estimates"; the median put
    // into b is then never read, because the first test below already decides.
    const Basis b =
        n.oldestimate.basis == n.newestimate.basis ? n.oldestimate.basis : Basis::median;
    const char *what = n.oldestimate.basis != n.newestimate.basis ? "estimates"
                       : b == Basis::median                       ? "single runs"
                       : b == Basis::shortest                     ? "shortest runs"
                                                                  : "second shortest runs";
    return std::string(what) + " " + std::to_string(n.oldestimate.ms) + " to " +
           std::to_string(n.newestimate.ms) + " ms";
}

std::string percent(double value, int decimals = 1)
{
    return fixed(value, decimals) + " %";
}

// The cells of the table, as raw text; each form shows them its own way.
std::vector<std::vector<std::string>> tablecells(const Comparison &c)
{
    std::vector<std::vector<std::string>> cells;
    cells.reserve(c.nodes.size());
    for (const Compared &n : c.nodes)
        cells.push_back(
            {n.node, modelname(n.cpumodel), std::to_string(n.oldms), std::to_string(n.newms),
             signedchange(n.medianchangepercent),
             std::to_string(n.oldestimate.ms) + " to " + std::to_string(n.newestimate.ms),
             signedchange(n.changepercent), signedchange(n.commonpercent),
             signedchange(n.beyondpercent), percent(n.thresholdpercent),
             n.verdict == Verdict::changed      ? "changed"
             : n.verdict == Verdict::cannottell ? "cannot tell"
                                                : "-"});
    return cells;
}

// The flag is true for the columns of figures and false for node, cpu model and verdict. The
// Markdown header repeats these names and right-aligns the same eight columns, so a column added
// here has to be added there and in tablecells.
const std::vector<Column> COLUMNS = {
    {"node", false},         {"cpu model", false},     {"old ms", true},  {"new ms", true},
    {"median change", true}, {"fast runs ms", true},   {"change", true},  {"common", true},
    {"beyond", true},        {"node threshold", true}, {"verdict", false}};

// spreadtext is how the model's threshold came: from P alone, or from the
// resolution, the multiple times its spread or the fleet's.
std::string thresholdtext(const ModelChange &m)
{
    std::string out = "threshold " + percent(m.thresholdpercent);
    // Without a resolution there is no noise figure to explain, so the text stops at the
    // threshold. With one, the spread is dereferenced unchecked: whoever fills a ModelChange must
    // set spreadpercent whenever resolutionpercent is set.
    if (!m.resolutionpercent)
        return out + " (too few compared nodes to measure the noise)";
    // The parts are printed as they were given, not multiplied here. A resolution of 2.0 with
    // multiple 2.5 and the model's own spread of 0.8 reads "resolution 2.0 %: 2.50 x its spread
    // 0.80 %". The spread gets two decimals because it is the smallest of these figures whenever
    // the multiple exceeds 1.
    return out + " (resolution " + percent(*m.resolutionpercent) + ": " + fixed(m.multiple, 2) +
           " x " + (m.ownspread ? "its" : "the fleet's") + " spread " +
           percent(*m.spreadpercent, 2) + ")";
}

std::string modelline(const ModelChange &m)
{
    std::string line = "cpu model " + modelname(m.cpumodel) + ": " +
                       nodes(static_cast<std::size_t>(m.nodes)) + " in both, ";
    // The wording says whose common change the figure is: the model's own, or the fleet's where
    // the model could not supply one. Too few nodes needs its reason spelled out; for an unknown
    // model the line already begins "cpu model unknown" when the name is absent.
    switch (m.against) {
    case Against::model:
        line += "common change " + signedchange(m.commonpercent);
        break;
    case Against::fleetfewnodes:
        line += "compared with the fleet's common change " + signedchange(m.commonpercent) +
                " (fewer than " + std::to_string(MIN_MODEL_NODES) +
                " nodes: their median would be their own)";
        break;
    case Against::fleetunknown:
        line += "compared with the fleet's common change " + signedchange(m.commonpercent);
        break;
    }
    return line + ", " + thresholdtext(m);
}

// The total is not stored but summed from the two sides: 6 beyond and 5 others reads "6 of its 11
// nodes". The line warns that the common change may have been set by the nodes that changed, in
// which case the ones lying apart are those that stayed put.
std::string splitline(const Split &s)
{
    return "warning: cpu model " + modelname(s.cpumodel) + ": " + std::to_string(s.beyond) +
           " of its " + std::to_string(s.beyond + s.others) + " nodes lie more than " +
           percent(s.thresholdpercent) + (s.above ? " above" : " below") + " its common change " +
           signedchange(s.commonpercent) + ", " + std::to_string(s.others) +
           " do not: the common change may be that of nodes that " + "changed, and the " +
           std::to_string(s.beyond) + " the ones that did not";
}

// runstext is the range of a side's runs, or its median where it has none.
std::string runstext(const std::optional<Interval> &range, std::int64_t medianms)
{
    if (!range)
        return std::to_string(medianms) + " ms";
    return std::to_string(range->first) + " to " + std::to_string(range->second) + " ms";
}

// runstext of both sides: "runs 35489 to 36138 ms before, 35867 to 40131 ms now".
std::string bothruns(const Compared &n)
{
    return "runs " + runstext(n.oldruns, n.oldms) + " before, " + runstext(n.newruns, n.newms) +
           " now";
}

// Written only for nodes whose verdict is changed. The advice follows the sign of beyondpercent,
// not of changepercent: a node that went from +1 % to a model's common +5 % is 4 below it and so
// counts as faster, although its own time rose.
std::string changedline(const Compared &n)
{
    return "changed: " + n.node + " " + signedchange(n.changepercent) + ", " +
           signedchange(n.beyondpercent) + " " + beyondwhat(n) + " on its " + basistext(n) +
           " (its threshold " + percent(n.thresholdpercent) + "; median " +
           signedchange(n.medianchangepercent) + "; " + bothruns(n) + "): " +
           (n.beyondpercent > 0 ? "slower than its model: check or recalibrate it"
                                : "faster than its model: its old calibration was probably "
                                  "disturbed; recalibrate it");
}

std::string groupline(const Group &g)
{
    std::string names;
    // The separator goes before every name but the first, so the list has no trailing comma. An
    // empty name at the front would also leave it out.
    for (const std::string &n : g.nodes)
        names += (names.empty() ? "" : ", ") + n;
    return "together: cpu model " + modelname(g.cpumodel) + ": " + nodes(g.nodes.size()) +
           " changed " + (g.above ? "slower" : "faster") + " than their model, by " +
           signedchange(g.medianbeyondpercent) +
           " beyond it at the median (one rack, one update?): " + names;
}

std::string cannottellline(const Compared &n)
{
    std::string out = "cannot tell: " + n.node + " " + signedchange(n.changepercent) + ", " +
                      signedchange(n.beyondpercent) + " " + beyondwhat(n) + " on its " +
                      basistext(n) + " (" + bothruns(n) + "): ";
    // Two reasons have advice of their own and return at once. The other two break out to the text
    // on scattering runs, so a cannot-tell node with reason none is described as noisy.
    switch (n.unsure) {
    case Unsure::onerun:
        return out + "one run a calibration cannot tell a stray slow run from a change; " +
               "calibrate it again with 3 runs or more";
    case Unsure::fewnodes:
        return out + "fewer than " + std::to_string(MIN_FLEET_SPREAD_NODES) +
               " compared nodes cannot show how far a healthy node moves; compare " +
               std::to_string(MIN_FLEET_SPREAD_NODES) + " nodes or more";
    case Unsure::noisy:
    case Unsure::none:
        break;
    }
    // A missing noise figure is printed as 0.0 % rather than dereferenced, which keeps this branch
    // usable for a node whose noise was not measured.
    out += "its runs scatter (noise " + percent(n.noisepercent.value_or(0.0)) +
           " a run), so it would take a change beyond " + percent(n.thresholdpercent) + "; ";
    // settlingruns holds a value when some number of runs would decide the matter. Empty means
    // that no count is offered, and the advice turns from repeating the calibration to finding the
    // disturbance.
    if (n.settlingruns)
        return out + "calibrate it with " + std::to_string(*n.settlingruns) + " runs to settle it";
    return out + "more runs will not settle it: find what disturbs it";
}

// joined is a and b joined by "; ", either left out when empty.
std::string joined(const std::string &a, const std::string &b)
{
    // With both empty the result is empty too, so a CSV reason never holds a lone "; ".
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// renamedtext: "renamed from OLD", or "" for a node of one name.
std::string renamedtext(const std::optional<std::string> &oldnode)
{
    return oldnode ? "renamed from " + *oldnode : std::string();
}

// The nodes renamed, compared or not, as (old name, new name).
std::vector<std::pair<std::string, std::string>> renames(const Comparison &c)
{
    // Compared nodes come first, then those not compared. The size of this list gives the
    // "renamed" count in the first line, and the same list is walked again for the "renamed:"
    // lines, so the two agree.
    std::vector<std::pair<std::string, std::string>> out;
    for (const Compared &n : c.nodes)
        if (n.oldnode)
            out.emplace_back(*n.oldnode, n.node);
    for (const NotCompared &n : c.notcompared)
        if (n.oldnode)
            out.emplace_back(*n.oldnode, n.node);
    return out;
}

std::string share(std::size_t part, std::size_t whole)
{
    // An empty whole gives "-" instead of a division by zero. The conversion to double comes
    // before the division, as integers would drop the fraction: 3 of 24 gives 12.5 %.
    return whole == 0 ? std::string("-")
                      : percent(100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The lines after the table, as raw text, shared by text and Markdown.
std::vector<std::string> lines(const Comparison &c)
{
    std::vector<std::string> out;
    const auto renamed = renames(c);
    // A node in both files counts as compared or not compared, and each share is taken of its own
    // file: OLD is both plus gone, NEW is both plus added. With 18 compared, 2 not compared and 5
    // gone, OLD holds 25 nodes and 20.0 % are gone. Failed entries are listed but enter neither
    // total.
    out.push_back("nodes: " + std::to_string(c.nodes.size() + c.notcompared.size()) + " in both (" +
                  std::to_string(c.nodes.size()) + " compared, " +
                  std::to_string(c.notcompared.size()) + " not compared" +
                  (renamed.empty() ? "" : ", " + std::to_string(renamed.size()) + " renamed") +
                  "), " + std::to_string(c.gone.size()) + " gone (" +
                  share(c.gone.size(), c.nodes.size() + c.notcompared.size() + c.gone.size()) +
                  " of OLD), " + std::to_string(c.added.size()) + " new (" +
                  share(c.added.size(), c.nodes.size() + c.notcompared.size() + c.added.size()) +
                  " of NEW), " + std::to_string(c.failed.size()) + " failed");
    out.push_back("measured: OLD " + measuredtext(c.oldmeasured) + "; NEW " +
                  measuredtext(c.newmeasured));
    // An empty fleetpercent means that nothing could be compared, which is said outright. A spread
    // can still be missing when there is a common change, so it is tested separately.
    if (c.fleetpercent)
        out.push_back("fleet: common change " + signedchange(*c.fleetpercent) + " over " +
                      nodes(c.nodes.size()) + ", spread " +
                      (c.fleetspreadpercent ? percent(*c.fleetspreadpercent, 2)
                                            : std::string("unknown (too few nodes)")));
    else
        out.push_back("fleet: no node is in both with the same CPU model, build, opening and "
                      "copies: nothing was compared");
    for (const ModelChange &m : c.models)
        out.push_back(modelline(m));
    for (const Split &split : c.splits)
        out.push_back(splitline(split));
    // Said only if something was compared, as otherwise "none" would read like a good result. The
    // test looks at the names in c.changed while the loop below goes by verdict, so the caller
    // must keep the two in agreement.
    if (c.changed.empty() && c.fleetpercent)
        out.push_back("changed: none (no node's change is beyond its CPU model's threshold from "
                      "its common change)");
    for (const Compared &n : c.nodes)
        if (n.verdict == Verdict::changed)
            out.push_back(changedline(n));
    for (const Group &g : c.groups)
        out.push_back(groupline(g));
    for (const Compared &n : c.nodes)
        if (n.verdict == Verdict::cannottell)
            out.push_back(cannottellline(n));
    for (const NotCompared &n : c.notcompared)
        out.push_back("not compared: " + n.node + ": " + n.reason);
    for (const auto &[was, now] : renamed) {
        std::string line = "renamed: " + was;
        line += " -> " + now + " (one host name in both, of no other node in one file only)";
        out.push_back(std::move(line));
    }
    for (const Lone &l : c.gone)
        out.push_back("gone: " + l.node + " (in OLD only, at " + describe(l.source) + ")");
    for (const Lone &l : c.added)
        out.push_back("new: " + l.node + " (in NEW only, at " + describe(l.source) + ")");
    for (const Failed &f : c.failed)
        out.push_back("failed: " + failedtext(f));
    for (const Duplicate &d : c.duplicates)
        out.push_back("duplicate: " + d.node + " gave " + std::to_string(d.lines) +
                      " lines; the last counts, at " + describe(d.counted));
    return out;
}

using json = nlohmann::ordered_json;

// Strings that come from the input have to pass through here before they enter a json value:
// dump() throws on bytes that are not valid UTF-8, and one odd node name would cost the whole
// output.
json text(const std::string &raw)
{
    return display::validutf8(raw);
}

json optionaltext(const std::optional<std::string> &raw)
{
    return raw ? text(*raw) : json();
}

// A default-made json is null, so a figure that was not measured keeps its key and cannot be
// mistaken for 0.
json optionalnumber(const std::optional<double> &value)
{
    return value ? json(*value) : json();
}

// Keeps the two fleet cases apart for the CPU models. The per-node "common_of" is coarser and says
// only "model" or "fleet".
const char *againstword(Against a)
{
    switch (a) {
    case Against::model:
        return "model";
    case Against::fleetfewnodes:
        return "fleet_few_nodes";
    case Against::fleetunknown:
        return "fleet_unknown_model";
    }
    return "model";
}

json interval(const std::optional<Interval> &i)
{
    return i ? json::array({i->first, i->second}) : json();
}

json estimatejson(const Estimate &e)
{
    return {{"ms", e.ms},
            {"on", basisword(e.basis)},
            {"runs", e.runs},
            {"noise_percent", optionalnumber(e.noisepercent)}};
}

const char *unsureword(Unsure u)
{
    switch (u) {
    case Unsure::onerun:
        return "one_run";
    case Unsure::fewnodes:
        return "few_nodes";
    case Unsure::noisy:
        return "noisy";
    case Unsure::none:
        break;
    }
    return "";
}

json nodejson(const Compared &n)
{
    // The json type here is the ordered one, so keys are written in the order given, and those
    // added further down follow "verdict".
    json out = {{"node", text(n.node)},
                {"renamed_from", optionaltext(n.oldnode)},
                {"cpu_model", optionaltext(n.cpumodel)},
                {"old_median_ms", n.oldms},
                {"new_median_ms", n.newms},
                {"median_change_percent", n.medianchangepercent},
                {"old_estimate", estimatejson(n.oldestimate)},
                {"new_estimate", estimatejson(n.newestimate)},
                {"change_percent", n.changepercent},
                {"common_change_percent", n.commonpercent},
                {"common_of", n.commonof == Against::model ? "model" : "fleet"},
                {"beyond_percent", n.beyondpercent},
                {"model_threshold_percent", n.modelthresholdpercent},
                {"threshold_percent", n.thresholdpercent},
                {"noise_percent", optionalnumber(n.noisepercent)},
                {"old_noise_ms", interval(n.oldnoise)},
                {"new_noise_ms", interval(n.newnoise)},
                {"verdict", verdictword(n.verdict)}};
    // These three keys exist only for a node with this verdict, so a reader must test for them.
    // Inside, a null "settling_runs" means that no number of runs is offered as a remedy.
    if (n.verdict == Verdict::cannottell) {
        out["cannot_tell"] = unsureword(n.unsure);
        out["settling_runs"] = n.settlingruns ? json(*n.settlingruns) : json();
        out["text"] = text(cannottellline(n));
    }
    out["old_source"] = text(describe(n.oldsource));
    out["new_source"] = text(describe(n.newsource));
    return out;
}

json nodesjson(const Comparison &c)
{
    json out = json::array();
    for (const Compared &n : c.nodes)
        out.push_back(nodejson(n));
    return out;
}

json modelsjson(const Comparison &c)
{
    json out = json::array();
    // Spread, its origin and the multiple go together: without a spread all three are null, since
    // an origin or a multiple of nothing would mislead.
    for (const ModelChange &m : c.models)
        out.push_back({{"cpu_model", optionaltext(m.cpumodel)},
                       {"nodes", m.nodes},
                       {"common_change_percent", m.commonpercent},
                       {"common_of", againstword(m.against)},
                       {"spread_percent", optionalnumber(m.spreadpercent)},
                       {"spread_of", !m.spreadpercent ? json()
                                     : m.ownspread    ? json("model")
                                                      : json("fleet")},
                       {"multiple", m.spreadpercent ? json(m.multiple) : json()},
                       {"resolution_percent", optionalnumber(m.resolutionpercent)},
                       {"threshold_percent", m.thresholdpercent}});
    return out;
}

json warningsjson(const Comparison &c)
{
    // Each warning carries both the figures and the full sentence that text output shows, so a
    // program can display it without building its own wording.
    json out = json::array();
    for (const Split &split : c.splits)
        out.push_back({{"cpu_model", optionaltext(split.cpumodel)},
                       {"side", split.above ? "above" : "below"},
                       {"beyond", split.beyond},
                       {"others", split.others},
                       {"text", text(splitline(split))}});
    return out;
}

json names(const std::vector<std::string> &list)
{
    json out = json::array();
    for (const std::string &n : list)
        out.push_back(text(n));
    return out;
}

json groupsjson(const Comparison &c)
{
    json out = json::array();
    for (const Group &g : c.groups)
        out.push_back({{"cpu_model", optionaltext(g.cpumodel)},
                       {"side", g.above ? "above" : "below"},
                       {"nodes", names(g.nodes)},
                       {"median_beyond_percent", g.medianbeyondpercent}});
    return out;
}

json notcomparedjson(const Comparison &c)
{
    json out = json::array();
    for (const NotCompared &n : c.notcompared)
        out.push_back({{"node", text(n.node)},
                       {"renamed_from", optionaltext(n.oldnode)},
                       {"reason", text(n.reason)},
                       {"old_source", text(describe(n.oldsource))},
                       {"new_source", text(describe(n.newsource))}});
    return out;
}

json lone(const std::vector<Lone> &list)
{
    json out = json::array();
    for (const Lone &l : list)
        out.push_back({{"node", text(l.node)}, {"source", text(describe(l.source))}});
    return out;
}

json failedjson(const Comparison &c)
{
    json out = json::array();
    // A failure may have no node name, for example when none could be given; it is then null here,
    // and "where" still leads to its source.
    for (const Failed &f : c.failed)
        out.push_back({{"node", f.node.empty() ? json() : text(f.node)},
                       {"where", text(describe(f.source))},
                       {"reason", text(f.reason)}});
    return out;
}

json duplicatesjson(const Comparison &c)
{
    json out = json::array();
    for (const Duplicate &d : c.duplicates)
        out.push_back(
            {{"node", text(d.node)}, {"lines", d.lines}, {"counted", text(describe(d.counted))}});
    return out;
}

}  // namespace

std::string comparetext(const Comparison &c)
{
    std::string out;
    if (!c.nodes.empty()) {
        // The cells are made visible before the table is laid out, because escaping can lengthen a
        // cell and would upset columns aligned beforehand. The loop works on references, so it
        // changes this local copy.
        auto cells = tablecells(c);
        for (auto &row : cells)
            for (std::string &cell : row)
                cell = display::visible(cell);
        out += texttable(COLUMNS, cells) + "\n";
    }
    for (const std::string &line : lines(c))
        out += display::visible(line) + "\n";
    return out;
}

std::string comparemarkdown(const Comparison &c)
{
    std::string out;
    if (!c.nodes.empty()) {
        // With no compared node the table is left out entirely, header included, and only the list
        // of lines follows.
        out += "| node | cpu model | old ms | new ms | median change | fast runs ms | change | "
               "common | beyond | node threshold | verdict |\n";
        // A colon at the right end of the dashes right-aligns a column in Markdown. The eight so
        // marked are the figures.
        out += "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |\n";
        for (const auto &row : tablecells(c)) {
            out += "|";
            for (const std::string &cell : row)
                out += " " + display::markdowncell(cell) + " |";
            out += "\n";
        }
        out += "\n";
    }
    for (const std::string &line : lines(c))
        out += "- " + display::markdowncell(line) + "\n";
    return out;
}

std::string comparecsv(const Comparison &c)
{
    auto field = [](const std::string &raw) { return csvfield(display::validutf8(raw)); };
    // Builds one line of ten fields. The figures go in as one ready string that already holds its
    // five inner commas, and like the status they are not quoted, so only numbers and fixed words
    // may be passed there. Node, model and reason go through field.
    auto row = [&](const std::string &node, const std::optional<std::string> &model,
                   const std::string &figures, const char *status, const std::string &reason) {
        return field(node) + "," + (model ? field(*model) : "") + "," + figures + "," + status +
               "," + field(reason) + "\n";
    };
    std::string out = "node,cpu_model,old_median_ms,new_median_ms,change_percent,"
                      "common_change_percent,beyond_percent,threshold_percent,status,reason\n";
    // Figures have two decimals and no percent sign, for programs to read. The reason column joins
    // a rename with whatever needs explaining: the cannot-tell sentence, or a note that the
    // fleet's change was used. It is empty for an ordinary node.
    for (const Compared &n : c.nodes)
        out +=
            row(n.node, n.cpumodel,
                std::to_string(n.oldms) + "," + std::to_string(n.newms) + "," +
                    fixed(n.changepercent, 2) + "," + fixed(n.commonpercent, 2) + "," +
                    fixed(n.beyondpercent, 2) + "," + fixed(n.thresholdpercent, 2),
                verdictword(n.verdict),
                joined(renamedtext(n.oldnode), n.verdict == Verdict::cannottell ? cannottellline(n)
                                               : n.commonof == Against::model
                                                   ? ""
                                                   : "compared with the fleet's common change"));
    // Five commas make six empty fields, the places of the six figures from old_median_ms to
    // threshold_percent. A new figure column needs one more comma here, or status and reason slip
    // to the left in these rows.
    const std::string none = ",,,,,";
    for (const NotCompared &n : c.notcompared)
        out += row(n.node, std::nullopt, none, "not_compared",
                   joined(renamedtext(n.oldnode), n.reason));
    for (const Lone &l : c.gone)
        out += row(l.node, std::nullopt, none, "gone", "in OLD only, at " + describe(l.source));
    for (const Lone &l : c.added)
        out += row(l.node, std::nullopt, none, "new", "in NEW only, at " + describe(l.source));
    for (const Failed &f : c.failed)
        out += row(f.node, std::nullopt, none, "failed", describe(f.source) + ": " + f.reason);
    return out;
}

namespace {

json measuredjson(const Measured &m)
{
    // Either end of the span may be missing and is then null. Nodes without a date are counted
    // separately, so a reader can see how much of the side the span leaves out.
    const auto [first, last] = measuredspan(m);
    return {{"first", first ? json(*first) : json()},
            {"last", last ? json(*last) : json()},
            {"undated_nodes", m.undated}};
}

}  // namespace

std::string comparejson(const Comparison &c)
{
    // Needs the helpers above to have cleaned the strings, as dump() without arguments is strict
    // about UTF-8. It also writes no line breaks of its own, so the result is a single line and
    // the newline added here ends it.
    const json out = {{"compare_version", COMPARE_VERSION},
                      {"change_percent", c.changepercent},
                      {"compared", c.nodes.size()},
                      {"fleet_common_change_percent", optionalnumber(c.fleetpercent)},
                      {"fleet_spread_percent", optionalnumber(c.fleetspreadpercent)},
                      {"typical_noise_percent", optionalnumber(c.typicalnoisepercent)},
                      {"false_alarm_level", FALSE_ALARM_LEVEL},
                      {"nodes", nodesjson(c)},
                      {"cpu_models", modelsjson(c)},
                      {"warnings", warningsjson(c)},
                      {"groups", groupsjson(c)},
                      {"changed", names(c.changed)},
                      {"cannot_tell", names(c.cannottell)},
                      {"not_compared", notcomparedjson(c)},
                      {"gone", lone(c.gone)},
                      {"new", lone(c.added)},
                      {"failed", failedjson(c)},
                      {"duplicates", duplicatesjson(c)},
                      {"old_measured", measuredjson(c.oldmeasured)},
                      {"new_measured", measuredjson(c.newmeasured)}};
    return out.dump() + "\n";
}

namespace {

html::Picture comparepicture(const Comparison &c)
{
    html::Picture p;
    p.title = "Each node's change beyond its CPU model's";
    p.axis = "change beyond its CPU model's common change, %";
    p.description = "One strip a CPU model, each dot a node at how far its change lies beyond "
                    "its model's common change; the shaded band is the model's threshold either "
                    "way; the nodes that changed, or cannot tell, are red and named.";
    for (const ModelChange &m : c.models) {
        html::Strip strip;
        strip.name = modelname(m.cpumodel);
        strip.note = nodes(static_cast<std::size_t>(m.nodes)) + " in both";
        // Dots are drawn relative to the common change, so the band is symmetric about 0: a
        // threshold of 3.0 shades -3.0 to 3.0. It is the model's threshold, not the node's own
        // from the table.
        strip.band = std::make_pair(-m.thresholdpercent, m.thresholdpercent);
        strip.marks = {{0, "its common change, " + signedchange(m.commonpercent), false}};
        // Absent models compare equal as optionals, so nodes of unknown model land on the strip of
        // the unknown model. The last value of a dot singles out both changed and cannot-tell
        // nodes; it follows the verdict, not whether the dot lies outside the band.
        for (const Compared &n : c.nodes)
            if (n.cpumodel == m.cpumodel)
                strip.dots.push_back({n.node, n.beyondpercent, n.verdict != Verdict::same});
        p.strips.push_back(std::move(strip));
    }
    return p;
}

// Decides by the first words of a line made by lines(). Searching backwards from position 0 can
// match only at the very start, so a node name further on that contains such a word has no effect.
bool warning(const std::string &line)
{
    for (const char *start : {"warning: ", "cannot tell: ", "not compared: ", "gone: ", "new: ",
                              "failed: ", "duplicate: ", "fleet: no node"})
        if (line.rfind(start, 0) == 0)
            return true;
    // "changed: none" shares its beginning with the real findings but is good news, so it is
    // excluded.
    return line.rfind("changed: ", 0) == 0 && line.rfind("changed: none", 0) != 0;
}

}  // namespace

std::string comparehtml(const Comparison &c)
{
    html::Page p;
    p.title = "speedgauge calibrations compared";
    const auto all = lines(c);
    p.head = {"measured: each node's median user CPU time of speedgauge's benchmark solve, by "
              "speedgauge-report, in OLD and in NEW"};
    // The common fleet change belongs in the head, while the "fleet: no node" form is left to the
    // warnings, which is why the prefix tested is longer than "fleet: ".
    for (const std::string &line : all)
        if (line.rfind("nodes: ", 0) == 0 || line.rfind("measured: ", 0) == 0 ||
            line.rfind("fleet: common", 0) == 0)
            p.head.push_back(line);
    for (const std::string &line : all)
        if (warning(line))
            p.warnings.push_back(line);
    if (!c.nodes.empty())
        p.picture = comparepicture(c);
    p.columns = COLUMNS;
    p.rows = tablecells(c);
    // Row i and node i match because tablecells walks c.nodes in order. The last cell, "-" for an
    // unchanged node in the other forms, becomes "same" here. One entry goes into rowverdicts per
    // row, empty for an unchanged node, so the two lists stay equally long.
    for (std::size_t i = 0; i < c.nodes.size(); i++) {
        const Verdict v = c.nodes[i].verdict;
        // A verdict is a word on the page, never a colour alone.
        p.rows[i].back() = v == Verdict::changed      ? "changed"
                           : v == Verdict::cannottell ? "cannot tell"
                                                      : "same";
        p.rowverdicts.push_back(v == Verdict::changed      ? "changed"
                                : v == Verdict::cannottell ? "cannot"
                                                           : "");
    }
    // All the lines are given again in full, including those already in the head or the warnings,
    // so a line that matches no prefix, such as a CPU model's, still reaches the page.
    p.figures = all;
    return html::page(p);
}

// The single entry point that picks a form. A value outside the enumeration falls through the
// switch and gets plain text.
std::string format(const Comparison &c, Format f)
{
    switch (f) {
    case Format::text:
        return comparetext(c);
    case Format::json:
        return comparejson(c);
    case Format::csv:
        return comparecsv(c);
    case Format::markdown:
        return comparemarkdown(c);
    case Format::html:
        return comparehtml(c);
    }
    return comparetext(c);
}

}  // namespace speedgauge::fleet

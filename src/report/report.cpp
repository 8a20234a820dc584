#include "report/report.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/calibration.hpp"
#include "board/position.hpp"
#include "search/search.hpp"
#include "transtable/transtable.hpp"

namespace speedgauge::report {

namespace {

// describe names a character of the opening so that a control or non-ASCII
// byte still shows in the message.
std::string describe(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isprint(byte))
        return std::string("character '") + ch + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(byte));
    return std::string("byte ") + hex;
}

// valueof reads a root score; the full window makes it exact.
Value valueof(int score)
{
    if (score == SCORE_WIN)
        return Value::win;
    if (score == SCORE_LOSS)
        return Value::loss;
    return Value::draw;
}

const char *valuename(Value v)
{
    switch (v) {
    case Value::loss:
        return "loss";
    case Value::draw:
        return "draw";
    case Value::win:
        return "win";
    }
    return "?";
}

const char *settledkey(Settled s)
{
    switch (s) {
    case Settled::searched:
        return "searched";
    case Settled::lastmovefour:
        return "last_move_four";
    case Settled::nextstonewins:
        return "next_stone_wins";
    case Settled::boardfull:
        return "board_full";
    }
    return "?";
}

const char *settledtext(Settled s)
{
    switch (s) {
    case Settled::searched:
        return "by search";
    case Settled::lastmovefour:
        return "at once, the last move made four in a row";
    case Settled::nextstonewins:
        return "at once, the side to move wins with its next stone";
    case Settled::boardfull:
        return "at once, the board is full";
    }
    return "?";
}

std::vector<int> times(const Report &report)
{
    std::vector<int> msecs;
    for (const Run &r : report.runs)
        msecs.push_back(r.msecs);
    return msecs;
}

}  // namespace

std::string openingfault(const std::string &opening)
{
    for (std::size_t i = 0; i < opening.size(); i++)
        if (opening[i] < '1' || opening[i] > '7')
            return describe(opening[i]) + " at position " + std::to_string(i + 1) +
                   " is not a column: the columns are the digits 1 to 7";
    if (opening.size() > BOARD_CELLS)
        return std::to_string(opening.size()) + " moves, more than the " +
               std::to_string(BOARD_CELLS) + " cells of the board";
    reset();
    const auto played = static_cast<std::size_t>(replay(opening.c_str()));
    if (played == opening.size())
        return "";
    if (haswon(color[(nplies & 1) ^ 1]))
        return "move " + std::to_string(played + 1) + " comes after the game was over: move " +
               std::to_string(played) + " made four in a row";
    return "move " + std::to_string(played + 1) + " goes into column " + opening[played] +
           ", which is full";
}

std::string runsfault(std::string &value)
{
    std::string fault =
        "'" + value + "' is not a whole number from 1 to " + std::to_string(MAX_RUNS);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return fault;
    const std::size_t first = value.find_first_not_of('0');
    // The length test keeps stoi from overflowing on a long run of digits.
    if (first == std::string::npos || value.size() - first > std::to_string(MAX_RUNS).size() ||
        std::stoi(value.substr(first)) > MAX_RUNS)
        return fault;
    value.erase(0, first);
    return "";
}

bool setopening(const std::string &opening)
{
    reset();
    replay(BENCHMARK_OPENING);
    const Bitboard benchmark[2] = {color[0], color[1]};
    reset();
    replay(opening.c_str());
    if (color[0] != benchmark[0] || color[1] != benchmark[1])
        return false;
    reset();
    replay(BENCHMARK_OPENING);
    return true;
}

Settled settlement()
{
    switch (settledscore()) {
    case SCORE_LOSS:
        return Settled::lastmovefour;
    case SCORE_WIN:
        return Settled::nextstonewins;
    case SCORE_DRAW:
        return Settled::boardfull;
    default:
        return Settled::searched;
    }
}

Run measure(const std::string &opening)
{
    setopening(opening);
    emptyTT();
    const Settled settled = settlement();
    const int score = solve();
    return {valueof(score), settled, msecs, posed};
}

Summary summarize(std::vector<int> msecs)
{
    std::sort(msecs.begin(), msecs.end());
    const int min = msecs.front();
    const int max = msecs.back();
    const int median = msecs[(msecs.size() - 1) / 2];
    const double spread = median > 0 ? 100.0 * (max - min) / median : 0.0;
    return {min, median, max, spread};
}

std::optional<bool> standardwork(const Report &report)
{
    if (!report.benchmark)
        return std::nullopt;
    return std::all_of(report.runs.begin(), report.runs.end(),
                       [](const Run &r) { return r.stores == STANDARD_STORES; });
}

Verdict verdict(const Report &report)
{
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        const std::uint64_t stores = report.runs[i].stores;
        if (report.benchmark && stores != STANDARD_STORES)
            return {3, "the benchmark made " + std::to_string(stores) +
                           " table stores, not the standard " + std::to_string(STANDARD_STORES) +
                           ": this build measures something else"};
        if (stores != report.runs.front().stores)
            return {1, "run " + std::to_string(i + 1) + " made " + std::to_string(stores) +
                           " table stores and run 1 made " +
                           std::to_string(report.runs.front().stores) +
                           ": the search does not repeat its work"};
    }
    return {0, ""};
}

std::string formattext(const Report &report)
{
    const Run &first = report.runs.front();
    const Summary summary = summarize(times(report));
    std::string out;
    const auto line = [&out](const std::string &key, const std::string &fact) {
        out += key + ": " + fact + "\n";
    };
    line("opening", report.opening.empty() ? "(none, the empty board)" : report.opening);
    line("stones", std::to_string(report.opening.size()));
    line("to move", report.opening.size() % 2 == 0 ? "first player" : "second player");
    line("value for the side to move", valuename(first.value));
    line("settled", settledtext(first.settled));
    line("table stores", std::to_string(first.stores));
    if (const auto standard = standardwork(report))
        line("standard work",
             *standard ? "yes, the standard " + std::to_string(STANDARD_STORES) + " stores"
                       : "no, not the standard " + std::to_string(STANDARD_STORES) +
                             " stores: this build measures something else");
    for (std::size_t i = 0; i < report.runs.size(); i++)
        line("run " + std::to_string(i + 1), std::to_string(report.runs[i].msecs) + " ms, " +
                                                 std::to_string(report.runs[i].stores) + " stores");
    if (report.runs.size() > 1) {
        line("minimum", std::to_string(summary.min) + " ms");
        line("median", std::to_string(summary.median) + " ms");
        line("maximum", std::to_string(summary.max) + " ms");
        char spread[32];
        std::snprintf(spread, sizeof spread, "%.1f %%", summary.spreadpercent);
        line("spread", spread);
    }
    return out + allowanceline(allowance(summary.median));
}

std::string formatjson(const Report &report)
{
    const Run &first = report.runs.front();
    const Summary summary = summarize(times(report));
    const auto standard = standardwork(report);
    nlohmann::ordered_json j;
    j["opening"] = report.opening;
    j["stones"] = report.opening.size();
    j["value"] = valuename(first.value);
    j["settled"] = settledkey(first.settled);
    j["stores"] = first.stores;
    j["standard_work"] = standard ? nlohmann::ordered_json(*standard) : nullptr;
    j["runs_ms"] = times(report);
    j["median_ms"] = summary.median;
    j["min_ms"] = summary.min;
    j["max_ms"] = summary.max;
    // allowance is a whole number of seconds; as an integer it reads as one.
    j["allowance_seconds"] = static_cast<std::int64_t>(allowance(summary.median));
    return j.dump() + "\n";
}

}  // namespace speedgauge::report

// Gathering what the tasks of a run print, whichever engine runs them.
//
// An engine hands each task's output over as bytes, by task and by stream,
// in pieces of any size, as they come. A task's standard output becomes
// lines of the raw file, each written at once, before anything is read
// from it: every report as it came (a long one set aside whole first,
// setaside.hpp), the first MAX_LISTED other lines of each task in the raw
// form of a task's line (lines/rawform.hpp) and then a count of the rest. A
// task's standard error is kept, its first lines to say why a task gave no
// line, and passed on, its first MAX_PASSED lines, each with its node's
// name. The engine's client (srun, qsub) says things of its own too: they
// are kept whole beside the raw file and passed on collapsed. What it holds
// is bounded by the tasks, not by what they print.
#ifndef SPEEDGAUGE_FLEET_GATHER_GATHERING_HPP
#define SPEEDGAUGE_FLEET_GATHER_GATHERING_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/gather/setaside.hpp"
#include "fleet/lines/reading.hpp"

namespace speedgauge::fleet {

// Output is which of a task's outputs its bytes come from.
enum class Output { out, err };

// MAX_SAID is how many lines of its standard error a task keeps to say why
// it gave no line: the first says what went wrong more often than the last.
constexpr std::size_t MAX_SAID = 3;
// MAX_PASSED is how many lines of its standard error a task has passed on;
// the others are counted.
constexpr std::size_t MAX_PASSED = 20;
// MAX_ERROR_TEXT is how much of a line of a task's standard error is passed
// on and said.
constexpr std::size_t MAX_ERROR_TEXT = 1024;

// What the client says of its own, on a large fleet over a thousand lines
// that repeat a few messages ("Task N reported exit for a second time"),
// reaches standard error collapsed: a message once as it first came, and
// at the end how many more times it came, with the nodes it named. A
// message is its text with each run of digits as N; MAX_MESSAGES of them
// are told apart, the others counted together. Every line of the client's
// standard error, and every line of the tasks' with its node's name, is
// kept whole up to MAX_STDERR_BYTES in the file beside the raw file named
// RAW.stderr, made at the first repeat, or when what came passes
// MAX_HELD_STDERR, the lines before it held till then: a run whose lines
// were all passed on leaves no such file.
constexpr std::size_t MAX_MESSAGES = 64;
constexpr std::uint64_t MAX_STDERR_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t MAX_NAMED_NODES = 8;
constexpr std::size_t MAX_HELD_STDERR = std::size_t{1} << 20;

// A line put together again: its text, whole, or only its first
// MAX_KEPT_TEXT bytes when it is longer (cut); a long line of standard
// output that may still be a report is set aside whole, up to
// MAX_LINE_BYTES, past which no line is a report. lost says why a line that
// may be a report could not be set aside whole.
struct Joined {
    std::string text;
    bool cut = false;
    std::shared_ptr<SetAside> whole;
    std::string lost = {};
    std::uint64_t length = 0;  // of a cut line: its length
};

class Gathering {
  public:
    // client names the program whose own messages the run keeps, as the
    // messages name it: "srun", "qsub".
    Gathering(int rawfd, std::string rawname, EntrySink sink, std::string client = "the client");

    // tasks bounds the run's tasks to 0 to count - 1: what comes for
    // another task is no task's of the run, and is dropped. 0 for no bound.
    void tasks(int count) { tasks_ = count; }
    int tasks() const { return tasks_; }
    bool ours(int task) const { return task >= 0 && (tasks_ <= 0 || task < tasks_); }
    // node names the host a task runs on, for what is shown and written.
    void node(int task, const std::string &name);
    std::string nodeof(int task) const;  // "" when unknown

    // bytes takes what a task printed on one of its outputs, as it came;
    // line takes the end of a line of it, without its newline.
    void bytes(int task, Output output, std::string_view data);
    void line(int task, Output output, std::string_view end);
    // untasked takes a line of the client's standard output that no task
    // printed; cut when only its start came.
    void untasked(std::string_view line, bool cut = false);
    // Said is what becomes of a line of the client's own: kept whole only
    // (what it says as it goes), also passed on as it is, or passed on
    // collapsed with the other lines of its message.
    enum class Said { kept, shown, collapsed };
    // clientsaid takes a line of the client's standard error; task is the
    // task it tells of, whose node a collapsed message names.
    void clientsaid(std::string_view line, Said how = Said::collapsed,
                    std::optional<int> task = std::nullopt);
    // tasksaid takes what the scheduler said of a task on its behalf (a
    // node daemon's error for it): kept as what the task said, and passed
    // on collapsed with its node, for such messages repeat over the nodes.
    void tasksaid(int task, std::string_view text);
    // closeoutputs ends the lines left open (the tasks ended there), says
    // how many times each repeated message came, and writes the counts of
    // the lines left out.
    void closeoutputs();
    // writeraw writes a line to the raw file and hands it, read, to the sink.
    void writeraw(const std::string &line);

    // What the tasks gave: lines printed (blank ones aside), what each
    // said on standard error, who reported and who printed other lines.
    int lines(int task) const;
    std::vector<std::string> said(int task) const;
    const std::set<int> &reported() const { return reported_; }
    const std::set<int> &printedother() const { return printedother_; }

    // The raw file. nodelines: its lines that came from the nodes, or tell
    // of them, all but those of the nodes not calibrated; lines: written,
    // or to be written; written: the lines before the first that could not
    // be written, fault then saying why.
    const std::string &rawname() const { return rawname_; }
    std::size_t nodelines() const { return lineno_ - absent_; }
    std::size_t lines() const { return lineno_; }
    std::size_t written() const { return written_; }
    const std::string &fault() const { return fault_; }
    Places &places() { return *places_; }

    // keepstderr names the file to keep standard error in, made new when
    // it is needed; without one none is kept. stderrfile is that file once
    // made, "" while none is (no line came, or it could not be made:
    // stderrfault says why); collapsed, how many of the client's lines
    // were not passed on, being repeats.
    void keepstderr(std::string file) { keepstderr_ = std::move(file); }
    const std::string &stderrfile() const { return stderrfile_; }
    const std::string &stderrfault() const { return stderrfault_; }
    std::uint64_t collapsed() const { return collapsed_; }

    // The lines for standard error: each goes to the sink as it comes, or
    // without one is kept for take.
    void onshown(std::function<void(const std::string &)> sink) { onshown_ = std::move(sink); }
    std::vector<std::string> take() { return std::exchange(shown_, {}); }

  private:
    struct Open {
        Joined line;
        std::uint64_t length = 0;
    };
    void grow(Open &open, std::string_view part, Output output);
    void show(std::string line);
    void writeraw(const std::string &line, Reading reading);
    // entered counts a line of the raw file of bytes, written or not (the
    // first that is not sets the fault and is cut off the file), and hands
    // it, read, to the sink.
    void entered(bool written, std::uint64_t bytes, Reading reading);
    // who names a task on standard error: its node, else "task N".
    std::string who(int task) const;
    void keep(int task, Joined line);
    void report(int task, const Joined &line, Reading reading);
    void other(int task, const std::string &text);
    void taskerror(int task, const Joined &line);
    // own passes on a line of the client's own, or counts it as a repeat;
    // task is the task it tells of, whose node it names, if any.
    void own(const std::string &shownline, const std::string &message, std::optional<int> task);
    // keeperr keeps a line of standard error in RAW.stderr.
    void keeperr(std::string_view line);
    // tellrepeats passes on how many times each repeated message came.
    void tellrepeats();
    // makestderr makes the file and writes into it what was held.
    void makestderr();

    int rawfd_;
    std::string rawname_;
    EntrySink sink_;
    std::string client_;
    int tasks_ = 0;
    std::map<int, std::string> nodes_;
    std::map<int, int> lines_;
    std::map<int, std::vector<std::string>> said_;
    std::set<int> reported_;
    std::set<int> printedother_;
    std::size_t lineno_ = 0;
    std::size_t written_ = 0;
    std::size_t absent_ = 0;
    std::uint64_t size_ = 0;  // of the raw file: its whole lines
    std::string fault_;
    std::shared_ptr<Places> places_;
    std::map<std::pair<int, Output>, Open> open_;
    std::map<int, std::size_t> listed_;  // lines that are no report written, by task
    std::map<int, std::uint64_t> more_;  // and those left out
    std::map<int, std::size_t> passed_;  // lines of standard error passed on, by task
    std::map<int, std::uint64_t> unpassed_;
    struct Repeats {
        std::string first;       // the line as it first came, shown
        std::uint64_t more = 0;  // the lines of it since
        std::set<std::string> nodes;
        bool morenodes = false;  // nodes past MAX_NAMED_NODES
    };
    std::map<std::string, Repeats> repeats_;  // by message
    std::size_t othershown_ = 0;              // lines of messages past MAX_MESSAGES passed on
    std::uint64_t othermessages_ = 0;         // and those counted
    std::function<void(const std::string &)> onshown_;
    std::vector<std::string> shown_;
    std::string keepstderr_;
    std::string stderrfile_;
    std::string stderrfault_;
    std::uint64_t collapsed_ = 0;
    std::string heldstderr_;  // the lines before the file is made
    int stderrfd_ = -1;
    bool stderrtried_ = false;
    std::uint64_t stderrbytes_ = 0;
    std::uint64_t stderrleft_ = 0;  // lines past MAX_STDERR_BYTES
};

}  // namespace speedgauge::fleet

#endif

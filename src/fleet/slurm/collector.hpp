// Gathering what srun's tasks print: each line goes to the raw file at once,
// before anything is read from it.
//
// Collector reads srun's two outputs into lines, the raw file and what is
// known of each task, with no process, so that it can be tested without
// Slurm. srun's messages (says.hpp) are read and not shown, but for those
// that tell of a fault; srun's errors and the tasks' own standard error are
// passed on, each task's lines with its node's name.
#ifndef SPEEDGAUGE_FLEET_SLURM_COLLECTOR_HPP
#define SPEEDGAUGE_FLEET_SLURM_COLLECTOR_HPP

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

#include "fleet/lines/reading.hpp"

namespace speedgauge::fleet {

struct SrunSays;

// PIECE is the length of the pieces srun cuts a task's output into: with
// --label it ends each piece with a newline of its own, so a line longer
// than that comes as several labelled lines, all but the last exactly PIECE
// bytes long. A line of exactly a multiple of PIECE bytes ends with an empty
// piece.
constexpr std::size_t PIECE = 1024;

// MAX_SET_ASIDE is how much of the long lines a run sets aside at once, all
// its tasks' together: a line that would take it past the bound is not kept
// whole, and is no report.
constexpr std::uint64_t MAX_SET_ASIDE = std::uint64_t{256} << 20;

// Places are where long lines are set aside, in order: TMPDIR (/tmp when it
// is not set), then the raw file's folder; and what they hold at once.
struct Places {
    explicit Places(const std::string &rawname);
    std::vector<std::string> folders;
    std::vector<std::string> names;  // each folder as the messages name it
    std::uint64_t held = 0;
};

// SetAside is a file of its own that holds a long line whole, unnamed in
// the first of the places that can take it, so that it is never held in
// memory. A place that fails on the way (a full disk) gives the line to the
// next. Its bytes count to the places' bound until it is gone.
class SetAside {
  public:
    explicit SetAside(std::shared_ptr<Places> places);  // fd() is -1 when no file could be made
    ~SetAside();
    SetAside(const SetAside &) = delete;
    SetAside &operator=(const SetAside &) = delete;
    int fd() const { return fd_; }
    bool add(std::string_view data);  // false when it could not be written
    // fault: why the line could not be made or kept, a place at a time.
    const std::string &fault() const { return fault_; }

  private:
    bool next(std::string_view data);  // moves the line to the next place
    std::shared_ptr<Places> places_;
    std::size_t place_ = 0;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string fault_;
};

// probeplaces tells whether one of the places can take a line of bytes:
// "" when one can, else why none can.
std::string probeplaces(const Places &places, std::uint64_t bytes);

// A line put together again: its text, whole, or only its first
// MAX_KEPT_TEXT bytes when it is longer (cut); a long line that may still be
// a report is set aside whole, up to MAX_LINE_BYTES, past which no line is
// a report. lost says why a line that may be a report could not be set
// aside whole.
struct Joined {
    std::string text;
    bool cut = false;
    std::shared_ptr<SetAside> whole;
    std::string lost = {};
    std::uint64_t length = 0;  // of a cut line: its length
};

// Joiner puts the lines of each task together again: a piece of exactly
// PIECE bytes goes on in that task's next piece; any shorter piece ends the
// line. It holds at most MAX_KEPT_TEXT + PIECE bytes of a task's open line,
// however long the line grows.
class Joiner {
  public:
    explicit Joiner(std::shared_ptr<Places> places = std::make_shared<Places>(""))
        : places_(std::move(places))
    {
    }
    // add takes a task's piece and returns the line it completes, if any.
    std::optional<Joined> add(int task, std::string_view piece);
    // rest returns the lines still open, by task: the task ended mid-line.
    std::vector<std::pair<int, Joined>> rest();

  private:
    struct Open {
        Joined line;
        std::uint64_t length = 0;
    };
    void grow(Open &open, std::string_view piece);
    std::shared_ptr<Places> places_;
    std::map<int, Open> open_;
};

constexpr std::size_t MAX_SAID = 3;

// What is known of a run's tasks beyond their lines, from srun.
struct TaskNews {
    std::map<int, std::string> nodes;  // the node of each task, when known
    std::map<int, int> lines;          // lines printed, by task
    std::map<int, std::string> ends;   // how a task ended, when known
    // The first lines a task wrote to standard error, at most MAX_SAID: the
    // first says what went wrong more often than the last.
    std::map<int, std::vector<std::string>> said;
};

// A task that printed no line.
struct Silent {
    int task;
    std::string node;  // "" when srun did not say
    std::string why;   // how it ended and what it said
};

// silenttasks lists the tasks of 0 to expected - 1 that printed no line, in
// order, each with its node, and why: how it ended, and what it said ("Exited
// with exit code 1; it said: ...").
std::vector<Silent> silenttasks(int expected, const TaskNews &news,
                                const std::string &client = "srun");

// What srun says of its own, on a large fleet over a thousand lines that
// repeat a few messages ("Task N reported exit for a second time"), reaches
// standard error collapsed: a message once as it first came, and at the end
// how many more times it came, with the nodes it named. A message is its
// text with each run of digits as N; MAX_MESSAGES of them are told apart,
// the others counted together. Every line of srun's standard error is kept
// whole, up to MAX_STDERR_BYTES, in the file beside the raw file named
// RAW.stderr, made at the first repeat, or when what came passes
// MAX_HELD_STDERR, the lines before it held till then: a run whose lines
// were all passed on leaves no such file.
constexpr std::size_t MAX_MESSAGES = 64;
constexpr std::uint64_t MAX_STDERR_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t MAX_NAMED_NODES = 8;
constexpr std::size_t MAX_HELD_STDERR = std::size_t{1} << 20;

// MAX_PASSED is how many lines of its standard error a task has passed on;
// the others are counted.
constexpr std::size_t MAX_PASSED = 20;

// Collector takes srun's two outputs as they come and keeps what they say:
// each task's lines, joined again, are written to the raw file, every
// report as it came, the first MAX_LISTED other lines of each task in the
// raw form of a task's line (lines/rawform.hpp) and then a count of the
// rest, and each is handed to the sink as it is written; srun's messages
// give the job, the node of each task and how the tasks ended; the tasks'
// standard error is kept, its first lines for each task, and passed on, its
// first MAX_PASSED lines. What it holds is bounded by the tasks, not by
// what they print.
class Collector {
  public:
    Collector(int rawfd, std::string rawname, EntrySink sink);
    void out(std::string_view data);  // from srun's standard output
    void err(std::string_view data);  // from srun's standard error
    // clientsaid takes a line the engine's client printed on standard error
    // for a task (qsub's, for the task's job): kept whole, and passed on
    // collapsed with the other lines of its message, which name its node.
    void clientsaid(std::string_view line, int task);
    void closeoutputs();  // both are closed: the lines left open end there
    Places &places() { return *places_; }
    const std::string &rawname() const { return rawname_; }

    // asked: the tasks the run asked for, one a node; srun's counts and
    // tasks are taken only up to it. 0 for no bound.
    int asked = 0;
    std::optional<long> job;  // the job's id, once srun gave it
    bool queued = false;      // srun said the job waits
    std::string step;         // the step's id, "JOB.STEP", once srun launched it
    std::string stepwaits;    // inside an allocation: why the step cannot be made yet
    bool allocated = false;   // the job has its nodes
    // The job's nodes as srun named them, and how many, up to asked: a list
    // of more nodes than that is not kept.
    std::string nodelist;
    int nodecount = 0;
    bool timelimit = false;  // srun said the time limit is near
    TaskNews news;
    std::set<int> reported;          // tasks that gave a report
    std::set<int> printedother;      // tasks that gave a line that is no report
    std::string lastsrunerror;       // srun's own last error
    std::string fault;               // why the raw file could not be written
    std::vector<std::string> shown;  // lines to pass on to standard error, not yet taken
    // keepstderr: the file to keep srun's standard error in, made new when
    // it is needed; "" keeps none. stderrfile: that file once made,
    // "" while none is (no line came, or it could not be made: stderrfault
    // says why). collapsed: how many of srun's lines were not passed on,
    // being repeats.
    std::string keepstderr;
    // client: the program whose standard error this is, as messages name it.
    std::string client = "srun";
    std::string stderrfile;
    std::string stderrfault;
    std::uint64_t collapsed = 0;

    // nodelines: the lines of the raw file that came from the nodes, or tell
    // of them, all but those of the nodes not calibrated that --all left out.
    std::size_t nodelines() const { return lineno_ - absent_; }
    std::size_t lines() const { return lineno_; }  // lines written, or to be
    // written: the lines before the first that could not be written
    std::size_t written() const { return written_; }
    // nodeof is the node of a task, "" when unknown.
    std::string nodeof(int task) const;
    // writeraw writes a line to the raw file and hands it, read, to the sink.
    void writeraw(const std::string &line);

  private:
    void writeraw(const std::string &line, Reading reading);
    // entered counts a line of the raw file of bytes, written or not (the
    // first that is not sets the fault and is cut off the file), and hands
    // it, read, to the sink.
    void entered(bool written, std::uint64_t bytes, Reading reading);
    // who names a task on standard error: its node, else "task N".
    std::string who(int task) const;
    void onout(std::string_view line);
    void onerr(std::string_view line);
    void keep(int task, Joined line);
    void report(int task, const Joined &line, Reading reading);
    void other(int task, const std::string &text);
    void tell(const SrunSays &says, std::string_view line);
    void taskerror(int task, const std::string &text);
    // own passes on a line of srun's own, or counts it as a repeat; task
    // is the task it came with, whose node it names, if any.
    void own(const std::string &shownline, const std::string &message,
             std::optional<int> task = std::nullopt);
    // keeperr keeps a line of srun's standard error in RAW.stderr.
    void keeperr(std::string_view line);
    // tellrepeats passes on how many times each repeated message came.
    void tellrepeats();
    // ours tells whether a task srun names is one the run asked for.
    bool ours(int task) const { return task >= 0 && (asked <= 0 || task < asked); }

    int rawfd_;
    std::string rawname_;
    EntrySink sink_;
    std::size_t lineno_ = 0;
    std::size_t written_ = 0;
    std::size_t absent_ = 0;
    std::uint64_t size_ = 0;  // of the raw file: its whole lines
    std::string outpending_;
    std::string errpending_;
    bool outcut_ = false;  // the line pending on standard output is past what is kept
    bool errcut_ = false;
    std::shared_ptr<Places> places_;
    Joiner joiner_;
    std::map<int, std::size_t> listed_;  // lines that are no report written, by task
    std::map<int, std::uint64_t> more_;  // and those left out
    std::map<int, std::size_t> passed_;  // lines of standard error passed on, by task
    std::map<int, std::uint64_t> unpassed_;
    std::set<int> broken_;  // tasks whose launch or node failed
    struct Repeats {
        std::string first;       // the line as it first came, shown
        std::uint64_t more = 0;  // the lines of it since
        std::set<std::string> nodes;
        bool morenodes = false;  // nodes past MAX_NAMED_NODES
    };
    std::map<std::string, Repeats> repeats_;  // by message
    std::size_t othershown_ = 0;              // lines of messages past MAX_MESSAGES passed on
    std::uint64_t othermessages_ = 0;         // and those counted
    // makestderr makes the file and writes into it what was held.
    void makestderr();
    std::string heldstderr_;  // the lines before the file is made
    int stderrfd_ = -1;
    bool stderrtried_ = false;
    std::uint64_t stderrbytes_ = 0;
    std::uint64_t stderrleft_ = 0;  // lines past MAX_STDERR_BYTES
};

// Labeller hands one task's output, as it comes in pieces of any size, to a
// collector in srun's labelled form: "TASK: " before each piece of at most
// PIECE bytes, a line of a multiple of PIECE bytes ending with an empty
// piece. An engine whose tasks' output comes unlabelled (Grid Engine's
// files) so shares the collector's joining and bounds. It holds less than
// PIECE bytes, however long a line.
class Labeller {
  public:
    explicit Labeller(int task = 0, bool stderror = false)
        : label_(std::to_string(task) + ": "), stderror_(stderror)
    {
    }
    void add(Collector &collector, std::string_view data);
    // end ends the line left open, if any: the output has ended.
    void end(Collector &collector);

  private:
    void give(Collector &collector);
    std::string label_;
    bool stderror_;
    std::string pending_;
};

}  // namespace speedgauge::fleet

#endif

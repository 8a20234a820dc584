#pragma once

// Child processes, owned: the one place where the programs start them and
// wait for them. A child is started from an argument vector, never through
// a shell, or runs a function of this program; either way
//   - every signal is blocked across the fork, and the child takes the
//     default dispositions before it unblocks them, so that no signal runs
//     this program's handlers in the child (the stop signals ignored at the
//     program's start stay ignored in it too);
//   - it leads a process group of its own, so that a terminal's interrupt
//     reaches this program alone, which decides what to pass on, and so
//     that what the child starts goes with it (what leaves the group, into
//     a session of its own, a Subreaping takes in: subreaper.hpp);
//   - it gets a signal (PR_SET_PDEATHSIG) when the thread that started it
//     ends, which is this program's death when the main thread starts it,
//     as every program here does; the kernel gives it to the child alone,
//     not to its group, and clears it when the child execs a set-user-ID
//     or set-group-ID program;
//   - its standard descriptors are what its Setup says, whatever numbers
//     they had here, and nothing else is handed over but what the caller
//     leaves open without close-on-exec;
//   - one started with a terminal on a standard descriptor ignores SIGTTIN
//     and SIGTTOU: in a group of its own it would be stopped by them, and
//     this program wait for it;
//   - its outputs come on pipes that every wait drains, the waits of other
//     children included, so that no child blocks on a full pipe while this
//     program waits for another.
// A group is signalled only while its leader has not been reaped: after
// that its number may be another's. Every wait has a deadline, and a stop
// (stops.hpp) ends it early where the caller asks for that.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/stops.hpp"

namespace speedgauge::process {

using Clock = std::chrono::steady_clock;

// Stream is what one of a child's standard descriptors is.
class Stream {
  public:
    enum class Kind {
        inherit,     // this program's own
        null,        // /dev/null
        pipe,        // a pipe that the Child drains (output and error only)
        feed,        // a pipe that the Child is fed through (input only)
        descriptor,  // a descriptor of this program's, which stays its
    };
    static Stream inherit() { return Stream(Kind::inherit, -1); }
    static Stream null() { return Stream(Kind::null, -1); }
    static Stream pipe() { return Stream(Kind::pipe, -1); }
    static Stream feed() { return Stream(Kind::feed, -1); }
    static Stream descriptor(int fd) { return Stream(Kind::descriptor, fd); }
    Kind kind() const { return kind_; }
    int fd() const { return fd_; }

  private:
    Stream(Kind kind, int fd) : kind_(kind), fd_(fd) {}
    Kind kind_;
    int fd_;
};

// Setup is how a child starts. A start with a pipe for standard input, a
// feed for an output, or a descriptor below 0, fails with EINVAL.
struct Setup {
    Stream in = Stream::null();
    Stream out = Stream::pipe();
    Stream err = Stream::pipe();
    // deathsignal is what the child gets when this program dies; 0 for none.
    int deathsignal = SIGKILL;
    // ignored are signals the child starts with ignored, beyond the stop
    // signals that were ignored at this program's start.
    std::vector<int> ignored;
    // closed are descriptors the child closes first: a function's child
    // keeps every descriptor it is not told to close, where a program's
    // child loses those marked close-on-exec.
    std::vector<int> closed;
};

using Sink = std::function<void(std::string_view)>;

class Child;

// Also is what a wait watches beside its own child.
struct Also {
    std::vector<Child *> drained;            // children whose outputs are drained too
    const stops::Catching *stops = nullptr;  // a stop told ends the wait
};

enum class Woke {
    ended,       // the child has been reaped and its outputs are closed
    notstarted,  // the child never started: there is nothing to wait for
    deadline,    // the deadline came first
    stopped,     // a stop was told (and is left to be taken)
};

class Child {
  public:
    Child() = default;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // A child that still runs is killed, with its group, and reaped.
    ~Child();

    bool started() const { return pid_ > 0; }
    int error() const { return error_; }  // errno of a start that failed
    pid_t pid() const { return pid_; }

    // onout and onerr take what the child writes to a pipe, piece by piece
    // as it comes; without a sink it is read and dropped.
    void onout(Sink sink) { sinks_[0] = std::move(sink); }
    void onerr(Sink sink) { sinks_[1] = std::move(sink); }
    bool outputsopen() const { return pipes_[0] >= 0 || pipes_[1] >= 0; }

    // feed gives a child started with a feed more of its input: written as
    // the child takes it, while this program waits for it or for another,
    // never blocking. endinput closes the child's input once what was fed
    // is written. A child that closed its input loses what is not written.
    void feed(std::string_view data);
    // feedfile gives it, before anything fed after, the first size bytes of
    // the file fd, which stays the caller's and open until they are written.
    void feedfile(int fd, off_t size);
    void endinput();
    bool inputopen() const { return input_ >= 0; }

    // signal sends signo to the child's group, and signalleader to the child
    // alone, as long as the child has not been reaped.
    void signal(int signo) const;
    void signalleader(int signo) const;

    // reap reaps the child if it has ended, without waiting, and tells
    // whether it has. What is left of its group is killed first, while the
    // child's zombie keeps the group's number from being given again.
    bool reap();
    bool ended() const { return reaped_; }
    // release gives the child up, to run on alone: it is neither killed nor
    // waited for, and init reaps it once this program has gone.
    void release();
    // status is the exit status, or 128 + the signal that ended the child.
    int status() const;
    int termsignal() const;  // the signal that ended it, 0 when it exited

  private:
    friend Child start(const std::vector<std::string> &argv, const Setup &setup);
    friend Child startfunction(const std::function<void()> &body, const Setup &setup);
    friend Woke waitany(const std::vector<Child *> &children, Clock::time_point deadline,
                        const Also &also);
    friend struct Round pollround(const std::vector<int> &watched,
                                  const std::vector<Child *> &drained, int stopfd,
                                  Clock::duration left);

    // launch forks a child that readies itself by setup and runs inchild;
    // reportfd is where it writes the errno of a step that fails.
    static Child launch(const Setup &setup, const std::function<void()> &inchild, int reportfd);
    explicit Child(int error) : error_(error) {}
    // drain reads what has come on pipe which, once.
    void drain(int which);
    // finish kills and reaps the child if it still runs, and closes its pipes.
    void finish();

    void closepipe(int which);
    // flushinput writes what it can of what was fed.
    void flushinput();

    pid_t pid_ = -1;
    int error_ = 0;
    int pipes_[2] = {-1, -1};
    int input_ = -1;
    std::string fed_;
    // A file the child takes first, and how far it has taken it.
    int file_ = -1;
    off_t filesize_ = 0;
    off_t filesent_ = 0;
    bool ending_ = false;  // the input closes once fed_ is written
    Sink sinks_[2];
    bool reaped_ = false;
    int wstatus_ = 0;
    Clock::time_point reapedat_{};
};

// findprogram is the file that runs for name: name itself when it holds a
// slash, else the first executable file of that name in PATH; "" with
// errno set when there is none.
std::string findprogram(const std::string &name);

// start runs argv[0], looked up in PATH before the fork (a name with a
// slash is taken as it is).
Child start(const std::vector<std::string> &argv, const Setup &setup = {});

// startfunction runs body in a child, which ends with _exit; a body that
// returns ends it with status 0.
Child startfunction(const std::function<void()> &body, const Setup &setup = {});

// LINGER is how long the outputs of a child that has ended are read on,
// should a process that left its group hold them open.
constexpr auto LINGER = std::chrono::seconds(2);

// wait drains the outputs of child and of also.drained into their sinks
// until child has ended and its outputs are closed, the deadline comes, or
// a stop is told.
Woke wait(Child &child, Clock::time_point deadline, const Also &also = {});

// waitany is wait for whichever of children ends first: it drains them all
// and also.drained, and tells ended once one of them has ended and its
// outputs are closed. Children that never started are passed over; with
// none left it is a pause that a stop cuts short.
Woke waitany(const std::vector<Child *> &children, Clock::time_point deadline,
             const Also &also = {});

// Watched is how a watch of descriptors ended.
struct Watched {
    enum class How {
        ready,     // ready names the descriptors with something to read (or closed)
        deadline,  // the deadline came first
        stopped,   // a stop was told (and is left to be taken)
        failed,    // the poll failed: error is its errno
    };
    How how;
    std::vector<std::size_t> ready;  // indexes into fds
    int error;
};

// watch waits, by the same loop as wait, until one of fds has something to
// read or is closed, the deadline comes, or a stop is told; the outputs of
// also.drained are drained into their sinks meanwhile. With no fds it is a
// pause that a stop cuts short.
Watched watch(const std::vector<int> &fds, Clock::time_point deadline, const Also &also = {});

// end stops a child that has not ended: SIGTERM to its group (and SIGCONT,
// should it be stopped), SIGKILL grace later, and grace more to be reaped;
// it tells whether it ended.
bool end(Child &child, Clock::duration grace, const Also &also = {});

// Captured is what a command printed, as capture runs it.
struct Captured {
    enum class How {
        ended,        // it ended of itself, within the bound
        notstarted,   // it could not be started (error says why)
        overran,      // it had not ended at the bound, and was killed
        interrupted,  // a stop ended the wait, and the command was killed
    };
    How how;
    int status;         // as Child::status; 127 when not started, 128 + 9 when killed
    std::string out;    // its standard output
    std::string error;  // the first line of its standard error
};

// capture runs argv with no input and collects its outputs; past bound, or
// at a stop told to also.stops, it is killed.
Captured capture(const std::vector<std::string> &argv, Clock::duration bound,
                 const Also &also = {});

}  // namespace speedgauge::process

#pragma once

// Stops: the signals that ask a program to end, SIGINT from a terminal,
// SIGTERM from kill or a scheduler, SIGHUP when the terminal goes. A program
// catches them where it has something to end first: a job to cancel, copies
// to stop, a half-made file to remove.
//
// A stop signal that the program was started with ignored stays ignored:
// nohup ignores SIGHUP, a script's background job SIGINT, and whoever
// started the program so asked for it to go on through them.

#include <csignal>

namespace speedgauge::stops {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// ignoredatstart tells whether the stop signal signo was ignored when the
// program started.
bool ignoredatstart(int signo);

// Catching catches the stop signals, all but those ignored at the start, for
// as long as it lives. Its handler goes over the one in force, which comes
// back when it goes; a Catching made while another lives takes the stops
// until it goes. Each stop that arrives is told once: fd() turns readable,
// and take() gives its signal.
class Catching {
  public:
    Catching();  // throws std::runtime_error when it has no pipe to tell through
    ~Catching();
    Catching(const Catching &) = delete;
    Catching &operator=(const Catching &) = delete;

    // fd is readable while a stop has been told and not taken.
    int fd() const { return read_; }
    // take is the signal of the next stop told, 0 for none.
    int take();

  private:
    int read_ = -1;
    int write_ = -1;
    int previouswrite_;
    struct sigaction previous_[sizeof SIGNALS / sizeof SIGNALS[0]];
};

// Ignoring ignores a signal for as long as it lives, and then puts back what
// was in force.
class Ignoring {
  public:
    explicit Ignoring(int signo);
    ~Ignoring();
    Ignoring(const Ignoring &) = delete;
    Ignoring &operator=(const Ignoring &) = delete;

  private:
    int signo_;
    struct sigaction previous_;
};

// Outcome is how a command ended: the exit status it gives, and the stop
// signal that ended it, 0 for none (its status is then 128 + that signal).
struct Outcome {
    int status = 0;
    int stoppedby = 0;
    Outcome(int exitstatus = 0) : status(exitstatus) {}  // NOLINT: a status is an outcome
    static Outcome stopped(int signo)
    {
        Outcome o(128 + signo);
        o.stoppedby = signo;
        return o;
    }
};

// worse is the outcome to give of two: a stop wins, then the higher status.
Outcome worse(const Outcome &a, const Outcome &b);

// exitstatus is what main returns for outcome; a stopped outcome instead
// ends the program by its signal (endby), so that a shell sees it killed by
// that signal and stops a loop as it would. Main calls it last, once every
// clean-up of the command has run.
int exitstatus(const Outcome &outcome);

// endby ends the program by signo, as the signal would have ended it had
// nothing caught it: its parent sees it killed by that signal.
[[noreturn]] void endby(int signo);

}  // namespace speedgauge::stops

#pragma once

// Watchdog: the last word of a program that is killed outright. A child of
// its own, which outlives the program (no death signal, the stop signals
// ignored, a process group of its own), is told words on a pipe whose other
// end only the program holds; should that pipe end without "done" (the
// program was killed, or crashed), it runs its command with every word it
// was told appended. A scheduler's delete of the jobs a run submitted is
// such a command: the jobs then go with the run, however it ends.

#include <string>
#include <vector>

#include "process/child.hpp"

namespace speedgauge::process {

class Watchdog {
  public:
    // command is the program, looked up in PATH now, and its first
    // arguments. A watchdog that cannot be started is no watchdog:
    // started() tells.
    explicit Watchdog(std::vector<std::string> command);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    bool started() const { return write_ >= 0; }
    // tell adds a word to the command's arguments.
    void tell(const std::string &word);
    // done tells it that nothing is left for it to do, and waits a moment
    // for it to end.
    void done();
    // abandon leaves the words to it: it runs its command now, as it would
    // at this program's death, and goes on alone.
    void abandon();

  private:
    void closewrite();
    Child child_;
    int write_ = -1;
};

}  // namespace speedgauge::process

// Child processes, started from an argument vector (never through a shell)
// and owned: whoever spawns one waits for it.
#ifndef SPEEDGAUGE_FLEET_PROCESS_HPP
#define SPEEDGAUGE_FLEET_PROCESS_HPP

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace speedgauge::fleet {

struct Spawned {
    pid_t pid;  // -1 when it could not be started
    int error;  // errno of the failure, 0 when started
};

// spawn starts argv[0], looked up in PATH, with the given descriptors as its
// standard input, output and error, the default signal dispositions and none
// blocked. newgroup puts it in a process group of its own, so that a
// terminal's interrupt reaches only this program, which decides what to
// forward. The child gets deathsignal when this program dies, however it
// dies (PR_SET_PDEATHSIG), so that it never outlives it unasked.
Spawned spawn(const std::vector<std::string> &argv, int in, int out, int err, bool newgroup,
              int deathsignal = 0);

// Piped is a child started by spawnpiped, with the read ends of its
// standard output and error; out and err are -1 when it did not start.
struct Piped {
    Spawned child;
    int out;
    int err;
};

// spawnpiped spawns argv in a process group of its own, with its standard
// input from /dev/null and its two outputs on pipes; child.error is the
// errno of a pipe or the start that failed.
Piped spawnpiped(const std::vector<std::string> &argv, int deathsignal);

// waitfor waits for pid and returns its exit status, or 128 + the signal
// that ended it.
int waitfor(pid_t pid);

struct Captured {
    int status;         // as waitfor, 127 when it could not be started, 128 + 9 when it overran
    std::string out;    // its standard output
    std::string error;  // the first line of its standard error
};

// capture runs argv with no input and collects its output; past bound it is
// killed.
Captured capture(const std::vector<std::string> &argv, std::chrono::milliseconds bound);

// TempFolder is a new folder under TMPDIR (or /tmp), removed with what it
// holds when it goes.
class TempFolder {
  public:
    TempFolder();  // throws std::runtime_error when none can be made
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    // write puts a file of that name and text in the folder and returns its path.
    std::string write(const std::string &name, const std::string &text);

  private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace speedgauge::fleet

#endif

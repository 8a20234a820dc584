// Runs the built speedgauge-fleet as a child process, with a given standard
// input, extra environment and working folder, and collects its exit status
// and both outputs.
#ifndef SPEEDGAUGE_TESTS_FLEET_RUNFLEET_HPP
#define SPEEDGAUGE_TESTS_FLEET_RUNFLEET_HPP

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/tempdir.hpp"

namespace speedgauge::testing {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long maxrsskb = 0;  // the peak resident memory of the program, in KiB
};

struct Launch {
    std::vector<std::string> args;
    std::string input;                                             // standard input
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    std::vector<std::string> unset;  // removed from the child's environment
    std::string folder;              // the working folder, "" for this one
    // setrlimit's limits, soft and hard, set in the child.
    std::vector<std::pair<int, rlim_t>> limits = {};
    // Standard output a pipe whose reader has gone, as for `| head -1`.
    bool readergone = false;
    // Standard input: this file opened instead of input, or closed for "-".
    std::string inputfile = "";
    // Signals the program starts with ignored, as nohup ignores SIGHUP.
    std::vector<int> ignored = {};
};

inline std::string readfile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Child is a running speedgauge-fleet; finish waits for it.
class Child {
  public:
    explicit Child(const Launch &launch)
    {
        std::FILE *in = std::tmpfile();
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        if (in == nullptr || out_ == nullptr || err_ == nullptr)
            throw std::runtime_error("no temporary file");
        std::fwrite(launch.input.data(), 1, launch.input.size(), in);
        std::fflush(in);
        lseek(fileno(in), 0, SEEK_SET);

        std::vector<std::string> argv{SPEEDGAUGE_FLEET_PROGRAM};
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        std::vector<char *> cargv;
        cargv.reserve(argv.size() + 1);
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        int gone[2] = {-1, -1};
        if (launch.readergone) {
            if (pipe(gone) != 0)
                throw std::runtime_error("no pipe");
            close(gone[0]);  // before the child runs: its writes find no reader
        }
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            for (const auto &[name, value] : launch.environment)
                setenv(name.c_str(), value.c_str(), 1);
            for (const auto &name : launch.unset)
                unsetenv(name.c_str());
            for (const auto &[resource, value] : launch.limits) {
                const rlimit limit{value, value};
                if (setrlimit(resource, &limit) != 0)
                    _exit(125);
            }
            // Signals ignored here (as a test runner may) stay so across exec.
            signal(SIGPIPE, SIG_DFL);
            for (const int signo : {SIGHUP, SIGINT, SIGTERM})
                signal(signo, SIG_DFL);
            for (const int signo : launch.ignored)
                signal(signo, SIG_IGN);
            const int out = launch.readergone ? gone[1] : fileno(out_);
            if (dup2(fileno(in), 0) < 0 || dup2(out, 1) < 0 || dup2(fileno(err_), 2) < 0 ||
                (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0))
                _exit(126);
            if (launch.inputfile == "-")
                close(0);
            else if (!launch.inputfile.empty()) {
                const int file = open(launch.inputfile.c_str(), O_RDONLY);
                if (file < 0 || dup2(file, 0) < 0)
                    _exit(126);
            }
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        if (launch.readergone)
            close(gone[1]);
        std::fclose(in);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }

    pid_t pid() const { return pid_; }

    Outcome finish()
    {
        int wstatus = 0;
        rusage usage{};
        while (wait4(pid_, &wstatus, 0, &usage) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        Outcome outcome{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), "", "",
                        usage.ru_maxrss};
        outcome.out = readall(out_);
        outcome.err = readall(err_);
        std::fclose(out_);
        std::fclose(err_);
        return outcome;
    }

  private:
    static std::string readall(std::FILE *f)
    {
        std::string text;
        lseek(fileno(f), 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = read(fileno(f), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    std::FILE *out_ = nullptr;
    std::FILE *err_ = nullptr;
};

inline Outcome runfleet(const Launch &launch)
{
    return Child(launch).finish();
}

}  // namespace speedgauge::testing

#endif

// The ssh command that runs speedgauge-report on one host, and the small
// program of the host's shell that runs it there and ends it.
//
// The host's end of the run is bound to the fleet's: the program there
// reads what the fleet writes on the connection, a line every HEARTBEAT, and
// ends the report (SIGTERM, SIGKILL 10 s later) when the connection ends (a
// stop closes it) or has been silent for QUIET_SECONDS (a connection lost);
// it ends it too at the time limit, with coreutils' timeout. Nothing of the
// run is left on the host once the report has ended, a copy of the report
// program and its folder with it.
#ifndef SPEEDGAUGE_FLEET_SSH_LAUNCH_HPP
#define SPEEDGAUGE_FLEET_SSH_LAUNCH_HPP

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace speedgauge::fleet::ssh {

constexpr auto HEARTBEAT = std::chrono::seconds(1);
constexpr int QUIET_SECONDS = 20;
// CONNECT_SECONDS bounds ssh's connection to a host; ALIVE_SECONDS and
// ALIVE_COUNT are how often ssh asks a host that has gone quiet whether it
// is there, and how many times before it gives the connection up.
constexpr int CONNECT_SECONDS = 10;
constexpr int ALIVE_SECONDS = 5;
constexpr int ALIVE_COUNT = 3;

// MARK begins the lines the host's program writes of its own on standard
// error, each a word of what happened and its details.
constexpr std::string_view MARK = "speedgauge-fleet-ssh: ";

// SshJob is what one host is asked to run.
struct SshJob {
    std::string host;
    std::string config;  // ssh's configuration file (ssh -F), "" for the user's own
    // report: the report program's path on the host; copied: instead, the
    // program comes first on the connection, of this many bytes, to run from
    // a private folder made for it.
    std::string report;
    bool copied = false;
    std::uint64_t bytes = 0;
    std::vector<std::string> reportargs;
    int timelimit = 0;  // minutes
    int task = 0;
};

// quoted is word as a POSIX shell reads it back, whatever it holds.
std::string quoted(std::string_view word);

// remotecommand is the command line the host's shell runs: the program
// above, its words each quoted.
std::string remotecommand(const SshJob &job);

// sshargv is the ssh command: never asking anything (BatchMode), checking
// the host key strictly, within the connection bounds, with no terminal.
std::vector<std::string> sshargv(const SshJob &job);

}  // namespace speedgauge::fleet::ssh

#endif

#include "fleet/ssh/launch.hpp"

namespace speedgauge::fleet::ssh {

namespace {

// PROGRAM is what the host's /bin/sh runs, with the time limit in seconds,
// the node's name and task, the report program ("-" for one that comes
// first on the connection, and then its size) and the report's options.
// Descriptor 3 keeps the connection, which the watch of the fleet reads:
// a command in the background of a shell without job control reads
// /dev/null otherwise. The watch holds neither output of the connection,
// so that the host's sshd ends the session as soon as the report has.
constexpr const char *PROGRAM = R"sh(mark() { printf 'speedgauge-fleet-ssh: %s\n' "$*" >&2; }
limit=$1 node=$2 task=$3 report=$4
shift 4
exec 3<&0
command -v timeout >/dev/null 2>&1 || { mark notimeout; exit 125; }
if [ "$report" = - ]; then
    bytes=$1
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/speedgauge-fleet.XXXXXXXXXX") || { mark nofolder; exit 125; }
    trap 'rm -rf "$dir"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    report=$dir/speedgauge-report
    head -c "$bytes" <&3 >"$report" && [ "$(wc -c <"$report")" -eq "$bytes" ] ||
        { mark shortcopy; exit 125; }
    chmod 700 "$report"
fi
[ -f "$report" ] && [ -x "$report" ] || { mark missing "$report"; exit 127; }
SPEEDGAUGE_FLEET_NODE=$node SPEEDGAUGE_FLEET_TASK=$task \
    timeout -k 10 "$limit" "$report" --json "$@" </dev/null 3<&- &
pid=$!
mark started
(while timeout QUIET sh -c 'IFS= read -r beat'; do :; done; kill -TERM "$pid") \
    <&3 >/dev/null 2>&1 &
watch=$!
wait "$pid"
status=$?
kill "$watch" 2>/dev/null
[ "$status" -eq 124 ] && mark timedout
exit "$status")sh";

}  // namespace

std::string quoted(std::string_view word)
{
    std::string text = "'";
    for (const char c : word) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

std::string remotecommand(const SshJob &job)
{
    std::string program = PROGRAM;
    const std::string quiet = "QUIET";
    program.replace(program.find(quiet), quiet.size(), std::to_string(QUIET_SECONDS));
    std::string command = "exec /bin/sh -c " + quoted(program) + " speedgauge-fleet " +
                          std::to_string(job.timelimit * 60) + " " + quoted(job.host) + " " +
                          std::to_string(job.task) + " ";
    command += job.copied ? "- " + std::to_string(job.bytes) : quoted(job.report);
    for (const std::string &arg : job.reportargs)
        command += " " + quoted(arg);
    return command;
}

std::vector<std::string> sshargv(const SshJob &job)
{
    std::vector<std::string> argv{"ssh"};
    if (!job.config.empty()) {
        argv.emplace_back("-F");
        argv.push_back(job.config);
    }
    for (const std::string &option :
         {std::string("BatchMode=yes"), std::string("StrictHostKeyChecking=yes"),
          "ConnectTimeout=" + std::to_string(CONNECT_SECONDS),
          "ServerAliveInterval=" + std::to_string(ALIVE_SECONDS),
          "ServerAliveCountMax=" + std::to_string(ALIVE_COUNT)}) {
        argv.emplace_back("-o");
        argv.push_back(option);
    }
    argv.emplace_back("-T");
    argv.emplace_back("--");
    argv.push_back(job.host);
    argv.push_back(remotecommand(job));
    return argv;
}

}  // namespace speedgauge::fleet::ssh

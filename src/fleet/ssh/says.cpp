/*
 * Sorts the lines of ssh's standard error by their fixed English wording and words a failed
 * connection for the user. sshsays() looks at one line at a time and keeps no state; its caller
 * remembers the fault worth telling and passes it to faultwords() once ssh has ended with status
 * 255.
 */
#include "fleet/ssh/says.hpp"

#include "fleet/ssh/launch.hpp"

namespace speedgauge::fleet::ssh {

namespace {

bool startswith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

bool holds(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

}  // namespace

// The tests run in order and the first match wins, so narrow patterns must stay ahead of broad
// ones. "ssh: connect to host n1 port 22: Connection refused" is unreachable only because it is
// tested before the bare "ssh: " near the end, which gives said.
SshSays sshsays(std::string_view line)
{
    using What = SshSays::What;
    // The word runs to the first space or, without one, to the end of the line: after MARK,
    // "missing /opt/r" gives "missing" and "started" gives itself.
    if (startswith(line, MARK)) {
        const std::string_view rest = line.substr(MARK.size());
        return {What::mark, std::string(rest.substr(0, rest.find(' ')))};
    }
    if (startswith(line, "ssh: connect to host ") || startswith(line, "ssh: Could not resolve ") ||
        startswith(line, "kex_exchange_identification: ") ||
        holds(line, "Connection timed out during banner exchange") ||
        (startswith(line, "Connection closed by ") && holds(line, " port ")) ||
        (startswith(line, "Connection reset by ") && holds(line, " port ")))
        return {What::unreachable, ""};
    if (holds(line, "Permission denied (") || startswith(line, "Received disconnect from ") ||
        startswith(line, "Too many authentication failures"))
        return {What::denied, ""};
    // ssh words a changed key in two places, a banner and a line naming the host. Both give the
    // same kind, and the caller prefers the one that names the host.
    if (holds(line, "REMOTE HOST IDENTIFICATION HAS CHANGED") ||
        (startswith(line, "Host key for ") && holds(line, " has changed")))
        return {What::changedkey, ""};
    if (startswith(line, "No ") && holds(line, " host key is known for "))
        return {What::unknownkey, ""};
    if (startswith(line, "Timeout, server ") || startswith(line, "client_loop: ") ||
        (startswith(line, "Connection to ") && holds(line, " closed by remote host")) ||
        startswith(line, "Write failed: ") || startswith(line, "packet_write_wait: "))
        return {What::lost, ""};
    // The rest of what ssh says of a host key it cannot trust.
    if (startswith(line, "@@@") || startswith(line, "@ ") ||
        line == "Host key verification failed." ||
        startswith(line, "IT IS POSSIBLE THAT SOMEONE") || startswith(line, "Someone could be ") ||
        startswith(line, "It is also possible that a host key") ||
        startswith(line, "The fingerprint for the ") || startswith(line, "Please contact your ") ||
        startswith(line, "Add correct host key in ") || startswith(line, "Offending ") ||
        startswith(line, "  remove with:") || startswith(line, "  ssh-keygen -f ") ||
        startswith(line, "SHA256:") || startswith(line, "Warning: ") || startswith(line, "ssh: "))
        return {What::said, ""};
    // An unmatched line counts as other and is passed on as the host's output, so a message of
    // ssh's in new wording would still be seen, but not as a fault.
    return {};
}

// Picks the advice by the kind of fault and quotes ssh's own line in it. The kinds that name no
// fault leave the switch, and started then decides: true gives a lost connection, false a plain
// ssh failure, each with the line added only when there is one.
std::string faultwords(SshSays::What what, std::string_view line, const std::string &host,
                       bool started)
{
    const std::string said(line);
    switch (what) {
    case SshSays::What::unreachable:
        return "unreachable: " + said;
    case SshSays::What::denied:
        return "authentication refused (" + said + "): the host takes none of the keys ssh offered";
    case SshSays::What::unknownkey:
        return "its host key is not known (" + said +
               "): check the host's key out of band, then add it to known_hosts";
    case SshSays::What::changedkey:
        return "its host key has changed (" + said +
               "): check the host; if the new key is right, remove the old one with "
               "ssh-keygen -R " +
               host;
    case SshSays::What::lost:
        return "the connection was lost (" + said + "); the report ends on the host within " +
               std::to_string(QUIET_SECONDS) + " s of its last word from here";
    case SshSays::What::other:
    case SshSays::What::said:
    case SshSays::What::mark:
        break;
    }
    // Quiet, ssh says nothing of a connection that went; it went once the
    // report had started.
    if (started)
        return "the connection was lost" + (said.empty() ? std::string() : " (" + said + ")") +
               "; the report ends on the host within " + std::to_string(QUIET_SECONDS) +
               " s of its last word from here";
    return "ssh failed (status 255)" + (said.empty() ? std::string() : ": " + said);
}

}  // namespace speedgauge::fleet::ssh

// What ssh says of its own, from its own lines, and the words of a host's
// failure.
#include <gtest/gtest.h>

#include "fleet/ssh/says.hpp"

namespace speedgauge::fleet::ssh {
namespace {

// Gives sshsays one line at a time and checks the kind it finds and, for the fleet's own marks,
// the word after the prefix. The second test takes such a kind on to faultwords, which turns it,
// with ssh's line, the host's name and a flag for a lost connection, into the sentence for the
// user.
TEST(FleetSsh, ItsOwnLinesAreToldApart)
{
    using What = SshSays::What;
    struct Case {
        const char *line;
        What what;
    };
    // Some rows are near misses: "Permission to write the raw file" shares only its first word
    // with a denial, and "Host key verification failed." is ssh's own but names no cause, so it is
    // said and not changedkey.
    const Case cases[] = {
        {"ssh: connect to host 10.0.0.2 port 22: Connection refused", What::unreachable},
        {"ssh: connect to host 10.0.0.2 port 22: No route to host", What::unreachable},
        {"ssh: connect to host 10.0.0.2 port 22: Connection timed out", What::unreachable},
        {"ssh: Could not resolve hostname nosuch: Name or service not known", What::unreachable},
        {"kex_exchange_identification: read: Connection reset by peer", What::unreachable},
        {"Connection closed by 10.0.0.2 port 22", What::unreachable},
        {"root@10.0.0.2: Permission denied (publickey).", What::denied},
        {"Permission denied (publickey,password).", What::denied},
        {"No ED25519 host key is known for 10.0.0.2 and you have requested strict checking.",
         What::unknownkey},
        {"@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @", What::changedkey},
        {"Host key for 10.0.0.2 has changed and you have requested strict checking.",
         What::changedkey},
        {"Timeout, server 10.0.0.2 not responding.", What::lost},
        {"Connection to 10.0.0.2 closed by remote host.", What::lost},
        {"client_loop: send disconnect: Broken pipe", What::lost},
        {"Host key verification failed.", What::said},
        {"IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!", What::said},
        {"speedgauge-fleet-ssh: missing /opt/sg/speedgauge-report", What::mark},
        {"speedgauge-report: cannot pin to a CPU", What::other},
        {"Permission to write the raw file", What::other},
        {"", What::other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sshsays(c.line).what, c.what) << c.line;
    // The word ends at the first space, so the path after missing isn't part of it; timedout has
    // nothing after it and must be found as well.
    EXPECT_EQ(sshsays("speedgauge-fleet-ssh: missing /x").word, "missing");
    EXPECT_EQ(sshsays("speedgauge-fleet-ssh: timedout").word, "timedout");
}

TEST(FleetSsh, AFailureSaysWhatToDo)
{
    using What = SshSays::What;
    // The line from ssh is quoted in the brackets, while the host to give ssh-keygen comes from
    // the third argument: h in the one, n1 in the other.
    EXPECT_EQ(faultwords(What::changedkey, "Host key for h has changed", "n1", false),
              "its host key has changed (Host key for h has changed): check the host; if the new "
              "key is right, remove the old one with ssh-keygen -R n1");
    EXPECT_NE(faultwords(What::unknownkey, "No ED25519 host key is known", "n1", false)
                  .find("add it to known_hosts"),
              std::string::npos);
    // With no line to quote, the words fall back on ssh's status, 255. The next check changes only
    // the flag, and the sentence must then open with the lost connection.
    EXPECT_EQ(faultwords(What::other, "", "n1", false), "ssh failed (status 255)");
    EXPECT_EQ(faultwords(What::other, "", "n1", true).rfind("the connection was lost; ", 0), 0u);
}

}  // namespace
}  // namespace speedgauge::fleet::ssh

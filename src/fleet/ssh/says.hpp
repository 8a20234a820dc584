// What ssh says of its own on its standard error, told apart from what the
// host's programs write there: why it could not reach a host, log in,
// trust its key or keep the connection; and what the run's program on the
// host says of its own (launch.hpp's MARK lines).
#ifndef SPEEDGAUGE_FLEET_SSH_SAYS_HPP
#define SPEEDGAUGE_FLEET_SSH_SAYS_HPP

#include <string>
#include <string_view>

namespace speedgauge::fleet::ssh {

struct SshSays {
    enum class What {
        other,        // not ssh's own: the host's
        said,         // ssh's own, of no fault this program tells
        unreachable,  // the host could not be reached: no route, refused, no answer
        denied,       // the host took none of the keys offered
        unknownkey,   // the host's key is not in known_hosts
        changedkey,   // the host's key is not the one known_hosts holds
        lost,         // the connection went quiet or was closed
        mark,         // the run's program on the host: word says what
    };
    What what = What::other;
    std::string word;  // of a mark: "missing", "timedout"...
};

// sshsays reads a line of ssh's standard error.
SshSays sshsays(std::string_view line);

// faultwords says why a host's ssh ended with ssh's own failure (status
// 255), from the first line of what it said of it; started tells that the
// report had started on the host.
std::string faultwords(SshSays::What what, std::string_view line, const std::string &host,
                       bool started);

}  // namespace speedgauge::fleet::ssh

#endif

// The hosts a run over SSH goes to: --hosts, node sets (node[01-16],gpu1),
// and --hostfile, a file that names them, one a line (or a node set a
// line), # comments and blank lines aside.
#ifndef SPEEDGAUGE_FLEET_SSH_HOSTS_HPP
#define SPEEDGAUGE_FLEET_SSH_HOSTS_HPP

#include <optional>
#include <string>
#include <vector>

namespace speedgauge::fleet::ssh {

// hostsof gives the hosts of sets and of hostfile ("" for none), in order;
// none, with fault, for a set or file that cannot be read, a name that
// cannot stand in a command as it is, or a host named twice.
std::optional<std::vector<std::string>> hostsof(const std::vector<std::string> &sets,
                                                const std::string &hostfile, std::string &fault);

}  // namespace speedgauge::fleet::ssh

#endif

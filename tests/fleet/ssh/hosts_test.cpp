// The hosts of --hosts and --hostfile.
#include <gtest/gtest.h>

#include "fleet/ssh/hosts.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet::ssh {
namespace {

// Checks hostsof, which joins the sets of --hosts and the lines of a host file into one list in
// the order given, or returns no value and fills in a fault. A mix of both sources is compared
// name by name first; each row of the table then gives sets, a file and the fault expected, where
// an empty fault means that hosts must come back.
TEST(FleetSsh, TheHostsOfTheListsAndTheFile)
{
    const testing::TempDir dir;
    // Holds a comment line, a comment after a host, an empty line and an indent, none of which may
    // reach the names. The zeros in ssh[01-02] must stay: ssh01, not ssh1.
    const std::string file =
        dir.write("hosts", "# the lab\nlab[1-2]   # two\n\n  gpu1\nssh[01-02]\n");
    std::string fault;
    EXPECT_EQ(
        hostsof({"a,b", "c[1-2]"}, file, fault),
        (std::vector<std::string>{"a", "b", "c1", "c2", "lab1", "lab2", "gpu1", "ssh01", "ssh02"}))
        << fault;
    EXPECT_EQ(fault, "");
    struct Case {
        std::vector<std::string> sets;
        std::string file;
        std::string fault;
    };
    const Case cases[] = {
        {{"a,a"}, "", "--hosts: a is named twice"},
        {{"a"}, file, ""},
        {{"lab1"}, file, "--hostfile " + file + ":2: lab1 is named twice"},
        {{"-oProxyCommand=x"}, "", "--hosts: -oProxyCommand=x is not a host's name"},
        {{"a;b"}, "", "--hosts: a;b is not a host's name"},
        {{"n[1-"}, "", "--hosts: n[1- is no list of hosts: a '[' that is not closed"},
        {{}, dir.file("nosuch"), "--hostfile: cannot read " + dir.file("nosuch")},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto hosts = hostsof(c.sets, c.file, why);
        EXPECT_EQ(hosts.has_value(), c.fault.empty()) << c.fault;
        // A search held to position 0 tests for a prefix, so a fault may go on after the words
        // listed.
        EXPECT_EQ(why.rfind(c.fault, 0), 0u) << why;
    }
}

}  // namespace
}  // namespace speedgauge::fleet::ssh

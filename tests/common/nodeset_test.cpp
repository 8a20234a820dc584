// Node sets as Slurm and the parallel shells write them.
#include "common/nodeset.hpp"

#include <gtest/gtest.h>

namespace {

using speedgauge::expandnodeset;
using Names = std::vector<std::string>;

TEST(NodeSet, NamesAndRangesExpandInTheirOrder)
{
    struct Case {
        const char *set;
        Names names;
    };
    // A range keeps the zero padding it is written with: 08-10 gives node08, node09, node10, while
    // 9-11 gives node9 to node11. With two brackets the last one varies fastest, so rack1-n2 comes
    // before rack2-n1.
    const Case cases[] = {
        {"a", {"a"}},
        {"a,b.example,c-1", {"a", "b.example", "c-1"}},
        {"node[01-03]", {"node01", "node02", "node03"}},
        {"node[08-10]", {"node08", "node09", "node10"}},
        {"node[9-11]", {"node9", "node10", "node11"}},
        {"gpu[1,3],cpu[2-3]", {"gpu1", "gpu3", "cpu2", "cpu3"}},
        {"rack[1-2]-n[1-2]", {"rack1-n1", "rack1-n2", "rack2-n1", "rack2-n2"}},
        {"n[1]x", {"n1x"}},
    };
    for (const Case &c : cases) {
        std::string fault;
        EXPECT_EQ(expandnodeset(c.set, fault), c.names) << c.set << ": " << fault;
    }
}

TEST(NodeSet, WhatIsNoNodeSetIsSaid)
{
    struct Case {
        const char *set;
        const char *fault;
    };
    // The last two rows reach the limit of 100000 names in different ways: 1-100001 is too long by
    // itself, while two ranges of 1000 are each within it but multiply to 1000000.
    const Case cases[] = {
        {"", "an empty name"},
        {"a,,b", "an empty name"},
        {"node[1-3", "a '[' that is not closed"},
        {"node1-3]", "a ']' with no '[' before it"},
        {"node[1-[2]]", "a '[' inside brackets"},
        {"node[3-1]", "[3-1] is not a list of numbers and ranges such as 01-16,20"},
        {"node[a-b]", "[a-b] is not a list"},
        {"node[]", "[] is not a list"},
        {"n[1-100001]", "[1-100001] gives more than 100000 names"},
        {"n[1-1000]m[1-1000]", "it gives more than 100000 names"},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so a message left by an earlier one cannot satisfy the check below.
        std::string fault;
        EXPECT_FALSE(expandnodeset(c.set, fault)) << c.set;
        // rfind from position 0 can match only at the start, so this is a prefix test and a row
        // may give just the beginning of its message.
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.set << ": " << fault;
    }
}

}  // namespace

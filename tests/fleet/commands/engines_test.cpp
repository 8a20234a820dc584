// The engines' table: each engine's options are its own, it refuses what
// does not fit them, and the engine a run takes by default is the one whose
// job this program runs in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "fleet/commands/engines.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::fleet {
namespace {

// refusal is why the engine of that name refuses the request, "" for none.
std::string refusal(const std::string &name, const EngineArgs &args, const RunRequest &request)
{
    std::string refused;
    const std::unique_ptr<Engine> engine = engineof(name)->make(args, request, refused);
    EXPECT_EQ(engine == nullptr, !refused.empty()) << name;
    return refused;
}

TEST(FleetEngines, EachEngineRefusesWhatDoesNotFitItsOwnOptions)
{
    // Outside any job of either, whatever the tests run in.
    for (const char *name : {"SLURM_JOB_ID", "JOB_ID", "PE_HOSTFILE"})
        unsetenv(name);
    RunRequest all;
    all.all = true;
    RunRequest three;
    three.nodes = 3;
    const RunRequest none;
    // Shared: a run says which hosts, one way; a count of them is enough.
    for (const char *e : {"slurm", "gridengine"}) {
        EXPECT_EQ(refusal(e, {}, three), "") << e;
        EXPECT_EQ(refusal(e, {}, all), "") << e;
        EXPECT_NE(refusal(e, {}, none).find("say which"), std::string::npos) << e;
        RunRequest both = all;
        both.nodes = 3;
        EXPECT_NE(refusal(e, {}, both), "") << e;
    }
    EXPECT_NE(refusal("slurm", {{"--nodelist", {"n[1-2]"}}}, all), "");
    EXPECT_EQ(refusal("slurm", {{"--nodelist", {"n[1-2]"}}}, none), "");
    EXPECT_NE(refusal("gridengine", {{"--hosts", {"ge1"}}}, three), "");
    // A name that cannot stand in a command as it is is no host or queue.
    for (const char *name : {"ge1;rm", "-q", "a b", "$(x)", "", ".."}) {
        EXPECT_NE(refusal("gridengine", {{"--hosts", {"ge1", name}}}, none), "") << name;
        EXPECT_NE(refusal("gridengine", {{"--queue", {name}}}, all), "") << name;
    }
    EXPECT_EQ(refusal("gridengine", {{"--hosts", {"ge1", "n-2.cluster_a"}}}, none), "");
    EXPECT_NE(refusal("gridengine", {{"--hosts", {"ge[1-2],ge2"}}}, none).find("named twice"),
              std::string::npos);
    // Over SSH the hosts are named: no scheduler picks them.
    EXPECT_EQ(refusal("ssh", {{"--hosts", {"node[01-16]"}}}, none), "");
    EXPECT_EQ(refusal("ssh", {{"--hostfile", {"hosts"}}}, none), "");
    EXPECT_NE(refusal("ssh", {{"--hosts", {"a"}}}, three).find("--nodes and --all"),
              std::string::npos);
    EXPECT_NE(refusal("ssh", {}, all).find("--nodes and --all"), std::string::npos);
    EXPECT_NE(refusal("ssh", {}, none).find("say which hosts"), std::string::npos);
    for (const char *fanout : {"0", "1001", "x", "-1"})
        EXPECT_NE(refusal("ssh", {{"--hosts", {"a"}}, {"--fanout", {fanout}}}, none), "") << fanout;
    // A configuration ssh could not read would fail every host alike: the
    // run ends before any.
    const testing::TempDir dir;
    std::string refused;
    const auto ssh = engineof("ssh")->make(
        {{"--hosts", {"a"}}, {"--ssh-config", {dir.file("nosuch")}}}, none, refused);
    ASSERT_NE(ssh, nullptr) << refused;
    EXPECT_EQ(ssh->choose(none).fault,
              "--ssh-config: cannot read " + dir.file("nosuch") + ": No such file or directory");

    // No two engines declare one option apart, and each option is its
    // engine's.
    std::set<std::string> names;
    for (const EngineKind &kind : engines()) {
        EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
        for (const EngineOption &o : kind.options) {
            const auto owners = ownersof(o.name);
            EXPECT_NE(std::find(owners.begin(), owners.end(), &kind), owners.end()) << o.name;
        }
    }
    EXPECT_TRUE(ownersof("--nodes").empty());
    EXPECT_EQ(ownersof("--hosts").size(), 2u);
    EXPECT_EQ(engineof("nosuch"), nullptr);
}

// Without --scheduler, the engine whose job this program runs in; else the
// first. Which job it is comes of the environment alone: no file is read.
TEST(FleetEngines, TheDefaultIsTheEngineOfTheJobThisRunsIn)
{
    struct Case {
        std::map<std::string, std::string> env;
        const char *engine;
    };
    const Case cases[] = {
        {{}, "slurm"},
        {{{"SLURM_JOB_ID", "8"}}, "slurm"},
        {{{"JOB_ID", "12"}, {"PE_HOSTFILE", "pe_hosts"}}, "gridengine"},
        {{{"JOB_ID", "12"}}, "slurm"},
        {{{"SLURM_JOB_ID", "8"}, {"JOB_ID", "12"}, {"PE_HOSTFILE", "pe_hosts"}}, "slurm"},
    };
    for (const Case &c : cases) {
        for (const char *name : {"SLURM_JOB_ID", "JOB_ID", "PE_HOSTFILE"})
            unsetenv(name);
        for (const auto &[name, value] : c.env)
            setenv(name.c_str(), value.c_str(), 1);
        EXPECT_EQ(engineof("")->name, c.engine) << c.env.size();
    }
    for (const char *name : {"SLURM_JOB_ID", "JOB_ID", "PE_HOSTFILE"})
        unsetenv(name);
}

}  // namespace
}  // namespace speedgauge::fleet

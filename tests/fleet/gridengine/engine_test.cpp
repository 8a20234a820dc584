// The one engine interface: what each engine refuses before anything runs,
// the same for what the two share.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fleet/engine/engine.hpp"

namespace speedgauge::fleet {
namespace {

TEST(FleetEngine, EachEngineRefusesWhatIsNotItsOwn)
{
    // Outside any job of either, whatever the tests run in.
    for (const char *name : {"SLURM_JOB_ID", "JOB_ID", "PE_HOSTFILE"})
        unsetenv(name);
    const std::unique_ptr<Engine> slurm = slurmengine();
    const std::unique_ptr<Engine> grid = gridengine();
    EXPECT_EQ(slurm->client(), "srun");
    EXPECT_EQ(grid->client(), "qsub");

    const auto options = [](auto &&set) {
        RunOptions o;
        set(o);
        return o;
    };
    RunRequest all;
    all.all = true;
    const RunRequest none;
    const RunOptions three = options([](RunOptions &o) { o.nodes = 3; });
    // Shared: a run says which hosts, one way; a count of them is enough.
    for (Engine *e : {slurm.get(), grid.get()}) {
        EXPECT_EQ(e->refused(three, none), "") << e->client();
        EXPECT_EQ(e->refused(RunOptions{}, all), "") << e->client();
        EXPECT_NE(e->refused(RunOptions{}, none).find("say which"), std::string::npos)
            << e->client();
        EXPECT_NE(e->refused(three, all), "") << e->client();
    }
    // Each refuses the other's options.
    EXPECT_NE(slurm->refused(options([](RunOptions &o) { o.hosts = {"ge1"}; }), none), "");
    EXPECT_NE(slurm->refused(options([](RunOptions &o) { o.queue = "all.q"; }), all), "");
    EXPECT_NE(grid->refused(options([](RunOptions &o) { o.nodelist = "n[1-2]"; }), none), "");
    EXPECT_NE(grid->refused(options([](RunOptions &o) { o.partition = "debug"; }), all), "");
    // A name that cannot stand in a command as it is is no host or queue.
    for (const char *name : {"ge1;rm", "-q", "a b", "$(x)", "", ".."}) {
        EXPECT_NE(grid->refused(options([&](RunOptions &o) {
                                    o.hosts = {"ge1", name};
                                }),
                                none),
                  "")
            << name;
        EXPECT_NE(grid->refused(options([&](RunOptions &o) { o.queue = name; }), all), "") << name;
    }
    EXPECT_EQ(grid->refused(options([](RunOptions &o) {
                                o.hosts = {"ge1", "n-2.cluster_a"};
                            }),
                            none),
              "");
}

}  // namespace
}  // namespace speedgauge::fleet

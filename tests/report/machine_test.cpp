// The machine readers against saved /proc and /sys files, and the CPU lists
// they parse: each reader gives the value a fixture holds, and null for a
// file that is missing or says nothing it can read.
#include "report/machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/cpulist.hpp"
#include "support/tempdir.hpp"

namespace speedgauge::report {
namespace {

const std::string FIXTURES = SPEEDGAUGE_FIXTURES;
const std::string XEON_ROOT = FIXTURES + "/xeon";
const std::string ARM_ROOT = FIXTURES + "/arm";
const std::string MALFORMED_ROOT = FIXTURES + "/malformed";
const std::string MISSING_ROOT = FIXTURES + "/no-such-machine";

TEST(CpuList, ParsesWhatTheKernelAndTasksetWrite)
{
    struct Case {
        const char *text;
        std::optional<std::vector<int>> cpus;
    };
    using V = std::vector<int>;
    const Case cases[] = {
        {"0", V{0}},
        {"0-3", V{0, 1, 2, 3}},
        {"0-3,8,10-11\n", V{0, 1, 2, 3, 8, 10, 11}},
        {"5,2", V{5, 2}},  // in the order written
        {"7-7", V{7}},
        {"8191", V{8191}},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"8192", std::nullopt},
        {"99999999999", std::nullopt},
        {"3-1", std::nullopt},
        {"1,", std::nullopt},
        {",1", std::nullopt},
        {"1,,2", std::nullopt},
        {"1-", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x1", std::nullopt},
        {"1-2-3", std::nullopt},
        {"0-3\n\n", std::nullopt},
        {"1,1", std::nullopt},  // a CPU named twice
        {"0-3,2", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsecpulist(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(CpuList, FormatsSortedWithRanges)
{
    struct Case {
        std::vector<int> cpus;
        const char *text;
    };
    const Case cases[] = {
        {{}, ""},
        {{4}, "4"},
        {{0, 1}, "0-1"},
        {{0, 1, 2}, "0-2"},
        {{3, 0, 1, 2, 8, 10, 11, 12}, "0-3,8,10-12"},
        {{5, 5, 6}, "5-6"},
        {{1, 3, 5}, "1,3,5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatcpulist(c.cpus), c.text);
        if (!c.cpus.empty()) {
            // What it writes reads back as the same set.
            auto back = parsecpulist(c.text);
            ASSERT_TRUE(back.has_value()) << c.text;
            std::vector<int> sorted = c.cpus;
            std::sort(sorted.begin(), sorted.end());
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            EXPECT_EQ(*back, sorted) << c.text;
        }
    }
}

TEST(MachineReaders, FromFixtures)
{
    EXPECT_EQ(readcpumodel(XEON_ROOT), "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz");
    EXPECT_EQ(readhypervisor(XEON_ROOT), true);
    EXPECT_EQ(readlogicalcpus(XEON_ROOT), 8);
    EXPECT_EQ(readmeminfo(XEON_ROOT, "MemTotal"), 24680652ULL * 1024);
    EXPECT_EQ(readmeminfo(XEON_ROOT, "MemAvailable"), 24309872ULL * 1024);
    EXPECT_EQ(readmeminfo(XEON_ROOT, "Mem"), std::nullopt);  // a prefix is no field
    EXPECT_EQ(readgovernor(XEON_ROOT, 2), "performance");
    EXPECT_EQ(readgovernor(XEON_ROOT, 0), "powersave");
    EXPECT_EQ(readgovernor(XEON_ROOT, 1), std::nullopt);
    EXPECT_EQ(readboost(XEON_ROOT), true);  // no_turbo 0
    EXPECT_EQ(readload(XEON_ROOT), 0.52);
    EXPECT_EQ(readprocsrunning(XEON_ROOT), 3);
    EXPECT_EQ(readstealticks(XEON_ROOT, std::nullopt), 1234U);
    EXPECT_EQ(readstealticks(XEON_ROOT, 2), 934U);
    EXPECT_EQ(readstealticks(XEON_ROOT, 1), 200U);
    EXPECT_EQ(readstealticks(XEON_ROOT, 7), std::nullopt);

    EXPECT_EQ(readcpumodel(ARM_ROOT), std::nullopt);
    EXPECT_EQ(readhypervisor(ARM_ROOT), std::nullopt);  // no flags line to tell
    EXPECT_EQ(readlogicalcpus(ARM_ROOT), 1);
    EXPECT_EQ(readboost(ARM_ROOT), false);  // cpufreq/boost 0
    EXPECT_EQ(readstealticks(ARM_ROOT, 0), 0U);
}

TEST(MachineReaders, NullForMissingOrMalformedSources)
{
    for (const std::string &root : {MALFORMED_ROOT, MISSING_ROOT}) {
        EXPECT_EQ(readcpumodel(root), std::nullopt) << root;
        EXPECT_EQ(readlogicalcpus(root), std::nullopt) << root;
        EXPECT_EQ(readmeminfo(root, "MemTotal"), std::nullopt) << root;      // MB, not kB
        EXPECT_EQ(readmeminfo(root, "MemAvailable"), std::nullopt) << root;  // too large
        EXPECT_EQ(readgovernor(root, 0), std::nullopt) << root;
        EXPECT_EQ(readboost(root), std::nullopt) << root;
        EXPECT_EQ(readload(root), std::nullopt) << root;
        EXPECT_EQ(readprocsrunning(root), std::nullopt) << root;
        EXPECT_EQ(readstealticks(root, std::nullopt), std::nullopt) << root;  // too few columns
        EXPECT_EQ(readstealticks(root, 0), std::nullopt) << root;             // not a number
    }
    EXPECT_EQ(readhypervisor(MISSING_ROOT), std::nullopt);
}

TEST(MachineReaders, TheMachineAndItsConditions)
{
    const Identity identity{"node7", "Linux 6.1.0"};
    const Machine m = readmachine(XEON_ROOT, identity, 4, 2);
    EXPECT_EQ(m.hostname, "node7");
    EXPECT_EQ(m.kernel, "Linux 6.1.0");
    EXPECT_EQ(m.cpu_model, "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz");
    EXPECT_EQ(m.logical_cpus, 8);
    EXPECT_EQ(m.allowed_cpus, 4);
    EXPECT_EQ(m.memory_bytes, 24680652ULL * 1024);
    EXPECT_EQ(m.hypervisor, true);
    EXPECT_EQ(m.governor, "performance");  // of CPU 2, the one asked for
    EXPECT_EQ(m.boost, true);
    EXPECT_EQ(m.machine_id, "4c4c4544003a3e10804fb4c04f563933");

    const Machine none = readmachine(MISSING_ROOT, {}, std::nullopt, 0);
    EXPECT_FALSE(none.hostname || none.kernel || none.cpu_model || none.logical_cpus ||
                 none.allowed_cpus || none.memory_bytes || none.hypervisor || none.governor ||
                 none.boost || none.machine_id);
    EXPECT_EQ(readmachineid(MALFORMED_ROOT), std::nullopt);  // 31 digits

    const Conditions c = readconditions(XEON_ROOT, 2);
    EXPECT_EQ(c.load_1min, 0.52);
    EXPECT_EQ(c.runnable_others, 2);  // procs_running 3 counts the reader
    EXPECT_EQ(c.cpu, 2);
    const Conditions unknown = readconditions(MALFORMED_ROOT, std::nullopt);
    EXPECT_FALSE(unknown.load_1min || unknown.runnable_others || unknown.cpu);
}

// A kernel built for more CPUs than the C library's fixed set holds (1024)
// refuses that set with EINVAL: the set grows until the kernel takes it.
TEST(MachineReaders, AllowedCpusBeyondAThousandAndTwentyFour)
{
    const std::vector<int> set{0, 1023, 1024, 3000, 4095};
    const Affinity kernelof4096 = [&](std::size_t bytes, cpu_set_t *cpus) {
        if (bytes < 4096 / 8) {
            errno = EINVAL;
            return -1;
        }
        for (const int cpu : set)
            CPU_SET_S(static_cast<std::size_t>(cpu), bytes, cpus);
        return 0;
    };
    EXPECT_EQ(allowedcpus(kernelof4096), set);
    const Affinity refused = [](std::size_t, cpu_set_t *) {
        errno = EPERM;
        return -1;
    };
    EXPECT_TRUE(allowedcpus(refused).empty());
}

// /proc/cpuinfo has about 1.5 kB a CPU: with thousands of CPUs it is many
// megabytes, and only its first lines are read for the model.
TEST(MachineReaders, TheCpuModelOfAMachineOfManyCpus)
{
    const testing::TempDir folder;
    const std::string &root = folder.path();
    std::filesystem::create_directories(root + "/proc");
    {
        std::ofstream cpuinfo(root + "/proc/cpuinfo");
        for (int cpu = 0; cpu < 4096; cpu++)
            cpuinfo << "processor\t: " << cpu << "\nmodel name\t: Big Iron 9000\nflags\t\t: fpu "
                    << std::string(1500, 'x') << " hypervisor\n\n";
    }
    EXPECT_GT(std::filesystem::file_size(root + "/proc/cpuinfo"), std::uintmax_t{6} << 20);
    EXPECT_EQ(readcpumodel(root), "Big Iron 9000");
    EXPECT_EQ(readhypervisor(root), true);
}

TEST(MachineReaders, ThisMachine)
{
    // The real sources, where a test can only ask for consistency.
    const std::vector<int> allowed = allowedcpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
    const Identity identity = readidentity();
    ASSERT_TRUE(identity.hostname && identity.kernel);
    EXPECT_EQ(identity.kernel->rfind("Linux ", 0), 0U) << *identity.kernel;
    if (const auto online = readlogicalcpus("")) {
        EXPECT_GE(*online, static_cast<int>(allowed.size()));
    }
}

}  // namespace
}  // namespace speedgauge::report

// The watchdog: its command runs with the words it was told when the
// program that holds it dies without telling it done, or abandons it, and
// never once it is told done.
#include "process/watchdog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/tempdir.hpp"

namespace {

using namespace speedgauge;
using namespace std::chrono_literals;

// appears waits up to 5 s for a file to be there.
bool appears(const std::string &file)
{
    for (int i = 0; i < 500 && !std::filesystem::exists(file); i++)
        std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(file);
}

TEST(Watchdog, ItsCommandRunsOnlyWhenItsHolderGoesWithoutAWord)
{
    enum class Holder { done, abandons, dies, killed };
    for (const Holder holder : {Holder::done, Holder::abandons, Holder::dies, Holder::killed}) {
        SCOPED_TRACE(static_cast<int>(holder));
        const speedgauge::testing::TempDir dir;
        const std::string first = dir.file("first");
        const std::string second = dir.file("second");
        // The holder is a child of its own, which a test can kill.
        process::Setup setup;
        setup.out = process::Stream::null();
        setup.err = process::Stream::null();
        process::Child child = process::startfunction(
            [&] {
                process::Watchdog watchdog({"touch"});
                watchdog.tell(first);
                watchdog.tell(second);
                switch (holder) {
                case Holder::done:
                    watchdog.done();
                    break;
                case Holder::abandons:
                    watchdog.abandon();
                    break;
                case Holder::dies:
                    _exit(1);
                case Holder::killed:
                    pause();
                }
            },
            setup);
        ASSERT_TRUE(child.started());
        if (holder == Holder::killed) {
            std::this_thread::sleep_for(200ms);
            child.signal(SIGKILL);
        }
        EXPECT_EQ(process::wait(child, process::Clock::now() + 5s), process::Woke::ended);
        if (holder == Holder::done) {
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(std::filesystem::exists(first));
            continue;
        }
        EXPECT_TRUE(appears(first));
        EXPECT_TRUE(appears(second));
    }
}

}  // namespace

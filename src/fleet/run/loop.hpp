// The run loop: one run of the report program on the hosts of a request,
// through any engine, from the start of its tasks to the last look at what
// their scheduler still holds. The engine only translates (engine.hpp); the
// loop alone keeps the time. It wakes every tick, and asks the engine to
// look at the tasks every look, or at once when a process of the engine's
// ends. It gives up on the tasks that wait past --wait or for what can
// never come, and ends those that run past their time limit by the overrun,
// for when their scheduler cannot. The first stop (SIGINT, SIGTERM, SIGHUP)
// ends every task; what has not ended a grace after it was told is ended
// hard, and given up a grace after that. A controller that cannot be
// reached is asked again for a bound, and then the run ends without it.
// Once the tasks have ended, the last look asks what the scheduler still
// holds of the run, gives it a moment to end of itself, ends it, and names
// what may be left with the command that ends it by hand. On a terminal
// the wait and then the progress are shown on one rewritten line of
// standard error. Each task that gave no line gets one in the raw file,
// saying why. The outcome is one value, worded and turned into an exit
// status in one place (outcome.hpp).
#ifndef SPEEDGAUGE_FLEET_RUN_LOOP_HPP
#define SPEEDGAUGE_FLEET_RUN_LOOP_HPP

#include <chrono>
#include <optional>
#include <ratio>

#include "fleet/engine/engine.hpp"
#include "fleet/gather/gathering.hpp"
#include "fleet/run/outcome.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

using Clock = std::chrono::steady_clock;
using Minutes = std::chrono::duration<double, std::ratio<60>>;

// Bounds are the loop's clock, the same for every engine.
struct Bounds {
    // tick: how often the loop looks at the bounds, the stops and the
    // progress line; look: how often it has the engine look at the tasks.
    Clock::duration tick = std::chrono::milliseconds(250);
    Clock::duration look = std::chrono::seconds(1);
    // overrun: how long past its time limit a task runs before the run ends
    // it, for when its scheduler cannot.
    Clock::duration overrun = std::chrono::minutes(5);
    // grace: how long a task told to end has before it is ended hard, and
    // then again before it is given up; hurried, the grace when the
    // controller cannot be reached, for then nothing of it can end a task.
    Clock::duration grace = std::chrono::seconds(15);
    Clock::duration hurried = std::chrono::seconds(2);
    // unreachable: how long a controller that cannot be reached is asked
    // again, during the run and at its last look; quick, the last look at
    // what a controller already away before may hold.
    Clock::duration unreachable = std::chrono::seconds(60);
    Clock::duration quick = std::chrono::seconds(5);
    // settle: how long what the scheduler still holds once the tasks have
    // ended is given to end of itself before it is ended.
    Clock::duration settle = std::chrono::seconds(2);
};

// LoopRequest is what the loop keeps to: each task's time limit, --wait,
// whether to show the progress line, and the bounds.
struct LoopRequest {
    Minutes timelimit{0};
    std::optional<Minutes> wait;
    bool progress = false;
    Bounds bounds;
};

// runloop runs the tasks of a request through the engine, which has chosen
// the hosts and so the gathering's tasks, and says how the run ended. It
// takes the stops told to stops while it runs.
RunOutcome runloop(Engine &engine, Gathering &gathering, const RunRequest &request,
                   const LoopRequest &loop, stops::Catching &stops);

}  // namespace speedgauge::fleet

#endif

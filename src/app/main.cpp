// speedgauge: times one fixed solve and prints how long a solver may run on
// this machine. Arguments are ignored and nothing is read.
#include <cstdlib>

#include "app/calibration.hpp"
#include "board/position.hpp"
#include "search/search.hpp"
#include "transtable/transtable.hpp"

int main()
{
    using namespace speedgauge;
    trans_init("speedgauge");
    reset();
    replay(BENCHMARK_OPENING);
    emptyTT();
    solve();
    return writeresult(stdout, allowanceline(allowance(msecs)), "speedgauge") ? EXIT_SUCCESS
                                                                              : EXIT_FAILURE;
}

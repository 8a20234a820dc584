#include "common/threads.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace speedgauge {

void together(const std::function<void()> &a, const std::function<void()> &b)
{
    std::exception_ptr afault;
    std::thread first;
    try {
        first = std::thread([&] {
            try {
                a();
            } catch (...) {
                afault = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        a();
    }
    // a's thread is joined whatever b does: a thread destroyed unjoined
    // would end the program.
    std::exception_ptr bfault;
    try {
        b();
    } catch (...) {
        bfault = std::current_exception();
    }
    if (first.joinable())
        first.join();
    if (bfault)
        std::rethrow_exception(bfault);
    if (afault)
        std::rethrow_exception(afault);
}

}  // namespace speedgauge

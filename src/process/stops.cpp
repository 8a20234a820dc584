#include "process/stops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace speedgauge::stops {

namespace {

// The dispositions the program started with, read before main runs, when
// nothing of the program has changed one.
struct Start {
    bool ignored[NSIG]{};
    Start()
    {
        for (const int signo : SIGNALS) {
            struct sigaction action {};
            ignored[signo] =
                sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
        }
    }
};

const Start &start()
{
    static const Start s;
    return s;
}

const Start &readbeforemain = start();

// The pipe of the Catching that takes the stops now; the handler's only
// work is to write the signal there.
volatile std::sig_atomic_t tellfd = -1;

extern "C" void onstop(int signo)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    if (write(tellfd, &byte, 1) < 0) {
        // The pipe is full of stops not yet taken: this one adds nothing.
    }
    errno = saved;
}

}  // namespace

bool ignoredatstart(int signo)
{
    return signo > 0 && signo < NSIG && start().ignored[signo];
}

Catching::Catching() : previouswrite_(tellfd), previous_{}
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe for the stop signals: ") +
                                 std::strerror(errno));
    read_ = ends[0];
    write_ = ends[1];
    tellfd = write_;
    struct sigaction action {};
    action.sa_handler = onstop;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(SIGNALS); i++) {
        sigaction(SIGNALS[i], nullptr, &previous_[i]);
        if (!ignoredatstart(SIGNALS[i]))
            sigaction(SIGNALS[i], &action, nullptr);
    }
}

Catching::~Catching()
{
    for (std::size_t i = 0; i < std::size(SIGNALS); i++)
        sigaction(SIGNALS[i], &previous_[i], nullptr);
    tellfd = previouswrite_;
    close(read_);
    close(write_);
}

int Catching::take()
{
    unsigned char byte = 0;
    ssize_t n;
    while ((n = read(read_, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? byte : 0;
}

Ignoring::Ignoring(int signo) : signo_(signo), previous_{}
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signo_, &ignore, &previous_);
}

Ignoring::~Ignoring()
{
    sigaction(signo_, &previous_, nullptr);
}

Outcome worse(const Outcome &a, const Outcome &b)
{
    if (a.stoppedby != 0 || b.stoppedby != 0)
        return a.stoppedby != 0 ? a : b;
    return a.status >= b.status ? a : b;
}

int exitstatus(const Outcome &outcome)
{
    if (outcome.stoppedby != 0)
        endby(outcome.stoppedby);
    return outcome.status;
}

void endby(int signo)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    std::_Exit(128 + signo);  // for a signal whose default is not to end
}

}  // namespace speedgauge::stops

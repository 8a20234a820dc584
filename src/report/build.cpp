#include "report/build.hpp"

#include <link.h>
#include <sys/auxv.h>

#include <cstddef>
#include <limits>

#ifndef SPEEDGAUGE_VERSION
#error "SPEEDGAUGE_VERSION must name the project's version"
#endif

namespace speedgauge::report {

namespace {

// linkedstatically tells whether the program headers of the running program
// lack a program interpreter, the dynamic loader.
bool linkedstatically()
{
    // The kernel hands the address over as a number in the auxiliary vector.
    const unsigned long address = getauxval(AT_PHDR);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto *headers = reinterpret_cast<const ElfW(Phdr) *>(address);
    const unsigned long count = getauxval(AT_PHNUM);
    for (unsigned long i = 0; headers != nullptr && i < count; i++)
        if (headers[i].p_type == PT_INTERP)
            return false;
    return true;
}

std::optional<std::int64_t> whole(const char *text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    std::int64_t value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || value > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return value;
}

}  // namespace

Build thisbuild()
{
#if defined(__clang__)
    const std::string compiler = __VERSION__;  // "Clang 14.0.6" or a vendor's variant
#elif defined(__GNUC__)
    const std::string compiler = std::string("gcc ") + __VERSION__;
#else
    const std::string compiler = "unknown";
#endif
    return {SPEEDGAUGE_VERSION, compiler, static_cast<int>(sizeof(void *) * 8), linkedstatically()};
}

std::optional<Scheduler> readscheduler(const Environment &environment)
{
    const char *job = environment("SLURM_JOB_ID");
    if (job == nullptr)
        return std::nullopt;
    const char *node = environment("SLURMD_NODENAME");
    return Scheduler{whole(job), node != nullptr ? std::optional<std::string>(node) : std::nullopt,
                     whole(environment("SLURM_PROCID"))};
}

}  // namespace speedgauge::report

/* The part of macOS's <sys/resource.h> that speedgauge_mac uses: the user
 * CPU time of the process.
 *
 * ABI facts relied on, the same for x86_64 and arm64:
 * - struct timeval is a long tv_sec and a 32-bit tv_usec (suseconds_t is an
 *   int on macOS, a long on Linux), padded to 16 bytes.
 * - struct rusage begins with ru_utime and ru_stime, two such timevals,
 *   followed by fourteen longs: 144 bytes.
 * - RUSAGE_SELF is 0. */
#ifndef SPEEDGAUGE_MACOS_SYS_RESOURCE_H
#define SPEEDGAUGE_MACOS_SYS_RESOURCE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int suseconds_t;

struct timeval {
    long tv_sec;
    suseconds_t tv_usec;
};

struct rusage {
    struct timeval ru_utime;
    struct timeval ru_stime;
    long ru_maxrss;
    long ru_ixrss;
    long ru_idrss;
    long ru_isrss;
    long ru_minflt;
    long ru_majflt;
    long ru_nswap;
    long ru_inblock;
    long ru_oublock;
    long ru_msgsnd;
    long ru_msgrcv;
    long ru_nsignals;
    long ru_nvcsw;
    long ru_nivcsw;
};

#define RUSAGE_SELF 0

int getrusage(int who, struct rusage *usage);

#ifdef __cplusplus
static_assert(sizeof(long) == 8, "macOS on x86_64 and arm64 is LP64");
static_assert(sizeof(struct timeval) == 16 && offsetof(struct timeval, tv_usec) == 8,
              "a timeval is 8 bytes of seconds and 4 of microseconds, padded to 16");
static_assert(offsetof(struct rusage, ru_utime) == 0 && offsetof(struct rusage, ru_stime) == 16,
              "the user and system times come first");
static_assert(sizeof(struct rusage) == 144, "two timevals and fourteen longs");
#endif

#ifdef __cplusplus
}
#endif

#endif

/* The types of macOS's <time.h> that the headers of the C++ library name;
 * speedgauge_mac reads no clock through them.
 *
 * ABI facts relied on: time_t is a long, clock_t an unsigned long. */
#ifndef SPEEDGAUGE_MACOS_TIME_H
#define SPEEDGAUGE_MACOS_TIME_H

#include <stddef.h>

typedef long time_t;
typedef unsigned long clock_t;

#endif

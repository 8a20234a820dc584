/* macOS's <ctype.h>, which the headers of the C++ library include: nothing
 * of it is used. */
#ifndef SPEEDGAUGE_MACOS_CTYPE_H
#define SPEEDGAUGE_MACOS_CTYPE_H
#endif

/* macOS's errno, the one part of <errno.h> that speedgauge_mac uses.
 *
 * ABI fact relied on: errno is no variable but the int that libSystem's
 * __error() returns the address of, one for each thread. */
#ifndef SPEEDGAUGE_MACOS_ERRNO_H
#define SPEEDGAUGE_MACOS_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

int *__error(void);
#define errno (*__error())

#ifdef __cplusplus
}
#endif

#endif

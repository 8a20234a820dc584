/* The part of macOS's <signal.h> that speedgauge_mac uses.
 *
 * ABI facts relied on: SIGPIPE is 13, as on Linux (many other signal
 * numbers differ: SIGBUS is 10, SIGUSR1 30, SIGCHLD 20); the dispositions
 * SIG_DFL, SIG_IGN and SIG_ERR are the handler values 0, 1 and -1. */
#ifndef SPEEDGAUGE_MACOS_SIGNAL_H
#define SPEEDGAUGE_MACOS_SIGNAL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int sig_atomic_t;

#define SIGPIPE 13

#define SIG_DFL ((void (*)(int))0)
#define SIG_IGN ((void (*)(int))1)
#define SIG_ERR ((void (*)(int))-1)

void (*signal(int sig, void (*handler)(int)))(int);

#ifdef __cplusplus
}
#endif

#endif

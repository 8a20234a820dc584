/* The part of macOS's <stdio.h> that speedgauge_mac needs.
 *
 * ABI facts relied on, the same for x86_64 and arm64:
 * - FILE is struct __sFILE. The program only passes pointers to it, so its
 *   members are left undeclared.
 * - stdout and stderr are no objects: libSystem exports the variables
 *   __stdoutp and __stderrp, each a FILE *, and the macros read them.
 * - Every function here is exported under its plain name (_fwrite, ...):
 *   the $UNIX2003 variants of some of them exist for 32-bit x86 only. */
#ifndef SPEEDGAUGE_MACOS_STDIO_H
#define SPEEDGAUGE_MACOS_STDIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __sFILE FILE;

extern FILE *__stdoutp;
extern FILE *__stderrp;
#define stdout __stdoutp
#define stderr __stderrp

#define EOF (-1)

size_t fwrite(const void *ptr, size_t size, size_t count, FILE *stream);
int fflush(FILE *stream);
int fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int remove(const char *path);
int snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif

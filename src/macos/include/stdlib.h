/* The part of macOS's <stdlib.h> that speedgauge_mac needs.
 *
 * ABI facts relied on: the exit statuses are 0 and 1, and the div_t family
 * are the plain pairs of quotient and remainder, quotient first. */
#ifndef SPEEDGAUGE_MACOS_STDLIB_H
#define SPEEDGAUGE_MACOS_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

typedef struct {
    int quot;
    int rem;
} div_t;
typedef struct {
    long quot;
    long rem;
} ldiv_t;
typedef struct {
    long long quot;
    long long rem;
} lldiv_t;

void *calloc(size_t count, size_t size);
void *malloc(size_t size);
int posix_memalign(void **memptr, size_t alignment, size_t size);
void free(void *ptr);
void exit(int status) __attribute__((noreturn));
void abort(void) __attribute__((noreturn));
ldiv_t ldiv(long numerator, long denominator);
lldiv_t lldiv(long long numerator, long long denominator);

#ifdef __cplusplus
}
#endif

#endif

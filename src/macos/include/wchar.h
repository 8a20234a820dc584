/* The part of macOS's <wchar.h> that the headers of the C++ library need;
 * speedgauge_mac itself uses no wide characters.
 *
 * ABI facts relied on: mbstate_t is a union of 128 bytes aligned as a long
 * long, and wint_t is an int. */
#ifndef SPEEDGAUGE_MACOS_WCHAR_H
#define SPEEDGAUGE_MACOS_WCHAR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef union {
    char __mbstate8[128];
    long long _mbstateL;
} mbstate_t;
typedef int wint_t;
#define WEOF ((wint_t)-1)

size_t wcslen(const wchar_t *s);
wchar_t *wcschr(const wchar_t *s, wchar_t c);
wchar_t *wcsrchr(const wchar_t *s, wchar_t c);
wchar_t *wcspbrk(const wchar_t *s, const wchar_t *accept);
wchar_t *wcsstr(const wchar_t *haystack, const wchar_t *needle);
wchar_t *wmemchr(const wchar_t *s, wchar_t c, size_t n);
int wmemcmp(const wchar_t *a, const wchar_t *b, size_t n);
wchar_t *wmemcpy(wchar_t *dest, const wchar_t *src, size_t n);
wchar_t *wmemmove(wchar_t *dest, const wchar_t *src, size_t n);
wchar_t *wmemset(wchar_t *s, wchar_t c, size_t n);

#ifdef __cplusplus
}
#endif

#endif

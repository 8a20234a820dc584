/* The part of macOS's <string.h> that speedgauge_mac and the headers of the
 * C++ library need. Nothing here depends on a layout. */
#ifndef SPEEDGAUGE_MACOS_STRING_H
#define SPEEDGAUGE_MACOS_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

char *strerror(int errnum);
size_t strlen(const char *s);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strpbrk(const char *s, const char *accept);
char *strstr(const char *haystack, const char *needle);
void *memchr(const void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);

#ifdef __cplusplus
}
#endif

#endif

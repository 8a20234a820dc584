#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace speedgauge {

// A file that these programs write or read may be past 2 GiB (a fleet's raw
// file grows with the nodes and what they print): the build makes off_t 64
// bits wide on 32-bit systems too.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide: build with _FILE_OFFSET_BITS=64");

// writeall writes all n bytes of data to fd, going on after a partial write
// and after an interrupted one. It returns false, with errno set, when a
// write fails.
bool writeall(int fd, const void *data, std::size_t n);
inline bool writeall(int fd, std::string_view text)
{
    return writeall(fd, text.data(), text.size());
}

}  // namespace speedgauge

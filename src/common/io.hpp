#pragma once

#include <cstddef>
#include <string_view>

namespace speedgauge {

// writeall writes all n bytes of data to fd, going on after a partial write
// and after an interrupted one. It returns false, with errno set, when a
// write fails.
bool writeall(int fd, const void *data, std::size_t n);
inline bool writeall(int fd, std::string_view text)
{
    return writeall(fd, text.data(), text.size());
}

}  // namespace speedgauge

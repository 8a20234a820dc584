#include "common/io.hpp"

#include <cerrno>
#include <unistd.h>

namespace speedgauge {

bool writeall(int fd, const void *data, std::size_t n)
{
    const auto *bytes = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t written = write(fd, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A write that takes nothing and names no error would be tried for
        // ever: it fails, as the device's own fault.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace speedgauge

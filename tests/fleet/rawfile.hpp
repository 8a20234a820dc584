// A raw file in memory, for the tests of what the tasks' output becomes.
#ifndef SPEEDGAUGE_TESTS_FLEET_RAWFILE_HPP
#define SPEEDGAUGE_TESTS_FLEET_RAWFILE_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace speedgauge::testing {

// RawFile is a file in memory for the raw lines.
class RawFile {
  public:
    RawFile() : fd_(memfd_create("raw", 0)) {}
    ~RawFile() { close(fd_); }
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;
    int fd() const { return fd_; }
    std::string text() const
    {
        std::string out;
        char buffer[65536];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

  private:
    int fd_;
};

}  // namespace speedgauge::testing

#endif

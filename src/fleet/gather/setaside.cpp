/*
 * Keeps bytes in unnamed temporary files, trying a list of folders in turn until one takes them.
 * The SetAside objects given the same Places share its folders and its running sum of bytes held.
 * The constructor opens a first file through next, add appends to it, and when a write fails add
 * calls next again to carry the line to a later folder. place_ only grows, so a line does not go
 * back to a folder that failed it.
 */
#include "fleet/gather/setaside.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/display.hpp"
#include "common/io.hpp"

namespace speedgauge::fleet {

Places::Places(const std::string &rawname)
{
    const char *tmp = std::getenv("TMPDIR");
    const bool set = tmp != nullptr && *tmp != '\0';
    folders.emplace_back(set ? tmp : "/tmp");
    names.push_back(set ? "TMPDIR " + folders.back() : "/tmp (TMPDIR is not set)");
    const auto slash = rawname.rfind('/');
    // The slash stays in, so /raw gives / and not an empty path.
    folders.push_back(slash == std::string::npos ? "." : rawname.substr(0, slash + 1));
    names.push_back("the raw file's folder " + folders.back());
}

SetAside::SetAside(std::shared_ptr<Places> places) : places_(std::move(places))
{
    next("");
}

SetAside::~SetAside()
{
    // size_ counts just the bytes add put into held, so the shared sum balances even after a
    // failed move.
    places_->held -= size_;
    if (fd_ >= 0)
        close(fd_);
}

bool SetAside::next(std::string_view data)
{
    const auto failed = [this](int fd) {
        fault_ += (fault_.empty() ? "" : "; ") + display::visible(places_->names[place_]) + ": " +
                  std::strerror(errno);
        if (fd >= 0)
            close(fd);
        place_++;
    };
    for (; place_ < places_->folders.size();) {
        const int fd = open(places_->folders[place_].c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            failed(fd);
            continue;
        }
        // What the last place holds moves to this one.
        char buffer[65536];
        bool moved = true;
        // fd_ is still the old file and must stay open until the copy is done. Copying stops at
        // size_, which leaves behind what a failed write got down of data; data then follows
        // whole.
        for (std::uint64_t at = 0; moved && at < size_;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size_ - at));
            const ssize_t n = pread(fd_, buffer, want, static_cast<off_t>(at));
            moved = n > 0 && writeall(fd, buffer, static_cast<std::size_t>(n));
            at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        }
        if (!moved || !writeall(fd, data)) {
            failed(fd);
            continue;
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
        return true;
    }
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    return false;
}

bool SetAside::add(std::string_view data)
{
    if (fd_ < 0)
        return false;
    // Checked before the write, so a refused piece changes neither the file nor the sum.
    if (places_->held + data.size() > MAX_SET_ASIDE) {
        fault_ = "the long lines set aside at once would pass " +
                 std::to_string(MAX_SET_ASIDE >> 20) + " MiB";
        return false;
    }
    if (!writeall(fd_, data)) {
        fault_ += (fault_.empty() ? "" : "; ") + display::visible(places_->names[place_]) + ": " +
                  std::strerror(errno);
        place_++;
        if (!next(data))
            return false;
    }
    size_ += data.size();
    places_->held += data.size();
    return true;
}

std::string probeplaces(const Places &places, std::uint64_t bytes)
{
    std::string fault;
    for (std::size_t i = 0; i < places.folders.size(); i++) {
        const int fd = open(places.folders[i].c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // posix_fallocate returns its error and does not set errno. It reserves the space, so a
        // full disk shows here, and closing the unnamed file gives the space back.
        const int error = fd < 0 ? errno : posix_fallocate(fd, 0, static_cast<off_t>(bytes));
        if (fd >= 0)
            close(fd);
        if (error == 0)
            return "";
        fault += (fault.empty() ? "" : "; ") + display::visible(places.names[i]) + ": " +
                 std::strerror(error);
    }
    return fault;
}

}  // namespace speedgauge::fleet

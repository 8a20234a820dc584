// Long lines set aside: a line longer than the fleet holds in memory that
// may be a report is kept whole in a file of its own, unnamed, until it is
// read, so that what the run holds in memory is bounded by the tasks, not by
// what they print.
#ifndef SPEEDGAUGE_FLEET_GATHER_SETASIDE_HPP
#define SPEEDGAUGE_FLEET_GATHER_SETASIDE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace speedgauge::fleet {

// MAX_SET_ASIDE is how much of the long lines a run sets aside at once, all
// its tasks' together: a line that would take it past the bound is not kept
// whole, and is no report.
constexpr std::uint64_t MAX_SET_ASIDE = std::uint64_t{256} << 20;

// Places are where long lines are set aside, in order: TMPDIR (/tmp when it
// is not set), then the raw file's folder; and what they hold at once.
struct Places {
    explicit Places(const std::string &rawname);
    std::vector<std::string> folders;
    std::vector<std::string> names;  // each folder as the messages name it
    std::uint64_t held = 0;
};

// SetAside is a file of its own that holds a long line whole, unnamed in
// the first of the places that can take it, so that it is never held in
// memory. A place that fails on the way (a full disk) gives the line to the
// next. Its bytes count to the places' bound until it is gone.
class SetAside {
  public:
    explicit SetAside(std::shared_ptr<Places> places);  // fd() is -1 when no file could be made
    ~SetAside();
    SetAside(const SetAside &) = delete;
    SetAside &operator=(const SetAside &) = delete;
    int fd() const { return fd_; }
    bool add(std::string_view data);  // false when it could not be written
    // fault: why the line could not be made or kept, a place at a time.
    const std::string &fault() const { return fault_; }

  private:
    bool next(std::string_view data);  // moves the line to the next place
    std::shared_ptr<Places> places_;
    std::size_t place_ = 0;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string fault_;
};

// probeplaces tells whether one of the places can take a line of bytes:
// "" when one can, else why none can.
std::string probeplaces(const Places &places, std::uint64_t bytes);

}  // namespace speedgauge::fleet

#endif

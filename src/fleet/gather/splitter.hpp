// Splitting a stream of bytes into lines, within a bound: what an engine
// reads of its client's own output (srun's standard error, ssh's) before it
// hands the tasks' lines to the gathering.
#ifndef SPEEDGAUGE_FLEET_GATHER_SPLITTER_HPP
#define SPEEDGAUGE_FLEET_GATHER_SPLITTER_HPP

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "fleet/lines/rawform.hpp"

namespace speedgauge::fleet {

// Splitter hands on each whole line of what it is given, without its
// newline, and keeps what is left for the next; a line longer than
// MAX_KEPT_TEXT is handed on with only its start, and cut.
class Splitter {
  public:
    template <typename F> void add(std::string_view data, F &&online)
    {
        while (!data.empty()) {
            const std::size_t newline = data.find('\n');
            const std::string_view part = data.substr(0, newline);
            if (!cut_)
                pending_.append(part.substr(0, MAX_KEPT_TEXT + 1 -
                                                   std::min(pending_.size(), MAX_KEPT_TEXT + 1)));
            if (pending_.size() > MAX_KEPT_TEXT) {
                pending_.resize(MAX_KEPT_TEXT);
                cut_ = true;
            }
            if (newline == std::string_view::npos)
                return;
            online(std::string_view(pending_), cut_);
            pending_.clear();
            cut_ = false;
            data.remove_prefix(newline + 1);
        }
    }
    // end hands on the line left open, if any: the stream has ended.
    template <typename F> void end(F &&online)
    {
        if (!pending_.empty())
            add("\n", online);
    }

  private:
    std::string pending_;
    bool cut_ = false;
};

}  // namespace speedgauge::fleet

#endif

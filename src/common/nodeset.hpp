#pragma once

// Node sets, as Slurm and the parallel shells write a list of hosts: names
// with commas between them, each of which may hold ranges in brackets,
// "node[01-16],gpu[1,3]", "rack[1-2]-n[1-4]". A range of zero-padded
// numbers keeps their width: node[01-16] is node01 to node16.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speedgauge {

// MAX_NODESET is the most names a node set may give.
constexpr std::size_t MAX_NODESET = 100000;

// expandnodeset gives the names of set in the order written; none, with
// fault saying why, for a set that is empty or holds an empty name, an
// unclosed or nested bracket, a range that is empty, descending or not of
// digits, or more than MAX_NODESET names.
std::optional<std::vector<std::string>> expandnodeset(std::string_view set, std::string &fault);

}  // namespace speedgauge

/*
 * Turns the --hosts sets and the lines of a host file into one flat list of host names. Both
 * sources are first gathered as pairs of a place and a set, so that they share the same expansion
 * and checks and a refusal can name the option or the file and line at fault. The first problem
 * ends the work with no list at all.
 */
#include "fleet/ssh/hosts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "common/display.hpp"
#include "common/lines.hpp"
#include "common/names.hpp"
#include "common/nodeset.hpp"

namespace speedgauge::fleet::ssh {

namespace {

// MAX_HOSTFILE bounds what a host file may hold.
constexpr std::size_t MAX_HOSTFILE = std::size_t{16} << 20;

// Appends the file to text a chunk at a time. The size is tested after each chunk, so an endless
// input such as a device stops soon after passing MAX_HOSTFILE.
bool readfile(const std::string &path, std::string &text, std::string &fault)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fault = "--hostfile: cannot read " + display::visible(path) + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    // The last chunk is usually short, which makes read() fail though it did deliver bytes;
    // gcount() keeps that tail from being dropped.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > MAX_HOSTFILE) {
            fault = "--hostfile: " + display::visible(path) + " is over " +
                    std::to_string(MAX_HOSTFILE >> 20) + " MiB";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> hostsof(const std::vector<std::string> &sets,
                                                const std::string &hostfile, std::string &fault)
{
    std::vector<std::pair<std::string, std::string>> given;  // where, a set
    given.reserve(sets.size());
    for (const std::string &set : sets)
        given.emplace_back("--hosts", set);
    if (!hostfile.empty()) {
        std::string text;
        if (!readfile(hostfile, text, fault))
            return std::nullopt;
        std::size_t number = 0;
        alllines(text, [&](std::string_view line) {
            number++;
            line = line.substr(0, line.find('#'));
            // A line of blanks alone gives npos, which min cuts to the line's length, leaving it
            // empty and so skipped.
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            while (!line.empty() &&
                   (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
                line.remove_suffix(1);
            if (!line.empty())
                given.emplace_back("--hostfile " + display::visible(hostfile) + ":" +
                                       std::to_string(number),
                                   std::string(line));
        });
    }
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    // refuse says what is wrong where, and gives no hosts.
    const auto refuse = [&fault](const std::string &where, const std::string &what) {
        fault = where + ": " + what;
        return std::nullopt;
    };
    for (const auto &[where, set] : given) {
        const auto names = expandnodeset(set, fault);
        if (!names)
            return refuse(where, display::visible(set) + " is no list of hosts: " + fault);
        for (const std::string &name : *names) {
            // A leading '-' could be taken for an option where the name stands in a command.
            if (name.size() > 255 || name.front() == '-' || name.front() == '.' || !namechars(name))
                return refuse(where,
                              display::visible(name) +
                                  " is not a host's name (letters, digits, '-', '_' and '.')");
            // One set of names covers both sources, so a host in --hosts and again in the file is
            // refused too, with the second place named.
            if (!seen.insert(name).second)
                return refuse(where, name + " is named twice");
            hosts.push_back(name);
        }
        if (hosts.size() > MAX_NODESET)
            return refuse(where, "more than " + std::to_string(MAX_NODESET) + " hosts");
    }
    return hosts;
}

}  // namespace speedgauge::fleet::ssh

/*
 * Makes a uniquely named folder and remembers each path that write creates in it, so that the
 * destructor can unlink those files and then remove the folder.
 */
#include "common/tempfolder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace speedgauge {

TempFolder::TempFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/speedgauge-fleet.XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    for (const std::string &f : files_)
        unlink(f.c_str());
    rmdir(path_.c_str());
}

std::string TempFolder::write(const std::string &name, const std::string &text)
{
    std::string file = path_ + "/" + name;
    // Listed before it is opened, so a file left part-written by a failure is unlinked too.
    files_.push_back(file);
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

}  // namespace speedgauge

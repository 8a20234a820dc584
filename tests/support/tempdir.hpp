// TempDir, a folder of a test's own for the files it makes.
#ifndef SPEEDGAUGE_TESTS_TEMPDIR_HPP
#define SPEEDGAUGE_TESTS_TEMPDIR_HPP

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace speedgauge::testing {

// TempDir is a new folder, made by mkdtemp in GoogleTest's temporary folder
// (TEST_TMPDIR, else TMPDIR, else /tmp), and removed with all it holds when
// it goes: a test names no file of the shared temporary folder, so that
// other users and other checkouts run the tests beside it.
class TempDir {
  public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "speedgauge-test.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder in " + ::testing::TempDir() + ": " +
                                     std::strerror(errno));
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const std::string &text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

  private:
    std::string path_;
};

}  // namespace speedgauge::testing

#endif

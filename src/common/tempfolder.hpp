#pragma once

#include <string>
#include <vector>

namespace speedgauge {

// TempFolder is a new folder under TMPDIR (or /tmp), removed with what it
// holds when it goes.
class TempFolder {
  public:
    TempFolder();  // throws std::runtime_error when none can be made
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    // write puts a file of that name and text in the folder and returns its path.
    std::string write(const std::string &name, const std::string &text);

  private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace speedgauge

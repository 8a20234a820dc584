// Prints what speedgauge-report --version prints, from this program's own
// notes: linked without a build id, it shows how the report says so.
#include <cstdio>

#include "common/build.hpp"

int main()
{
    return std::fputs(speedgauge::versiontext("speedgauge-report", speedgauge::thisbuild()).c_str(),
                      stdout) < 0;
}

// Prints what speedgauge-report --version prints, from this program's own
// notes: linked without a build id, it shows how the report says so.
#include <cstdio>

#include "report/build.hpp"
#include "report/text.hpp"

int main()
{
    return std::fputs(speedgauge::report::versiontext(speedgauge::report::thisbuild()).c_str(),
                      stdout) < 0;
}

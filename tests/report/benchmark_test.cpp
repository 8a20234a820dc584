// The benchmark solve through the built program: the standard work and value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runreport.hpp"

namespace speedgauge {
namespace {

TEST(ReportBenchmark, DoesTheStandardWork)
{
    const auto r = testing::runreport({"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["opening"], "13333111");
    EXPECT_EQ(j["stones"], 8);
    EXPECT_EQ(j["value"], "draw");
    EXPECT_EQ(j["settled"], "searched");
    EXPECT_EQ(j["stores"], 72936946);
    EXPECT_EQ(j["standard_work"], true);
}

}  // namespace
}  // namespace speedgauge

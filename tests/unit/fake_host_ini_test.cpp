// The fake host reads job files as the real hosts do, so that the unit tests see the same
// values as a real run.
#include <gtest/gtest.h>

#include "tests/support/fake_host.h"
#include "tests/support/ini_cases.h"

namespace tsj {
namespace {

TEST(FakeHostIni, ReadsEveryCaseOfTheSharedTableAsWineDoes) {
    for (const auto& c : tsj_test::ini_cases()) {
        FakeHost host;
        host.files["C:\\app\\tolvan_sj.ini"] = c.file;
        EXPECT_EQ(tsj_test::job_value_read(host, "C:\\app\\tolvan_sj.ini", c.key),
                  tsj_test::updater_expected(c))
            << c.name;
    }
}

}  // namespace
}  // namespace tsj

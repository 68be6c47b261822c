// Job files as the updater reads them through the Win32 host (GetPrivateProfileSectionA and
// the job's own lookup): the shared table, whose values GetPrivateProfileStringA gave under
// Wine.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ini_cases.h"

namespace tsj {
namespace {

TEST(Win32Ini, ReadsEveryCaseOfTheSharedTableAsTheTableSays) {
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    const Text folder = Text(temp) + "tsj_ini_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    Win32Host host;
    const auto& cases = tsj_test::ini_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A file name of each case's own: the profile reader keeps recent files cached.
        const Text file = folder + "\\case" + std::to_string(i) + ".ini";
        ASSERT_TRUE(host.write_file(file, cases[i].file));
        EXPECT_EQ(tsj_test::job_value_read(host, file, cases[i].key),
                  tsj_test::updater_expected(cases[i]))
            << cases[i].name;
        DeleteFileA(file.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
}  // namespace tsj

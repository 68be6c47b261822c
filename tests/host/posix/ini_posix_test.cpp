// Job files read by the POSIX host, as the updater reads them, and the application-data
// folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "host/posix/host_posix.h"
#include "tests/host/posix/test_folder_posix.h"
#include "tests/support/ini_cases.h"

namespace tsj {
namespace {

using tsj_test::exists;
using tsj_test::TestFolder;
using tsj_test::write_text;

// Sets or clears environment variables for one test and puts them back after.
class EnvironmentGuard {
public:
    // The values are copied because a later setenv may invalidate the pointer that getenv
    // returned. Create the guard before changing any of the variables.
    explicit EnvironmentGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = getenv(name);
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
    }
    // Runs on an early return from a failed ASSERT as well, so later tests in the process see the
    // old environment.
    ~EnvironmentGuard() {
        for (const auto& s : saved_)
            s.was_set ? setenv(s.name.c_str(), s.value.c_str(), 1) : unsetenv(s.name.c_str());
    }

private:
    struct Saved {
        std::string name, value;
        // Tells an unset variable from one set to "", which value alone cannot; the first must be
        // unset again, not set empty.
        bool was_set;
    };
    std::vector<Saved> saved_;
};

TEST(PosixSpecialFolder, AppDataIsTheXdgDataHomeWithOneTrailingBackslashMadeWhenMissing) {
    EnvironmentGuard guard({"XDG_DATA_HOME", "HOME"});
    PosixHost host;
    TestFolder dir;
    const std::string data = dir.posix("data"), home = dir.posix("home");
    // An absolute XDG_DATA_HOME is used with its trailing slashes trimmed. A relative, empty or
    // unset one falls back to .local/share under HOME, where a trailing slash must not be doubled.
    // The result ends in one backslash, ready for a file name to be appended.
    const struct {
        bool xdg_set;
        std::string xdg, home, expected;
    } cases[] = {
        {true, data, home, data + "\\"},
        {true, data + "//", home, data + "\\"},
        {true, "relative/data", home, home + "/.local/share\\"},
        {true, "", home, home + "/.local/share\\"},
        {false, "", home + "/", home + "/.local/share\\"},
    };
    // One host serves all the cases, so it has to read the variables at each call rather than once
    // at construction.
    for (const auto& c : cases) {
        c.xdg_set ? setenv("XDG_DATA_HOME", c.xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home.c_str(), 1);
        EXPECT_EQ(host.special_folder(kAppDataFolder), c.expected) << c.xdg << " " << c.home;
    }
    // An account without ~/.local/share would never stage anything: the levels are made,
    // private to the user, as Windows always has the user's AppData.
    struct stat st;
    ASSERT_EQ(stat((home + "/.local/share").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(exists(data));
    // Other folder numbers must give an empty text, not the application-data path.
    EXPECT_EQ(host.special_folder(5), "");
    EXPECT_EQ(host.special_folder(kAppDataFolder + 1), "");
}

TEST(PosixIni, SkipsAUtf8ByteOrderMarkAsWindowsDoes) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("bom.ini"), "\xEF\xBB\xBF[" + tsj_test::ini_hex("general") +
                                                     "]\r\n" + tsj_test::ini_hex("site_2_down") +
                                                     "=6162\r\n"));
    EXPECT_EQ(tsj_test::job_value_read(host, dir.win("bom.ini"), "site_2_down"), "6162");
}

TEST(PosixIni, ReadsEveryCaseOfTheSharedTableAsWineDoes) {
    PosixHost host;
    TestFolder dir;
    const auto& cases = tsj_test::ini_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "case" + std::to_string(i) + ".ini";
        ASSERT_TRUE(write_text(dir.posix(name), cases[i].file));
        EXPECT_EQ(tsj_test::job_value_read(host, dir.win(name), cases[i].key),
                  tsj_test::updater_expected(cases[i]))
            << cases[i].name;
    }
}

}  // namespace
}  // namespace tsj

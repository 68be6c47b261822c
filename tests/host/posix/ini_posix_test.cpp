// read_ini_value on real files, and the application-data folder.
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

// One file holds the traps together: the same key in an earlier section, blanks and other letter
// case around names, a quoted value, an overlong one, and a repeated key. Within a section the
// first match must win, so "second" may never appear.
TEST(PosixIni, ReadsValuesAsWindowsDoes) {
    PosixHost host;
    TestFolder dir;
    // Longer than the 10239 bytes a lookup returns, so the last 61 must be missing. It also serves
    // as a fallback below, since a fallback is cut at the same length.
    const std::string long_value(10300, 'v');
    ASSERT_TRUE(write_text(dir.posix("tolvan_sj.ini"),
                           "; comment\r\n"
                           "[other]\r\n"
                           "site_2_down=wrong\r\n"
                           "  [ General ]  \r\n"
                           "  Site_2_Down  =   6162  \r\n"
                           "quoted=\"  q  \"\r\n"
                           "empty=\r\n"
                           "long=" +
                               long_value +
                               "\r\n"
                               "site_2_down=second\r\n"));
    const std::string ini = dir.win("tolvan_sj.ini");
    // The fallback is for a key, section or file that is not found. A key stored with no value
    // gives "", and so does a section, key or file name made of nothing but blanks or control
    // characters, even with fallback "d". Leading blanks and control characters before a real name
    // are ignored, as in " \t\x01general".
    const struct {
        std::string file, section, key, fallback, expected;
    } cases[] = {
        {ini, "general", "site_2_down", "d", "6162"},
        {ini, "GENERAL", "SITE_2_DOWN", "d", "6162"},
        {ini, " \t\x01general", "\x20site_2_down", "d", "6162"},
        {ini, "general", "quoted", "d", "  q  "},
        {ini, "general", "empty", "d", ""},
        {ini, "general", "long", "d", long_value.substr(0, 10239)},
        {ini, "general", "missing", "d", "d"},
        {ini, "general", "missing", "", ""},
        {ini, "nosection", "site_2_down", "d", "d"},
        {ini, "other", "site_2_down", "d", "wrong"},
        {ini, " ", "site_2_down", "d", ""},
        {ini, "general", "\t", "d", ""},
        {"  " + ini, "general", "site_2_down", "d", "6162"},
        {dir.win("missing.ini"), "general", "site_2_down", "d", "d"},
        {dir.win("missing.ini"), "general", "k", long_value, long_value.substr(0, 10239)},
        {"\x01 \x20", "general", "site_2_down", "d", ""},
        {"", "general", "site_2_down", "d", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.read_ini_value(c.file, c.section, c.key, c.fallback), c.expected)
            << "[" << c.section << "] " << c.key;
}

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
    // The mark stands directly before the "[" of the only section. Taken as part of that line it
    // would hide the header, and the lookup would return "d".
    ASSERT_TRUE(write_text(dir.posix("bom.ini"), "\xEF\xBB\xBF[general]\r\nsite_2_down=6162\r\n"));
    EXPECT_EQ(host.read_ini_value(dir.win("bom.ini"), "general", "site_2_down", "d"), "6162");
}

TEST(PosixIni, ReadsEveryCaseOfTheSharedTableAsWineDoes) {
    PosixHost host;
    TestFolder dir;
    const auto& cases = tsj_test::ini_cases();
    // Each case gets a file of its own, looked up by the hex forms of section and key. The
    // fallback kIniAbsent keeps a key that is not found apart from one that is stored empty.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "case" + std::to_string(i) + ".ini";
        ASSERT_TRUE(write_text(dir.posix(name), cases[i].file));
        EXPECT_EQ(host.read_ini_value(dir.win(name), tsj_test::ini_hex("general"),
                                      tsj_test::ini_hex(cases[i].key), tsj_test::kIniAbsent),
                  tsj_test::ini_expected(cases[i]))
            << cases[i].name;
    }
}

}  // namespace
}  // namespace tsj

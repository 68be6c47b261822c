// The pure text rules of the POSIX host: paths in and out, Windows command lines, and which
// executable names a terminate_process name answers to.
#include <gtest/gtest.h>

#include "host/posix/command_line_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {
namespace {

TEST(PathMapping, MapsWindowsStyleTextsToPosixPaths) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/opt/app\\tolvan_sj.ini", "/opt/app/tolvan_sj.ini"},
        {"/home/u/.local/share\\tolvan\\app.exe", "/home/u/.local/share/tolvan/app.exe"},
        {"C:\\a\\b.exe", "/a/b.exe"},
        {"c:", "/"},
        {"C:\\", "/"},
        {"D:rel", "/rel"},
        {"tolvan\\x.tolvan", "tolvan/x.tolvan"},
        {"\\tolvan_sj.ini", "/tolvan_sj.ini"},
        {"1:\\x", "1:/x"},
        {"", ""},
        // UTF-8 never carries 0x5C inside a character, so every backslash is a separator.
        {"\xe6\x9b\xb4\xe6\x96\xb0\\a", "\xe6\x9b\xb4\xe6\x96\xb0/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_posix_path(c.in), c.out) << c.in;
}

TEST(PathMapping, AppendsExactlyOneBackslashToAFolder) {
    EXPECT_EQ(with_trailing_backslash("/home/u/.local/share"), "/home/u/.local/share\\");
    EXPECT_EQ(with_trailing_backslash("/data//"), "/data\\");
    EXPECT_EQ(with_trailing_backslash("/"), "\\");
    EXPECT_EQ(to_posix_path(with_trailing_backslash("/") + "tolvan"), "/tolvan");
}

// A folder named "x\y" is one folder on Linux: paths the job logic joins to it must stay in
// it, never reach "x/y".
TEST(PathMapping, FolderGivenOutWithABackslashKeepsItsOwnName) {
    keep_verbatim("/tmp/a\\b");
    EXPECT_EQ(to_posix_path("/tmp/a\\b\\tolvan_sj.ini"), "/tmp/a\\b/tolvan_sj.ini");
    EXPECT_EQ(to_posix_path("/tmp/a\\b"), "/tmp/a\\b");
    EXPECT_EQ(to_posix_path("/tmp/a\\bc\\x"), "/tmp/a/bc/x")
        << "only that folder, not a longer name";
    EXPECT_EQ(to_posix_path("/tmp/a/b\\x"), "/tmp/a/b/x");
}

TEST(CommandLine, SplitsByWindowsRules) {
    using Tokens = std::vector<Text>;
    const struct {
        const char* line;
        Tokens tokens;
    } cases[] = {
        {"app.exe", {"app.exe"}},
        {"  app.exe   a  b  ", {"app.exe", "a", "b"}},
        {"\"/opt/my app/app.exe\" x", {"/opt/my app/app.exe", "x"}},
        // The program token takes no escapes: a backslash before its closing quote stays.
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p\ta\tb", {"p", "a", "b"}},
        {"cmd /c del \"C:\\a b\\x.exe\"", {"cmd", "/c", "del", "C:\\a b\\x.exe"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.tokens) << c.line;
}

}  // namespace
}  // namespace tsj

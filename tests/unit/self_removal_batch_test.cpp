#include "host/self_removal_batch.h"

#include <gtest/gtest.h>

#include <vector>

namespace tsj {
namespace {

// Splits at each CRLF and drops it. The rest after the last CRLF is added outside the loop, so
// there is one element more than there are CRLFs: a batch that ended in CRLF would give a seventh,
// empty line and fail the size checks below.
std::vector<Text> lines_of(const Text& text) {
    std::vector<Text> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != Text::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(SelfRemovalBatch, HoldsTheBoundedLoopWithCrLfBetweenLinesAndNoneAfter) {
    const Text batch = self_removal_batch("C:\\Program Files\\app\\tolvan_sj.exe");
    EXPECT_EQ(batch,
              "@echo off\r\n"
              ":del\r\n"
              "del \"C:\\Program Files\\app\\tolvan_sj.exe\"\r\n"
              "set /a tsj_pass+=1\r\n"
              "if %tsj_pass% gtr 20 if exist \"C:\\Program Files\\app\\tolvan_sj.exe\" "
              "\"%SystemRoot%\\system32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
              "if exist \"C:\\Program Files\\app\\tolvan_sj.exe\" if %tsj_pass% lss 80 goto del\r\n"
              "del %0");
    EXPECT_EQ(batch.find('\0'), Text::npos);
    EXPECT_EQ(batch.find('\n'), batch.find("\r\n") + 1) << "a bare LF would split a line for cmd";
}

// Every line that names the executable must name exactly it, whatever its path holds.
TEST(SelfRemovalBatch, WritesEachPercentOfThePathDoubledAndLeavesOtherBytesAlone) {
    struct Case {
        Text path, written;
    };
    const Case cases[] = {
        {"C:\\a b%PATH%&c\\u.exe", "\"C:\\a b%%PATH%%&c\\u.exe\""},
        {"C:\\100%\\u.exe", "\"C:\\100%%\\u.exe\""},
        {"C:\\%%\\u.exe", "\"C:\\%%%%\\u.exe\""},
        {"C:\\x^y!z(1);=,\\u.exe", "\"C:\\x^y!z(1);=,\\u.exe\""},
        // GBK "\xd5\xe2" and a double-byte character whose second byte is 0x5C.
        {"C:\\\xd5\xe2\x95\\%\\u.exe", "\"C:\\\xd5\xe2\x95\\%%\\u.exe\""},
    };
    for (const Case& c : cases) {
        const std::vector<Text> lines = lines_of(self_removal_batch(c.path));
        ASSERT_EQ(lines.size(), 7u) << c.path;
        EXPECT_EQ(lines[2], "del " + c.written) << c.path;
        EXPECT_NE(lines[4].find(" if exist " + c.written + " \"%SystemRoot%"), Text::npos)
            << c.path;
        EXPECT_EQ(lines[5].rfind("if exist " + c.written + " if ", 0), 0u) << c.path;
    }
}

TEST(SelfRemovalBatch, EmptyPathStillGivesTheWholeBatch) {
    const std::vector<Text> lines = lines_of(self_removal_batch(""));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "del \"\"");
    EXPECT_EQ(lines[6], "del %0");
}

}  // namespace
}  // namespace tsj

// The literals below are UTF-8 (this file is compiled without a charset conversion); in the
// Windows build they are converted to code page 936 at run time and compared with the
// product's bytes, which the build converted at compile time.
#include <gtest/gtest.h>

#include "job/messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tsj {
namespace {

Text native(const char* utf8) {
#ifdef _WIN32
    const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    std::wstring wide(wide_length, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], wide_length);
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(936, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    Text gbk(length, '\0');
    WideCharToMultiByte(936, 0, wide.c_str(), -1, &gbk[0], length, nullptr, &lossy);
    EXPECT_FALSE(lossy) << "every character of the messages exists in GBK";
    gbk.resize(length - 1);
    return gbk;
#else
    return utf8;
#endif
}

const Text kContact = TSJ_EXPECTED_CONTACT;

TEST(Messages, TitleAndRenameFailureAreExactlyTheTexts) {
    EXPECT_EQ(message_title(), native("提示 - Tolvan通用升级器"));
    EXPECT_EQ(contact_number(), kContact);
    EXPECT_EQ(rename_failure_message(),
              native("升级失败，您可与作者QQ ") + kContact + native(" 联系获取最新版本！"));
}

TEST(Messages, ReadyNoticeJoinsItsFivePieces) {
    const Text name = "App \xB2\xE2";  // the job file's bytes go in unchanged
    EXPECT_EQ(ready_notice(name),
              native("\u3000\u3000新版 \u201C") + name +
                  native("\u201D 已为您下载好！请做以下工作以实现升级：\r\n"
                         "\u3000\u3000\u2460保存所有尚未保存的工作；\r\n"
                         "\u3000\u3000\u2461退出正在运行的老版程序；\r\n"
                         "\u3000\u3000\u2462关闭本对话框。\r\n\r\n"
                         "\u3000\u3000如升级后软件无法正常运行，请洽作者QQ ") +
                  kContact + native(" 或访问Tolvan官方博客获取最新版本。"));
#ifdef _WIN32
    // An ideographic space is A1 A1 in GBK; the notice opens with two of them.
    EXPECT_EQ(ready_notice("").substr(0, 4), "\xA1\xA1\xA1\xA1");
#endif
}

TEST(Messages, ReplacementFailureIsExactlyTheText) {
    EXPECT_EQ(replacement_failure_message(),
              native("\u3000\u3000未知原因，升级失败。\r\n"
                     "\u3000\u3000确定后将为您打开下载页面，请您手工升级，谢谢！"));
}

}  // namespace
}  // namespace tsj

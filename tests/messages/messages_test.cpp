// The shown texts, byte for byte, as each build's settings make them: today's Chinese texts
// with the default settings, the English set, and the choice between them by the user's
// interface language. The literals are UTF-8, as message_box takes them.
#include <gtest/gtest.h>

#include "job/messages.h"
#include "tests/support/fake_host.h"
#include "tsj_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tsj {
namespace {

const Text kContact = TSJ_EXPECTED_CONTACT;

struct Shown {
    Text title, download_failure, notice, replacement_failure;
};

Shown shown(bool chinese_user, const Text& display_name) {
    FakeHost host;
    host.chinese_user = chinese_user;
    return {message_title(host), rename_failure_message(host), ready_notice(host, display_name),
            replacement_failure_message(host)};
}

// The publisher's settings of this test build, else each language's own texts.
Text setting_or(const char* setting, const Text& own) { return setting ? Text(setting) : own; }

[[maybe_unused]] Shown chinese(const Text& name) {
    const Text contact = setting_or(TSJ_CONTACT_LINE_SETTING, "作者QQ " + kContact);
    return {setting_or(TSJ_BOX_TITLE_SETTING, "提示 - Tolvan通用升级器"),
            "升级失败，您可与" + contact + " 联系获取最新版本！",
            "\u3000\u3000新版 \u201C" + name +
                "\u201D 已为您下载好！请做以下工作以实现升级：\r\n"
                "\u3000\u3000\u2460保存所有尚未保存的工作；\r\n"
                "\u3000\u3000\u2461退出正在运行的老版程序；\r\n"
                "\u3000\u3000\u2462关闭本对话框。\r\n\r\n"
                "\u3000\u3000如升级后软件无法正常运行，请洽" +
                contact + " 或访问" + setting_or(TSJ_SUPPORT_PAGE_SETTING, "Tolvan官方博客") +
                "获取最新版本。",
            "\u3000\u3000未知原因，升级失败。\r\n"
            "\u3000\u3000确定后将为您打开下载页面，请您手工升级，谢谢！"};
}

[[maybe_unused]] Shown english(const Text& name) {
    const Text contact = setting_or(TSJ_CONTACT_LINE_SETTING, "the author (QQ " + kContact + ")");
    const Text page = setting_or(TSJ_SUPPORT_PAGE_SETTING, "the Tolvan blog");
    return {setting_or(TSJ_BOX_TITLE_SETTING, "Tolvan Updater"),
            "The update could not be prepared. Nothing was changed: your program is as it was and "
            "keeps "
            "working.\r\n\r\nTo get the latest version, please contact " +
                contact + ".",
            "The new version \u201C" + name +
                "\u201D has been downloaded. To install it:\r\n"
                "1. Save all your unsaved work.\r\n"
                "2. Quit the program (if it is still running, it will be asked to close).\r\n"
                "3. Close this message.\r\n\r\n"
                "If the program does not work after the update, please contact " +
                contact + " or visit " + page + " for the latest version.",
            "The new version could not be installed. Your program was not changed.\r\n\r\n"
            "When you press OK, the download page opens, so that you can install the new version "
            "yourself. "
            "Thank you!"};
}

void expect_texts(const Shown& got, const Shown& wanted) {
    EXPECT_EQ(got.title, wanted.title);
    EXPECT_EQ(got.download_failure, wanted.download_failure);
    EXPECT_EQ(got.notice, wanted.notice);
    EXPECT_EQ(got.replacement_failure, wanted.replacement_failure);
}

#if defined(TSJ_LANGUAGE_ZH)
// With the default settings, today's texts byte for byte.
TEST(Messages, ChineseBuildShowsTheChineseTextsWhateverTheUsersLanguage) {
    // The job file's name goes in as the user's code page gives it (the fake's text as it
    // is); only the built-in texts are the table's.
    const Text name = "App \xE6\xB5\x8B";
    expect_texts(shown(true, name), chinese(name));
    expect_texts(shown(false, name), chinese(name));
    EXPECT_EQ(contact_number(), kContact);
}

#ifdef _WIN32
// text (UTF-8) in GBK, with *lossy telling whether a character had no GBK form.
Text as_gbk(const Text& text, BOOL* lossy) {
    wchar_t wide[1024] = {};
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, 1024);
    char gbk[1024] = {};
    *lossy = FALSE;
    WideCharToMultiByte(936, 0, wide, -1, gbk, sizeof gbk, nullptr, lossy);
    return gbk;
}

// A Chinese system shows what it showed when the texts were GBK bytes passed to MessageBoxA.
TEST(Messages, ChineseTextsAreTheSameCharactersAsTheirGbkForm) {
    FakeHost host;
    BOOL lossy = FALSE;
    const Text gbk = as_gbk(ready_notice(host, ""), &lossy);
    EXPECT_FALSE(lossy) << "every character of the notice exists in GBK";
    // An ideographic space is A1 A1 in GBK; the notice opens with two of them.
    EXPECT_EQ(gbk.substr(0, 4), "\xA1\xA1\xA1\xA1");
    for (const Text& text :
         {rollback_failure_message(host, "app.tolvan_old"), rollback_failure_message(host, "")}) {
        as_gbk(text, &lossy);
        EXPECT_FALSE(lossy) << text;
    }
}
#endif
#endif

// After a way back that failed, the message names the old build's file where it stays, in
// the user's code page as the job gave the name, and never claims one where none stays.
TEST(Messages, RollbackFailureSaysWhereTheOldBuildIs) {
    for (const bool chinese_user : {true, false}) {
        FakeHost host;
        host.chinese_user = chinese_user;
        const Text kept = rollback_failure_message(host, "app.tolvan_old");
        const Text none = rollback_failure_message(host, "");
        EXPECT_NE(kept.find("\xE2\x80\x9C"
                            "app.tolvan_old\xE2\x80\x9D"),
                  Text::npos)
            << kept;
        EXPECT_EQ(none.find("tolvan_old"), Text::npos) << none;
        EXPECT_NE(none, replacement_failure_message(host));
        EXPECT_NE(kept, none);
        EXPECT_NE(rollback_failure_message(host, "\xB2\xE2.tolvan_old")
                      .find(host.narrow_to_utf8("\xB2\xE2.tolvan_old")),
                  Text::npos);
    }
}

#if defined(TSJ_LANGUAGE_EN)
TEST(Messages, EnglishBuildShowsTheEnglishSetWhateverTheUsersLanguage) {
    expect_texts(shown(true, "App 2"), english("App 2"));
    expect_texts(shown(false, "App 2"), english("App 2"));
}
#endif

#if defined(TSJ_LANGUAGE_AUTO)
TEST(Messages, AutomaticBuildShowsChineseToAChineseUserAndEnglishToEveryoneElse) {
    expect_texts(shown(true, "App"), chinese("App"));
    expect_texts(shown(false, "App"), english("App"));
}
#endif

}  // namespace
}  // namespace tsj

// The source is UTF-8 and no charset conversion is asked for: every literal stays UTF-8.
#include "job/messages.h"

#include "tsj_settings.h"

namespace tsj {

namespace {

// Where a table's texts take the job's name of the new version, whom to contact, where to
// look, and the contact number. Control bytes, since no shown text holds one, and a value put
// in their place is never read for them again.
#define TSJ_NAME "\x01"
#define TSJ_CONTACT "\x02"
#define TSJ_PAGE "\x03"
#define TSJ_NUMBER "\x04"
#define TSJ_NOW "\x05"
#define TSJ_LATER "\x06"
#define TSJ_NOTES "\x07"

// One language's texts; a third language is one more table and one more case in table().
struct TextTable {
    const char* title;
    const char* contact;  // used when the build sets no contact line
    const char* page;     // used when the build sets no support page
    const char* download_failure;
    const char* ready_notice;
    const char* replacement_failure;
    const char* now_button;  // each used when the build sets none of its own
    const char* later_button;
    const char* skip_button;
    const char* cancel_button;  // of the download's progress window
    // After a way back that failed: with the old build's file named beside the new one, and
    // with no old build to give back.
    const char* rollback_failure_kept;
    const char* rollback_failure_none;
};

#if !defined(TSJ_LANGUAGE_EN)
// The two blanks that open a line are ideographic spaces (U+3000); the quotation marks are
// U+201C and U+201D.
const TextTable kChinese = {
    "提示 - Tolvan通用升级器",
    "作者QQ " TSJ_NUMBER,
    "Tolvan官方博客",
    "升级失败，您可与" TSJ_CONTACT " 联系获取最新版本！",
    "　　新版 “" TSJ_NAME "” 已为您下载好！\r\n" TSJ_NOTES "　　①“" TSJ_NOW
    "”：正在运行的老版程序将被要求关闭（请先保存所有尚未保存的工作），"
    "然后安装并启动新版；\r\n"
    "　　②“" TSJ_LATER
    "”：老版程序照常运行，您退出它之后再安装新版。\r\n"
    "\r\n"
    "　　如升级后软件无法正常运行，请洽" TSJ_CONTACT " 或访问" TSJ_PAGE "获取最新版本。",
    "　　未知原因，升级失败。\r\n　　确定后将为您打开下载页面，请您手工升级，谢谢！",
    "立即安装",
    "稍后",
    "跳过此版本",
    "取消",
    "　　新版未能正常启动，旧版也未能恢复：新版仍在原处，旧版已隐藏保存在其旁边，文件名为“" TSJ_NAME
    "”，下次升级时将自动恢复。\r\n"
    "　　确定后将为您打开下载页面，请您手工升级；如需帮助，请与" TSJ_CONTACT " 联系。",
    "　　新版未能正常启动，且没有可恢复的旧版：新版仍在原处。\r\n"
    "　　确定后将为您打开下载页面，请您手工升级；如需帮助，请与" TSJ_CONTACT " 联系。",
};
#endif

#if defined(TSJ_LANGUAGE_EN) || defined(TSJ_LANGUAGE_AUTO)
const TextTable kEnglish = {
    "Tolvan Updater",
    "the author (QQ " TSJ_NUMBER ")",
    "the Tolvan blog",
    "The update could not be prepared. Nothing was changed: your program is as it was and keeps "
    "working.\r\n\r\nTo get the latest version, please contact " TSJ_CONTACT ".",
    "The new version \xE2\x80\x9C" TSJ_NAME
    "\xE2\x80\x9D has been downloaded.\r\n"
    "\r\n" TSJ_NOTES TSJ_NOW
    ": the program is asked to close (save your unsaved work first), then the new "
    "version is installed and started.\r\n" TSJ_LATER
    ": the program keeps running; the new version is installed once you have quit it.\r\n"
    "\r\n"
    "If the program does not work after the update, please contact " TSJ_CONTACT
    " or visit " TSJ_PAGE " for the latest version.",
    "The new version could not be installed. Your program was not changed.\r\n\r\n"
    "When you press OK, the download page opens, so that you can install the new version yourself. "
    "Thank you!",
    "Install now",
    "Later",
    "Skip this version",
    "Cancel",
    "The new version did not start correctly, and the previous version could not be put back. "
    "The new version stays in place; the previous version is kept beside it, hidden, as "
    "\xE2\x80\x9C" TSJ_NAME
    "\xE2\x80\x9D, and the next update puts it back.\r\n\r\n"
    "When you press OK, the download page opens, so that you can install a working version "
    "yourself. If you need help, please contact " TSJ_CONTACT ".",
    "The new version did not start correctly, and there is no previous version to put back: the "
    "new version stays in place.\r\n\r\n"
    "When you press OK, the download page opens, so that you can install a working version "
    "yourself. If you need help, please contact " TSJ_CONTACT ".",
};
#endif

const TextTable& table(Host& host) {
#if defined(TSJ_LANGUAGE_AUTO)
    return host.user_language_is_chinese() ? kChinese : kEnglish;
#elif defined(TSJ_LANGUAGE_EN)
    (void)host;
    return kEnglish;
#else
    (void)host;
    return kChinese;
#endif
}

// A publisher's setting as it is, else the table's own text.
Text setting_or(const char* setting, const Text& table_text) {
    return setting ? Text(setting) : table_text;
}

Text fill(const char* pattern, const TextTable& texts, const Text& name,
          const Text& notes = Text()) {
    Text out;
    for (const char* p = pattern; *p; ++p) {
        switch (*p) {
            case TSJ_NAME[0]:
                out += name;
                break;
            case TSJ_CONTACT[0]:
                out += setting_or(TSJ_CONTACT_LINE_SETTING, fill(texts.contact, texts, name));
                break;
            case TSJ_PAGE[0]:
                out += setting_or(TSJ_SUPPORT_PAGE_SETTING, fill(texts.page, texts, name));
                break;
            case TSJ_NUMBER[0]:
                out += contact_number();
                break;
            case TSJ_NOTES[0]:
                if (!notes.empty()) out += notes + "\r\n\r\n";
                break;
            case TSJ_NOW[0]:
                out += setting_or(TSJ_NOW_BUTTON_SETTING, texts.now_button);
                break;
            case TSJ_LATER[0]:
                out += setting_or(TSJ_LATER_BUTTON_SETTING, texts.later_button);
                break;
            default:
                out += *p;
                break;
        }
    }
    return out;
}

}  // namespace

Text contact_number() { return TSJ_CONTACT_NUMBER_SETTING; }

unsigned long close_wait_seconds() { return TSJ_CLOSE_WAIT_S_SETTING; }

Text message_title(Host& host) { return setting_or(TSJ_BOX_TITLE_SETTING, table(host).title); }

unsigned long later_wait_seconds() { return TSJ_LATER_WAIT_S_SETTING; }

Answer show_message(Host& host, const Text& message) {
    return host.message_box(message, message_title(host), Choices());
}

Choices notice_choices(Host& host, bool offer_skip) {
    const TextTable& texts = table(host);
    return Choices{fill(TSJ_NOW, texts, Text()), fill(TSJ_LATER, texts, Text()),
                   offer_skip ? setting_or(TSJ_SKIP_BUTTON_SETTING, texts.skip_button) : Text()};
}

Text progress_cancel_label(Host& host) { return table(host).cancel_button; }

Text rename_failure_message(Host& host) {
    const TextTable& texts = table(host);
    return fill(texts.download_failure, texts, Text());
}

Text ready_notice(Host& host, const Text& display_name, const Text& notes) {
    const TextTable& texts = table(host);
    return fill(texts.ready_notice, texts, host.narrow_to_utf8(display_name), notes);
}

Text replacement_failure_message(Host& host) {
    const TextTable& texts = table(host);
    return fill(texts.replacement_failure, texts, Text());
}

Text rollback_failure_message(Host& host, const Text& kept_name) {
    const TextTable& texts = table(host);
    return kept_name.empty()
               ? fill(texts.rollback_failure_none, texts, Text())
               : fill(texts.rollback_failure_kept, texts, host.narrow_to_utf8(kept_name));
}

}  // namespace tsj

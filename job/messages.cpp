// Compiled with -fexec-charset=GBK in the Windows build: every literal here becomes GBK.
#include "job/messages.h"

#ifndef TSJ_CONTACT_NUMBER
#define TSJ_CONTACT_NUMBER "10000"
#endif

namespace tsj {

Text contact_number() { return TSJ_CONTACT_NUMBER; }

Text message_title() { return "提示 - Tolvan通用升级器"; }

Text rename_failure_message() {
    return Text("升级失败，您可与作者QQ ") + contact_number() + " 联系获取最新版本！";
}

Text ready_notice(const Text& display_name) {
    return Text("　　新版 “") + display_name +
           "” 已为您下载好！请做以下工作以实现升级：\r\n"
           "　　①保存所有尚未保存的工作；\r\n"
           "　　②退出正在运行的老版程序；\r\n"
           "　　③关闭本对话框。\r\n"
           "\r\n"
           "　　如升级后软件无法正常运行，请洽作者QQ " +
           contact_number() + " 或访问Tolvan官方博客获取最新版本。";
}

Text replacement_failure_message() {
    return "　　未知原因，升级失败。\r\n　　确定后将为您打开下载页面，请您手工升级，谢谢！";
}

}  // namespace tsj

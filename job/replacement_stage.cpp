#include "job/replacement_stage.h"

#include "job/file_remover.h"
#include "job/job_file.h"
#include "job/messages.h"

namespace tsj {

namespace {

bool starts_with_ignoring_case(const Text& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_web_address(const Text& address) {
    return starts_with_ignoring_case(address, "http://") || starts_with_ignoring_case(address, "https://");
}

void run_replacement_stage(Host& host, RunContext& context) {
    if (!host.file_exists(context.staged_exe_path())) return;

    context.display_name = read_job_setting(host, context.job_file_path, kJobSection, kKeyDisplayName);
    host.message_box(ready_notice(context.display_name), kMessageTopmost, message_title());

    // The old executable is deleted before the new one moves in; a copy beside the staged
    // build keeps it recoverable until the new one is in place. Without that copy the old
    // program is left alone.
    const Text backup_path = context.staging_dir + context.target_name + ".old";
    const bool had_target = host.file_exists(context.target_path(host));
    const bool backed_up = had_target && host.copy_file(context.target_path(host), backup_path);

    bool moved = false;
    if (!had_target || backed_up) {
        remove_files(host, removal_list_set(context.target_path(host)), true, 1000);
        host.process_events();
        // A target that survived the remover may still be deleted by its late command
        // interpreter, which must never reach the new build: it is not moved in then.
        if (!host.file_exists(context.target_path(host))) {
            moved = host.move_file(context.staged_exe_path(), context.target_path(host));
        }
    }

    if (moved) {
        if (backed_up) host.delete_file(backup_path);
        host.run_program("\"" + context.target_path(host) + "\"", false, kShowNormal);
        return;
    }

    if (backed_up && !host.file_exists(context.target_path(host))) {
        host.move_file(backup_path, context.target_path(host));
    }
    host.message_box(replacement_failure_message(), kMessageTopmost, message_title());
    context.fail_page = read_job_setting(host, context.job_file_path, kJobSection, kKeyFailPage);
    if (is_web_address(context.fail_page)) host.shell_execute(kShellOpen, context.fail_page);
}

}  // namespace tsj

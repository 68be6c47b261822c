#include "app/update_run.h"

#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/job_file.h"
#include "job/replacement_stage.h"

namespace tsj {

namespace {

Text job_file_path_of(Host& host) { return host.run_directory() + "\\" + kJobFileName; }

bool ends_with_two_backslashes(const Text& text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\\\\") == 0;
}

}  // namespace

bool is_plain_file_name(const Text& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        // A backslash is refused even where it would be the trail byte of a double-byte
        // character: the Linux port takes every backslash for a separator.
        if (b < 0x20) return false;
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default:
                break;
        }
    }
    return true;
}

Text staging_folder(Host& host, const Text& folder_name) {
    Text result;
    if (host.file_exists(host.special_folder(kAppDataFolder) + folder_name)) {
        result = host.special_folder(kAppDataFolder) + folder_name + "\\";
    } else if (host.create_directory(host.special_folder(kAppDataFolder) + folder_name)) {
        result = host.special_folder(kAppDataFolder) + folder_name + "\\";
    } else {
        result = host.run_directory() + "\\";
    }
    if (ends_with_two_backslashes(result)) result.pop_back();
    return result;
}

bool check_job(Host& host, RunContext& context) {
    context.job_file_path = job_file_path_of(host);
    if (!host.file_exists(context.job_file_path)) return false;
    context.download_url = read_job_setting(host, context.job_file_path, kJobSection, kKeyDownloadUrl, Text());
    if (context.download_url.empty()) return false;
    context.target_name = read_job_setting(host, context.job_file_path, kJobSection, kKeyTargetName, Text());
    // The name becomes part of paths in the updater's and the staging folder: one that is not
    // a plain file name could reach files outside them, so it ends the run like an empty one.
    if (!is_plain_file_name(context.target_name)) return false;
    context.staging_dir = staging_folder(host);
    context.staged_download_path = context.staging_dir + context.target_name + ".tolvan";
    return true;
}

void run_update(Host& host) {
    RunContext context;
    if (check_job(host, context) && run_download_stage(host, context)) {
        run_replacement_stage(host, context);
    }
    finish_job(host);
}

void finish_job(Host& host) {
    remove_files(host, removal_list_set(job_file_path_of(host)), false, 1);
    remove_self(host);
    host.exit_program(0);
}

void remove_self(Host& host) {
    host.start_self_removal();
    host.process_events();
    host.exit_program(0);
}

}  // namespace tsj

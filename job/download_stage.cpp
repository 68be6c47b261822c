#include "job/download_stage.h"

#include "job/build_signature.h"
#include "job/file_remover.h"
#include "job/guarded_writer.h"
#include "job/job_file.h"
#include "job/messages.h"

namespace tsj {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_sha256_text(const Text& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const char l = ascii_lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
    }
    return true;
}

Text lower(Text text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

void remove_if_present(Host& host, const Text& path) {
    if (host.file_exists(path)) remove_files(host, removal_list_set(path));
}

// Windows file names compare without regard to ASCII case.
bool same_path(const Text& a, const Text& b) { return lower(a) == lower(b); }

void show_rename_failure(Host& host) {
    host.message_box(rename_failure_message(), kMessageTopmost, message_title());
}

}  // namespace

bool is_acceptable_build(Host& host, const Bytes& data, const Text& expected_sha256) {
    if (data.empty() || !host.is_executable_image(data)) return false;
    if (expected_sha256.empty()) return true;
    // A malformed digest can match nothing, so it rejects every download.
    if (!is_sha256_text(expected_sha256)) return false;
    const Text actual = host.sha256_hex(data);
    return !actual.empty() && lower(actual) == lower(expected_sha256);
}

bool run_download_stage(Host& host, const RunContext& context) {
    // With the staging folder fallen back to the updater's own folder, the staged executable
    // is the target itself: the stale-executable step would delete the old program before
    // anything was fetched, and the replacement would delete the new build as the old one.
    if (same_path(context.staged_exe_path(), context.target_path(host))) {
        show_rename_failure(host);
        return false;
    }

    if (host.file_exists(context.staged_exe_path())) {
        remove_files(host, removal_list_set(context.staged_exe_path()), false, 1);
    }

    const Bytes fetched = host.http_read_file(context.download_url);

    // A failed fetch, an error page or a cut file must never go on to replace the target:
    // nothing is staged for it, and the user hears of it like of a failed rename.
    const Text expected_sha256 =
        read_job_setting(host, context.job_file_path, kJobSection, kKeySha256);
    if (!is_acceptable_build(host, fetched, expected_sha256) ||
        !signature_allows(check_build_signature(host, fetched, context.job_file_path))) {
        remove_if_present(host, context.staged_download_path);
        show_rename_failure(host);
        return false;
    }

    Text folder = context.staging_dir;
    write_file_guarded(host, &folder, context.target_name + ".tolvan", fetched,
                       /*skip_if_exists=*/false, /*end_processes=*/false, /*count=*/1,
                       /*delete_first=*/true, /*hidden=*/false);
    host.process_events();

    if (!host.rename_file(context.staged_download_path, context.staged_exe_path())) {
        show_rename_failure(host);
        return false;
    }
    remove_if_present(host, context.staged_download_path);
    return true;
}

}  // namespace tsj

#include "job/download_stage.h"

#include "host/ascii_text.h"
#include "job/file_remover.h"
#include "job/guarded_writer.h"
#include "job/kept_part.h"
#include "job/messages.h"
#include "job/run_log.h"

namespace tsj {

namespace {

void remove_if_present(Host& host, const Text& path) {
    if (host.file_exists(path)) remove_files(host, PathList{path});
}

// "<what>N of M bytes" of part, in the download's lines.
void log_part(Host& host, const char* what, const PartialBody& part) {
    log_step(host, "download",
             {what, decimal(part.bytes.size()), " of ", decimal(part.length), " bytes"});
}

void show_rename_failure(Host& host, const RunContext& context) {
    tell_failure(host, context, rename_failure_message(host));
}

// A staged build of an earlier run (one whose replacement was cut short) is the complete new
// build when it passes checks of its exact bytes: it is kept, so that a rerun without a
// network never loses it.
bool staged_build_is_wanted(Host& host, RunContext& context) {
    if (!pins_exact_bytes(host, context.wanted)) return false;
    CheckedBuild& build = context.build;
    const bool read = host.hold_file(context.staged_exe_path(), &build.bytes);
    host.release_held_file();
    return read &&
           check_build(host, build.bytes, context.wanted, &build.digest) == BuildCheck::accepted;
}

}  // namespace

void tell_failure(Host& host, const RunContext& context, const Text& message) {
    if (context.quiet)
        log_step(host, "message", "not shown: quiet installation");
    else
        show_message(host, message);
}

void fail_stage(Host& host, const RunContext& context, const Text& why) {
    log_step(host, "stage", why);
    log_result(host, "stage_failed");
    show_rename_failure(host, context);
}

bool staging_is_updaters_folder(Host& host, const RunContext& context) {
    const Text run_folder = host.run_directory();
    const Text staging = context.staging_dir.substr(0, context.staging_dir.size() - 1);
    return equals_ignoring_case(staging, run_folder) || host.same_folder(staging, run_folder);
}

bool run_download_stage(Host& host, RunContext& context) {
    // The stage would write beside the old program: it stops before anything is touched.
    if (staging_is_updaters_folder(host, context)) {
        fail_stage(host, context,
                   "the staging folder " + context.staging_dir + " is the updater's own");
        return false;
    }

    if (host.file_exists(context.staged_exe_path())) {
        if (staged_build_is_wanted(host, context)) {
            log_step(host, "stage",
                     "a build staged earlier passes the job's checks: kept, not fetched");
            return true;
        }
        Bytes().swap(context.build.bytes);
        remove_files(host, PathList{context.staged_exe_path()}, false, 1);
    }

    // Quiet: no one is at the screen to watch it or to cancel.
    if (context.show_progress && !context.quiet)
        host.show_fetch_progress(message_title(host), progress_cancel_label(host));
    // Only a pinned build is taken up from what an earlier run kept: nothing but the checks of
    // the whole build vouches for bytes that lay on the disk between two runs.
    const bool pinned = pins_exact_bytes(host, context.wanted);
    PartialBody part;
    if (pinned) take_kept_part(host, context, &part);
    const std::uint64_t taken = part.bytes.size();
    if (taken) log_part(host, "part taken up: ", part);
    Bytes fetched = host.http_read_file(context.download_url, context.build_size, pinned,
                                        pinned ? &part : nullptr);

    // A failed fetch, an error page or a cut file must never go on to replace the target:
    // nothing is staged for it, and the user hears of it like of a failed rename.
    log_step(host, "download",
             host.last_fetch_summary() + ", " + decimal(fetched.size()) + " bytes kept");
    // The feed names the build's one length: a shorter body is a cut one, whatever its headers
    // said.
    if (!context.feed_url.empty() && fetched.size() != context.build_size) fetched.clear();
    // What broke is kept for the next run; a build that arrived (which leaves no part) ends
    // it, whatever its checks find, so that bytes that failed them are never joined again. A
    // part that the fetch left as it was given is on the disk already.
    if ((part.bytes.size() != taken || !fetched.empty() || !pinned) &&
        keep_part(host, context, part) && !part.bytes.empty())
        log_part(host, "part kept: ", part);
    // The user chose to stop it: no failure to tell them of.
    if (fetched.empty() && host.last_fetch_summary().compare(0, 10, "cancelled,") == 0) {
        log_result(host, "cancelled");
        remove_if_present(host, context.staged_download_path);
        return false;
    }
    Text digest;
    const BuildCheck verdict = check_build(host, fetched, context.wanted, &digest);
    log_step(host, "check", result_word(verdict, fetched));
    if (verdict != BuildCheck::accepted) {
        log_result(host, result_word(verdict, fetched));
        remove_if_present(host, context.staged_download_path);
        // A feed's build is fetched at a launch the user did not ask to update at: a failure
        // there waits quietly for the next launch, which tries again. A job that names
        // its build was asked for.
        if (context.feed_url.empty()) show_rename_failure(host, context);
        return false;
    }

    write_file_guarded(host, context.staged_download_path, fetched);
    // The cause of a failed write (a full disk), before later calls overwrite it.
    const unsigned long write_error = host.last_error();
    host.process_events();

    // The writer counts a file that exists as written, also a cut one: only the very bytes
    // that were checked go on under the build's name. A file still held is one that a write
    // made whole from the checked bytes, held against writers since, so it is not read back.
    const bool whole = host.held_file_unchanged();
    const bool renamed =
        whole && host.rename_file(context.staged_download_path, context.staged_exe_path());
    host.release_held_file();
    if (!renamed) {
        const Text why =
            (whole ? "cannot rename the download to " + context.staged_exe_path()
                   : "the download was not written whole: " + context.staged_download_path) +
            ", error " + decimal(whole ? host.last_error() : write_error);
        // A cut or stale download must not wait for a later run that may never come.
        remove_if_present(host, context.staged_download_path);
        fail_stage(host, context, why);
        return false;
    }
    remove_if_present(host, context.staged_download_path);
    log_step(host, "stage", "staged as " + context.staged_exe_path());
    context.build.bytes.swap(fetched);
    context.build.digest = digest;
    return true;
}

}  // namespace tsj

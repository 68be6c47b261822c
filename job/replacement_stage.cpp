#include "job/replacement_stage.h"

#include "host/ascii_text.h"
#include "host/web_address.h"
#include "job/build_check.h"
#include "job/file_remover.h"
#include "job/healthy_start.h"
#include "job/job_file.h"
#include "job/messages.h"
#include "job/run_log.h"

namespace tsj {

namespace {

constexpr int kEndingPasses = 1000;
// As many as the remover's deletes: a program that was just ended may hold its image a
// moment longer.
constexpr int kReplaceAttempts = 100;

// The checked build becomes a file in the updater's own folder, on the disk and held against
// writers from its creation: from here on the bytes that reach the target are these, known by
// their digest, and the build is no longer kept in memory. False (with nothing left beside
// the target) when any of it fails.
bool place_new_build(Host& host, RunContext& context) {
    CheckedBuild& build = context.build;
    const Text new_path = context.new_build_path(host);
    // Hidden as it is made: a change of its attributes afterwards would be a change of the file.
    const bool placed = !build.digest.empty() &&
                        host.write_held_file(new_path, build.bytes, kAttributeHidden, true);
    Bytes().swap(build.bytes);
    if (placed) return true;
    host.release_held_file();
    delete_own_file(host, new_path);
    return false;
}

// Before the ending passes: a program asked to close can still ask "save changes?" and
// save; only what runs on after the wait is ended by force. Gives how many closed.
int ask_target_to_close(Host& host, const Text& target) {
    return host.ask_to_close(target, close_wait_seconds() * 1000).closed;
}

}  // namespace

bool swap_in(Host& host, const Text& source, const Text& target) {
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (host.replace_file(source, target)) return true;
        host.process_events();
    }
    return false;
}

Text quoted(const Text& path) { return "\"" + path + "\""; }

namespace {

void show_failure(Host& host, RunContext& context, const Text& message) {
    show_message(host, message);
    context.fail_page = read_job_setting(host, context.job, kKeyFailPage);
    if (is_web_address(context.fail_page)) host.shell_execute(context.fail_page);
}

}  // namespace

void show_replacement_failure(Host& host, RunContext& context) {
    show_failure(host, context, replacement_failure_message(host));
}

void show_rollback_failure(Host& host, RunContext& context, const Text& kept_name) {
    show_failure(host, context, rollback_failure_message(host, kept_name));
}

void run_replacement_stage(Host& host, RunContext& context) {
    if (!host.file_exists(context.staged_exe_path())) {
        log_step(host, "stage", "no staged build at " + context.staged_exe_path());
        log_result(host, "stage_failed");
        return;
    }

    if (!place_new_build(host, context)) {
        log_step(host, "stage",
                 "the staged build failed its checks again or could not be placed, error " +
                     decimal(host.last_error()));
        log_result(host, "stage_failed");
        show_message(host, rename_failure_message(host));
        return;
    }
    const Text new_path = context.new_build_path(host), target = context.target_path(host);
    const Text& digest = context.build.digest;

    // A feed job's notice shows the feed's text, set by the release check.
    if (context.feed_url.empty())
        context.display_name = read_job_setting(host, context.job, kKeyDisplayName);
    // No one saw the notice, so no one saved their work: nothing is ended, and the staged
    // build stays for a later run.
    if (show_message(host, ready_notice(host, context.display_name)) == BoxAnswer::not_shown) {
        log_step(host, "notice", "could not be shown: nothing is ended, the staged build stays");
        log_result(host, "no_notice");
        host.release_held_file();
        delete_own_file(host, new_path);
        return;
    }

    // Known unwritten since its digest was taken, before anything is ended and once more
    // right before the swap, where only a file changed under the updater's hand can fail:
    // that is never installed. Neither look reads the file again, so the passes follow the
    // notice, and the new build the passes, at once.
    log_step(host, "notice", "shown and closed");
    bool swapped = false;
    if (host.held_file_unchanged() && keep_old_build(host, context, new_path, digest)) {
        const bool target_exists = host.file_exists(target);
        const int closed = target_exists ? ask_target_to_close(host, target) : 0;
        const int ended = target_exists ? end_processes_of(host, target, kEndingPasses) : 0;
        log_step(host, "end",
                 decimal(closed) + " running instance(s) of the target closed when asked, " +
                     decimal(ended) + " ended");
        host.process_events();
        // The target is never deleted on its own: one rename puts the new build in its place,
        // so the target always holds a whole old or a whole new build, also across a crash.
        if (!host.held_file_unchanged()) {
            log_step(host, "swap", "the new build beside the target changed: not installed");
        } else if (!(swapped = swap_in(host, new_path, target))) {
            log_step(host, "swap",
                     "cannot replace " + target + ", error " + decimal(host.last_error()));
        }
    } else {
        log_step(host, "swap",
                 "the new build changed, or the old build could not be kept: nothing ended");
    }
    host.release_held_file();
    // A run killed right after its swap left the checked build in place: the rerun's swap
    // then fails on a target that is already what it would install, by its digest.
    if (!swapped && host.hold_file(target, nullptr) && held_file_is(host, digest)) {
        log_step(host, "swap", "the target already is the checked build");
        delete_own_file(host, new_path);
        swapped = true;
    }
    host.release_held_file();
    if (!swapped) {
        log_result(host, "replace_failed");
        delete_own_file(host, new_path);
        discard_old_build(host, context);
        show_replacement_failure(host, context);
        return;
    }
    // The hidden attribute belonged to the file of the updater's own, not to the program.
    host.set_file_attributes(target, kAttributeArchive);
    remove_files(host, PathList{context.staged_exe_path()}, false, 1);
    log_step(host, "swap", "the new build is in place: " + target);
    if (context.healthy_seconds > 0) {
        start_and_confirm(host, context);
        return;
    }
    // Before the start, so that the new build finds its update's outcome when it asks.
    log_result(host, "updated");
    host.run_program(quoted(target));
}

}  // namespace tsj

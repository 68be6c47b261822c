#include "job/replacement_stage.h"

#include "host/ascii_text.h"
#include "host/web_address.h"
#include "job/build_check.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/healthy_start.h"
#include "job/job_file.h"
#include "job/messages.h"
#include "job/release_check.h"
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

// How often the wait after Later looks whether the program still runs: the look is one
// attempt to open the target for writing where nothing runs it, so a second costs nothing.
constexpr unsigned long kLaterPollMs = 1000;

// A program asked to close can still ask "save changes?" and save. One that runs on after
// the wait was kept open by its user (or did not answer in time): ending it would lose what
// they chose to keep, so the install waits for it as for Later. Only what could not be asked
// (on Windows, a process without a window) is ended by force. True when the swap may follow
// at once.
bool ask_and_end(Host& host, const Text& target) {
    const CloseOutcome asked = host.ask_to_close(target, close_wait_seconds() * 1000);
    const int refused = asked.asked - asked.closed;
    const int ended = refused > 0 ? 0 : end_processes_of(host, target, kEndingPasses);
    log_step(host, "end",
             decimal(asked.closed) + " running instance(s) of the target closed when asked, " +
                 decimal(ended) + " ended, " + decimal(refused) + " kept open by their user");
    return refused == 0;
}

// The one rename, of a build known unwritten since its digest was taken: only a file changed
// under the updater's hand can fail the look, and that is never installed.
bool swap_checked(Host& host, const Text& new_path, const Text& target) {
    if (!host.held_file_unchanged()) {
        log_step(host, "swap", "the new build beside the target changed: not installed");
        return false;
    }
    if (swap_in(host, new_path, target)) return true;
    log_step(host, "swap", "cannot replace " + target + ", error " + decimal(host.last_error()));
    return false;
}

enum class Wait { swapped, failed, still_running };

// Later: the swap is tried once no instance of the target runs, until the bound has passed; a
// user who starts the program again meanwhile only makes it wait on, also one who starts it
// between the look and the swap. Nothing is ended and no window is shown.
Wait swap_once_closed(Host& host, BuildPlacement& build, const Text& target) {
    for (unsigned long polls = later_wait_seconds() * (1000 / kLaterPollMs);; --polls) {
        if (!host.target_runs(target)) {
            if (build.swap(host)) return Wait::swapped;
            if (!build.may_try_again(host) || !host.target_runs(target)) return Wait::failed;
        }
        if (polls == 0) return Wait::still_running;
        host.process_events();
        host.pause(kLaterPollMs);
    }
}

// The one new build, held beside the target from its placing on.
class OneBuild final : public BuildPlacement {
public:
    OneBuild(Host& host, RunContext& context)
        : context_(context),
          new_path_(context.new_build_path(host)),
          target_(context.target_path(host)) {}
    bool keep_old(Host& host) override {
        return host.held_file_unchanged() &&
               keep_old_build(host, context_, new_path_, context_.build.digest);
    }
    bool swap(Host& host) override { return swap_checked(host, new_path_, target_); }
    bool may_try_again(Host& host) override { return host.held_file_unchanged(); }
    // A run killed right after its swap left the checked build in place: the rerun's swap
    // then fails on a target that is already what it would install, by its digest.
    bool settle(Host& host, bool swapped) override {
        host.release_held_file();
        if (!swapped && host.hold_file(target_, nullptr) &&
            held_file_is(host, context_.build.digest)) {
            log_step(host, "swap", "the target already is the checked build");
            delete_own_file(host, new_path_);
            swapped = true;
        }
        host.release_held_file();
        return swapped;
    }
    void drop(Host& host, Drop why) override {
        if (why != Drop::failed) host.release_held_file();
        delete_own_file(host, new_path_);
        if (why == Drop::skipped)
            remove_files(host, PathList{context_.staged_exe_path()}, false, 1);
        if (why >= Drop::still_running) discard_old_build(host, context_);
    }
    void installed(Host& host) override {
        // The hidden attribute belonged to the file of the updater's own, not to the program.
        host.set_file_attributes(target_, kAttributeArchive);
        remove_files(host, PathList{context_.staged_exe_path()}, false, 1);
    }

private:
    RunContext& context_;
    const Text new_path_, target_;
};

}  // namespace

bool swap_in(Host& host, const Text& source, const Text& target) {
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (host.replace_file(source, target)) return true;
        host.process_events();
    }
    return false;
}

Text quoted(const Text& path) { return "\"" + path + "\""; }

const char* folder_probe_fails(Host& host, const Text& probe, unsigned long* error) {
    const Text renamed = probe + "2";
    const char* failed = nullptr;
    if (!host.write_file(probe, Bytes()))
        failed = "create";
    else if (!host.rename_file(probe, renamed))
        failed = "rename";
    else if (!host.delete_file(renamed))
        failed = "delete";
    // The cause of the failure, before the clean-up's calls overwrite it.
    *error = host.last_error();
    // Whatever step failed, nothing of the probe may stay beside the target.
    for (const Text& path : {probe, renamed})
        if (host.file_exists(path)) delete_own_file(host, path);
    return failed;
}

namespace {

void show_failure(Host& host, RunContext& context, const Text& message) {
    tell_failure(host, context, message);
    // A browser left open on an unattended screen would be a window no one closes too.
    if (context.quiet) return;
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
        tell_failure(host, context, rename_failure_message(host));
        return;
    }
    OneBuild build(host, context);
    install_placed_build(host, context, build);
}

void install_placed_build(Host& host, RunContext& context, BuildPlacement& build) {
    using Drop = BuildPlacement::Drop;
    const Text target = context.target_path(host);

    // A feed job's notice shows the feed's text, set by the release check.
    if (context.feed_url.empty())
        context.display_name = read_job_setting(host, context.job, kKeyDisplayName);
    // Quiet: no one is at the screen to be asked, so nothing is asked or ended either.
    bool now = false;
    if (context.quiet) {
        log_step(host, "notice", "not shown: quiet installation");
    } else {
        const Answer answer =
            host.message_box(ready_notice(host, context.display_name, context.release_notes),
                             message_title(host), notice_choices(host, !context.feed_url.empty()));
        // No one saw the notice, so no one saved their work: nothing is ended, and the staged
        // build stays for a later run.
        if (answer == Answer::not_shown) {
            log_step(host, "notice",
                     "could not be shown: nothing is ended, the staged build stays");
            log_result(host, "no_notice");
            build.drop(host, Drop::not_shown);
            return;
        }
        if (answer == Answer::skip) {
            log_step(host, "notice",
                     "shown: skip this version " + context.offered_version +
                         (skip_release(host, context) ? "" : ", which could not be noted"));
            log_result(host, "skipped");
            build.drop(host, Drop::skipped);
            return;
        }
        now = answer == Answer::ok;
        log_step(host, "notice", now ? "shown: install now" : "shown: later");
    }

    // Known unwritten since its digest was taken, before anything is ended and once more
    // right before the swap, where only a file changed under the updater's hand can fail:
    // that is never installed. Neither look reads the file again, so the passes follow the
    // notice, and the new build the passes, at once.
    bool swapped = false, waited = false;
    Wait wait = Wait::failed;
    if (build.keep_old(host)) {
        waited = !now || (host.file_exists(target) && !ask_and_end(host, target));
        host.process_events();
        // The target is never deleted on its own: one rename puts the new build in its place,
        // so the target always holds a whole old or a whole new build, also across a crash.
        if (waited) {
            if (host.target_runs(target))
                log_step(host, "later",
                         "the new build is installed once the program has closed, waiting up to " +
                             decimal(later_wait_seconds()) + " s");
            wait = swap_once_closed(host, build, target);
            swapped = wait == Wait::swapped;
        } else {
            swapped = build.swap(host);
        }
    } else {
        log_step(host, "swap",
                 "the new build changed, or the old build could not be kept: nothing ended");
    }
    // The program still runs after the whole wait: nothing failed, and the staged build stays
    // for the next run for this target, which checks it again and does not fetch it again.
    if (wait == Wait::still_running) {
        log_step(host, "later", "the program still runs: the staged build stays for the next run");
        log_result(host, "still_running");
        build.drop(host, Drop::still_running);
        return;
    }
    if (!build.settle(host, swapped)) {
        log_result(host, "replace_failed");
        build.drop(host, Drop::failed);
        show_replacement_failure(host, context);
        return;
    }
    build.installed(host);
    log_step(host, "swap", "the new build is in place: " + target);
    if (context.healthy_seconds > 0) {
        start_and_confirm(host, context);
        return;
    }
    // After a wait the user has closed the program (or, quiet, never had it open): it stays so.
    if (waited) log_step(host, "later", "installed once the program had closed; not started");
    // Before the start, so that the new build finds its update's outcome when it asks.
    log_result(host, "updated");
    if (!waited) host.run_program(quoted(target));
}

}  // namespace tsj

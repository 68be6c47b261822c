#include "app/update_run.h"

#include "host/ascii_text.h"
#include "host/decimal.h"
#include "job/build_check.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/healthy_start.h"
#include "job/job_file.h"
#include "job/job_rules.h"
#include "job/release_check.h"
#include "job/release_feed.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"
#include "job/set_stage.h"
#include "job/swap_journal.h"

namespace tsj {

namespace {

Text job_file_path_of(Host& host) { return host.run_directory() + "\\" + kJobFileName; }

bool ends_with_two_backslashes(const Text& text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\\\\") == 0;
}

}  // namespace

// What a run killed at any moment may have left beside the target: files of the updater's
// own, never the target itself.
void remove_own_leftovers(Host& host, const RunContext& context) {
    // Also where none of them is: a write cut short may have left a file beside its name.
    for (const Text& path :
         {context.new_build_path(host), context.probe_path(host), context.probe_path(host) + "2"})
        delete_own_file(host, path);
    remove_old_build_leftover(host, context);
}

namespace {

// A flag is absent or "1": any other value may be a publisher's "0" or "yes", and a guess
// either way would run the job otherwise than asked.
bool read_flag(Host& host, const Job& job, const char* key, bool* set) {
    const Text value = read_job_setting(host, job, key);
    if (!value.empty() && value != "1") {
        log_step(host, "job", {key, " is refused: not 1"});
        return false;
    }
    *set = !value.empty();
    return true;
}

}  // namespace

Text staging_folder(Host& host, const Text& folder_name) {
    Text result = host.special_folder(kAppDataFolder) + folder_name;
    if (!host.file_exists(result) && !host.create_directory(result)) result = host.run_directory();
    result += '\\';
    if (ends_with_two_backslashes(result)) result.pop_back();
    return result;
}

bool check_job(Host& host, RunContext& context) {
    context.job_file_path = job_file_path_of(host);
    if (!host.file_exists(context.job_file_path)) {
        log_step(host, "job", {"no job file ", context.job_file_path});
        return false;
    }
    // One read for the whole run: a key that came from another read could be another job's.
    context.job = read_job(host, context.job_file_path);
    if (!context.job.read) {
        log_step(host, "job", "cannot read the job file (a regular file of at most 1 MiB)");
        return false;
    }
    context.download_url = read_job_setting(host, context.job, kKeyDownloadUrl);
    context.feed_url = read_job_setting(host, context.job, kKeyFeedUrl);
    if (context.download_url.empty() && context.feed_url.empty()) {
        log_step(host, "job", "site_2_down is empty or absent");
        return false;
    }
    // Two sources of the build: neither may win unnoticed.
    if (!context.download_url.empty() && !context.feed_url.empty()) {
        log_step(host, "job", "both site_2_down and feed_2_check given");
        return false;
    }
    context.target_name = read_job_setting(host, context.job, kKeyTargetName);
    // The name becomes part of paths in the updater's and the staging folder: one that is not
    // a plain file name could reach files outside them, so it ends the run like an empty one.
    if (!is_plain_file_name(context.target_name)) {
        log_step(host, "job", {"name_2_write_noext is refused: ", context.target_name});
        return false;
    }
    if (!context.feed_url.empty()) {
        context.current_version = read_job_setting(host, context.job, kKeyCurrentVersion);
        if (!is_version_text(context.current_version)) {
            log_step(host, "job", {"version_2_compare is refused: ", context.current_version});
            return false;
        }
        const Text hours = read_job_setting(host, context.job, kKeyCheckHours);
        if (!hours.empty() && (!read_decimal(hours, kMostCheckHours, &context.check_hours) ||
                               context.check_hours == 0)) {
            log_step(host, "job", "check_2_hours is refused: not 1 to 8760");
            return false;
        }
    }
    context.wanted = BuildWanted{read_job_setting(host, context.job, kKeySha256),
                                 read_job_setting(host, context.job, kKeySignature)};
    context.healthy_seconds =
        healthy_seconds_of(read_job_setting(host, context.job, kKeyHealthySeconds));
    // The publisher asked for a check that cannot be made as asked: nothing is risked on a guess.
    if (context.healthy_seconds < 0) {
        log_step(host, "job", "wait_2_healthy is refused: not 1 to 120");
        return false;
    }
    if (!read_flag(host, context.job, kKeyQuiet, &context.quiet) ||
        !read_flag(host, context.job, kKeyProgress, &context.show_progress))
        return false;
    context.staging_dir = staging_folder(host);
    // A Linux program takes no ending, but one shipped as NAME.exe keeps working under that
    // name for as long as no NAME is beside it.
    context.target_suffix = host.program_suffix();
    if (context.target_suffix.empty() && !host.file_exists(context.beside_target(host, "")) &&
        host.file_exists(context.beside_target(host, ".exe")))
        context.target_suffix = ".exe";
    // Of the Windows spelling on every system, so that the header finds a run's files (and
    // the tag stays what it was) whatever the target's ending.
    context.folder_tag = path_tag(context.beside_target(host, ".exe"), host.folds_letter_case());
    context.staging_key = context.target_name + "-" + context.folder_tag;
    context.staged_download_path = context.staging_dir + context.staging_key + ".tolvan";
    return true;
}

bool folder_allows_replacement(Host& host, const RunContext& context) {
    const unsigned target = host.file_attributes(context.target_path(host));
    if (target != kNoAttributes && (target & kAttributeReadOnly)) {
        log_step(host, "preflight", {"the target is read-only: ", context.target_path(host)});
        return false;
    }
    unsigned long error = 0;
    const char* failed = folder_probe_fails(host, context.probe_path(host), &error);
    if (failed)
        log_step(
            host, "preflight",
            {"cannot ", failed, " a file in ", host.run_directory(), ", error ", decimal(error)});
    return !failed;
}

void run_update(Host& host) {
    RunContext context;
    log_begin(host);
    log_step(host, "start", {"tolvan_sj in ", host.run_directory()});
    if (!check_job(host, context)) {
        // The target is not known: the run's lines go to the updater's own log, where a
        // staging folder exists already (none is made for them).
        const Text folder = host.special_folder(kAppDataFolder) + kStagingFolderName;
        log_file(host, host.file_exists(folder) ? folder + "\\tolvan_sj.log" : Text());
        log_result(host, host.file_exists(context.job_file_path) ? "bad_job" : "no_job");
        finish_job(host);
        return;
    }
    // Before any record, lock or log: with the staging folder fallen back to the updater's own,
    // each would be written beside the program. The run's lines go nowhere.
    if (staging_is_updaters_folder(host, context)) {
        log_file(host, Text());
        fail_stage(host, context,
                   {"the staging folder ", context.staging_dir, " is the updater's own"});
        finish_job(host, &context.job);
        return;
    }
    log_file(host, context.staging_dir + context.target_name + ".log", context.folder_tag);
    // A job names a download or a feed, never both, so the two addresses joined are the one;
    // the running version is read for a feed job alone.
    const bool feed = !context.feed_url.empty();
    log_step(
        host, "job",
        {feed ? "feed " : "download ", without_credentials(context.download_url + context.feed_url),
         ", target ", context.target_path(host), feed ? ", running " : "", context.current_version,
         context.wanted.expected_sha256.empty() ? "" : ", sha256 pinned",
         host.has_build_key() ? ", signature required" : ""});
    host.set_fetch_agent(
        fetch_agent(kPublisherAgent, context.target_name, context.current_version));
    // A second updater for the same target leaves everything to the first: the job file, the
    // staged files, and its own executable, which is the first one's.
    const UpdateLock lock = host.take_update_lock(context.staging_dir, context.staging_key);
    if (lock == UpdateLock::held_elsewhere) {
        log_step(host, "lock", "another updater works for this target");
        log_result(host, "busy");
        host.exit_program(0);
        return;
    }
    if (lock == UpdateLock::failed) {
        // Not another updater's: a lock that can never be taken must not read as busy for ever.
        fail_stage(host, context,
                   {"the update lock cannot be taken, error ", decimal(host.last_error())});
    } else if (!finish_interrupted_swap(host, context) || !finish_interrupted_wait(host, context)) {
        // This run has finished the swap of a set or the wait that an earlier one left, and
        // with it that run's job.
    } else {
        remove_own_leftovers(host, context);
        // A feed job comes first: an application may start the updater at every launch, and a
        // run with no new build for it touches nothing beside the target and shows nothing.
        if (!context.feed_url.empty() && !find_release(host, context)) {
            // The check has logged its result and told the user where it had to.
        } else if (!folder_allows_replacement(host, context)) {
            // Checked before anything is fetched or ended: a folder the user may not write
            // (Program Files under a standard user) would otherwise cost them their program.
            log_result(host, "folder_not_writable");
            show_replacement_failure(host, context);
        } else if (!context.build_files.empty()) {
            run_set_update(host, context);
        } else if (run_download_stage(host, context)) {
            run_replacement_stage(host, context);
        }
    }
    finish_job(host, &context.job);
}

void finish_job(Host& host, const Job* job) {
    const Text path = job_file_path_of(host);
    // The application wrote its next job while this one ran: that one is left for its own run.
    if (job && host.file_exists(path) && !job_unchanged(host, path, *job)) {
        log_step(host, "job", "the job file changed during the run: left for its own run");
    } else {
        remove_file(host, path, false, 1);
    }
    remove_self(host);
    host.exit_program(0);
}

void remove_self(Host& host) {
    host.start_self_removal();
    host.process_events();
    host.exit_program(0);
}

}  // namespace tsj

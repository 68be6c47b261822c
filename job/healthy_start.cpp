#include "job/healthy_start.h"

#include "host/publisher_names.h"

#include "job/build_check.h"
#include "job/download_stage.h"
#include "job/feed_record.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"
#include "job/swap_journal.h"

namespace tsj {

namespace {

// How often the confirmation is looked for: the wait for the new build's end is the pause.
constexpr unsigned long kPollMs = 100;
// The new build was started by this run moments ago: one pass for it, more for instances
// the user started meanwhile.
constexpr int kEndingPasses = 10;
// A minute of tries, a tenth of a second apart, to put the old build back.
constexpr int kBackPasses = 600;
// The record's text when the target held no old build to keep.
const char kNoOldBuild[] = "none";

Text waiting_path(const RunContext& context) { return context.confirmation_path(".wait"); }
Text started_path(const RunContext& context) { return context.confirmation_path(".started"); }

// The record is written whole or cut by a kill during its own write, which comes before the
// target changes: a cut one records no wait that began.
bool is_whole_record(const Bytes& record) {
    if (record == kNoOldBuild) return true;
    if (record.size() != 64) return false;
    for (const char c : record)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The copy first: a record without a copy is a wait that needs none (the target is the old
// build, or the start was confirmed), while a copy without a record would be taken for a
// leftover beside whatever the target holds.
void drop_wait(Host& host, const RunContext& context) {
    delete_own_file(host, context.old_build_path(host));
    delete_own_file(host, started_path(context));
    delete_own_file(host, waiting_path(context));
}

}  // namespace

bool keep_copy(Host& host, const Text& path, const Text& copy, Text* digest) {
    Bytes old;
    if (!host.hold_file(path, &old)) return false;
    *digest = host.sha256_hex(old);
    // Written through the file that stays held, so that its bytes are the digest's.
    return !digest->empty() && host.write_held_file(copy, old, kAttributeHidden, true);
}

// What a failure leaves (a part of the copy, the record, no file held) the stage's failure
// path clears.
bool keep_old_build(Host& host, RunContext& context, const Text& new_path, const Text& digest) {
    if (context.healthy_seconds == 0) return true;
    const Text target = context.target_path(host), old_path = context.old_build_path(host);
    // A confirmation left by a run that was killed while it waited must not count for this one.
    if (!delete_own_file(host, started_path(context))) return false;
    const Presence old_build = host.file_presence(target);
    if (old_build == Presence::unknown) return false;
    context.kept_digest = kNoOldBuild;
    if (old_build == Presence::present && !keep_copy(host, target, old_path, &context.kept_digest))
        return false;
    if (!host.write_file_durably(waiting_path(context), context.kept_digest)) return false;
    return host.hold_file(new_path, nullptr) && held_file_is(host, digest);
}

// Without the key there is none to delete; with it, the delete does not hang on a look first.
void discard_old_build(Host& host, const RunContext& context) {
    if (context.healthy_seconds > 0) drop_wait(host, context);
}

namespace {

const char kEndedEarly[] = "not kept: it ended before confirming its start, exit code ";

// Starts the new build and waits for its confirmation: nullptr once it has come, else why it
// has not, with *number to follow the text.
const char* confirmation_of_start(Host& host, const RunContext& context, const Text& command,
                                  unsigned long* number) {
    if (!host.run_program(command)) {
        *number = host.last_error();
        return "not kept: it could not be started, error ";
    }
    *number = unsigned(context.healthy_seconds);
    const Text started = started_path(context);
    for (int poll = context.healthy_seconds * int(1000 / kPollMs); poll > 0; --poll) {
        unsigned long code = 0;
        const bool ended = host.started_program_ended(kPollMs, &code);
        // Looked at after the end, so that a build that confirms and then ends counts.
        if (host.file_exists(started)) return nullptr;
        if (ended) {
            *number = code;
            return kEndedEarly;
        }
        host.process_events();
    }
    return "not kept: no confirmation of its start, seconds waited: ";
}

// One look at the kept copy: false once it is known to be gone or not the bytes kept (it is
// then never installed), true while it may still be (held when it is).
bool kept_copy_may_go_back(Host& host, const Text& old_path, const Text& digest, bool* held) {
    *held = false;
    const Presence kept = host.file_presence(old_path);
    if (kept == Presence::absent) return false;
    if (kept == Presence::unknown || !host.hold_file(old_path, nullptr)) return true;
    const Text found = host.held_file_sha256();
    *held = found == digest;
    return found.empty() || *held;
}

// The kept copy back over the target with one rename, for as long as that may take: Windows
// lets go of an image only once its process is gone, and Wine's debugger holds a crashed
// one's file until the user closes its box. Only the bytes kept go back.
bool put_kept_copy_back(Host& host, const RunContext& context, const Text& digest, bool* lost) {
    SwapEntries set;
    // A set goes back as one, from the copies its list names.
    if (!context.build_files.empty()) {
        *lost = false;
        const bool back =
            read_swap_file(host, context, SwapFile::list, &set) && swap_set_back(host, set);
        if (back) finish_set_back(host, context, set);
        return back;
    }
    const Text target = context.target_path(host), old_path = context.old_build_path(host);
    *lost = digest == kNoOldBuild;
    bool back = false, held = false;
    for (int pass = 0; pass < kBackPasses && !back && !*lost; ++pass) {
        if (pass > 0) host.pause(kPollMs);
        // Looked at again after a change: on Linux a held file keeps no writer out.
        if (held && !host.held_file_unchanged()) held = false;
        if (!held) *lost = !kept_copy_may_go_back(host, old_path, digest, &held);
        if (held) back = host.replace_file(old_path, target);
        host.process_events();
    }
    host.release_held_file();
    if (back) host.set_file_attributes(target, kAttributeArchive);
    return back;
}

// The new build is ended and its start counts as not confirmed: the old build goes back, or
// the record stays for the next run when it may still go back later. Then the result, the old
// build started (with start_old), and the message.
void give_old_build_back(Host& host, RunContext& context, const Text& digest, bool start_old) {
    bool lost = false;
    const bool back = put_kept_copy_back(host, context, digest, &lost);
    // Kept while the copy may still go back later, for the next run to finish; a copy that is
    // not the one kept stays where it is, never installed.
    if (back || lost) {
        delete_own_file(host, started_path(context));
        delete_own_file(host, waiting_path(context));
    }
    log_result(host, back ? "rolled_back" : "rollback_failed");
    if (back && start_old) host.run_program(quoted(context.target_path(host)));
    if (back) {
        show_replacement_failure(host, context);
        return;
    }
    const bool kept_beside = host.file_exists(context.old_build_path(host));
    const Text kept_name = context.target_name + "." + kOldBuildSuffix;
    show_rollback_failure(host, context, kept_beside && !lost ? kept_name : Text());
}

}  // namespace

void start_and_confirm(Host& host, RunContext& context) {
    const Text target = context.target_path(host), waiting = waiting_path(context);
    // The swap found the checked build in place already, with nothing kept: none to give back.
    if (context.kept_digest.empty()) context.kept_digest = kNoOldBuild;
    unsigned long number = 0;
    const char* why = "not kept: it could not be started, error ";
    if (host.file_exists(waiting) || host.write_file_durably(waiting, context.kept_digest))
        why = confirmation_of_start(host, context, quoted(target), &number);
    else
        number = host.last_error();
    if (!why) {
        // A set's list goes first: while it stays, the confirmation tells the next run that
        // the new set is the one to keep.
        SwapEntries set;
        const bool listed =
            !context.build_files.empty() && read_swap_file(host, context, SwapFile::list, &set);
        if (listed) finish_set_forward(host, context, set);
        if (listed || context.build_files.empty()) drop_wait(host, context);
        log_result(host, "updated");
        return;
    }
    log_step(host, "rollback",
             why + (why == kEndedEarly ? exit_code_text(number) : decimal(number)));
    end_processes_of(host, target, kEndingPasses);
    // A confirmation that came after the wait does not count: the record says so again before
    // the late one goes, so that a kill between leaves an unconfirmed wait.
    if (!host.file_exists(waiting)) host.write_file_durably(waiting, context.kept_digest);
    delete_own_file(host, started_path(context));
    note_rolled_back(host, context);
    give_old_build_back(host, context, context.kept_digest, true);
}

namespace {

// The earlier run's job ends here: its staged build goes, as after a way back of its own.
void end_earlier_job(Host& host, const RunContext& context) {
    remove_files(host, PathList{context.staged_exe_path()}, false, 1);
}

}  // namespace

bool finish_interrupted_wait(Host& host, RunContext& context) {
    const Text waiting = waiting_path(context), started = started_path(context);
    const Presence unconfirmed = host.file_presence(waiting);
    const Presence confirmed =
        unconfirmed == Presence::absent ? host.file_presence(started) : Presence::absent;
    if (unconfirmed == Presence::unknown || confirmed == Presence::unknown) {
        fail_stage(host, context,
                   "cannot tell whether a run left its wait for a confirmation unfinished, "
                   "error " +
                       decimal(host.last_error()));
        return false;
    }
    if (confirmed == Presence::present) {
        log_step(host, "recover", "a run was ended after its new build confirmed its start");
        drop_wait(host, context);
        end_earlier_job(host, context);
        log_result(host, "updated");
        return false;
    }
    if (unconfirmed == Presence::absent) return true;

    Bytes record;
    const bool read = host.hold_file(waiting, &record);
    host.release_held_file();
    if (!read) {
        fail_stage(host, context,
                   "cannot read the record of a wait that a run left, error " +
                       decimal(host.last_error()));
        return false;
    }
    const Text target = context.target_path(host);
    bool old_in_place = !is_whole_record(record);
    if (!old_in_place && record != kNoOldBuild) {
        old_in_place = host.hold_file(target, nullptr) && held_file_is(host, record);
        host.release_held_file();
    } else if (!old_in_place) {
        old_in_place = host.file_presence(target) == Presence::absent;
    }
    // Ended before its swap, or after its way back: the target is as it was, and the job goes on.
    if (old_in_place) {
        log_step(host, "recover", "a run was ended before its new build was started");
        drop_wait(host, context);
        return true;
    }
    log_step(host, "recover",
             "a run was ended while its new build had not confirmed its start: not kept");
    const int closed = host.ask_to_close(target, close_wait_seconds() * 1000).closed;
    const int ended = end_processes_of(host, target, kEndingPasses);
    context.kept_digest = record;
    end_earlier_job(host, context);
    give_old_build_back(host, context, record, closed + ended > 0);
    return false;
}

void remove_old_build_leftover(Host& host, const RunContext& context) {
    const Text old_path = context.old_build_path(host);
    if (!host.file_exists(old_path)) return;
    Bytes target;
    if (host.hold_file(context.target_path(host), &target) && host.is_executable_image(target))
        delete_own_file(host, old_path);
    host.release_held_file();
}

}  // namespace tsj

#include "job/healthy_start.h"

#include "job/build_check.h"
#include "job/feed_record.h"
#include "job/file_remover.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"

namespace tsj {

namespace {

// How often the confirmation is looked for: the wait for the new build's end is the pause.
constexpr unsigned long kPollMs = 100;
// The new build was started by this run moments ago: one pass for it, more for instances
// the user started meanwhile.
constexpr int kEndingPasses = 10;
// A minute of tries, a tenth of a second apart, to put the old build back.
constexpr int kBackPasses = 600;

}  // namespace

// What a failure leaves (a part of the copy, no file held) the stage's failure path clears.
bool keep_old_build(Host& host, const RunContext& context, const Text& new_path,
                    const Text& digest) {
    const Text target = context.target_path(host), old_path = context.old_build_path(host);
    Bytes old;
    return context.healthy_seconds == 0 || !host.file_exists(target) ||
           (host.hold_file(target, &old) && host.write_file_durably(old_path, old) &&
            host.set_file_attributes(old_path, kAttributeHidden) &&
            host.hold_file(new_path, nullptr) && held_file_is(host, digest));
}

// Without the key there is none to delete; with it, the delete does not hang on a look first.
void discard_old_build(Host& host, const RunContext& context) {
    if (context.healthy_seconds > 0) delete_own_file(host, context.old_build_path(host));
}

namespace {

// Starts the new build and waits for its confirmation: nullptr once it has come, else why it
// has not, with *number to follow the text.
const char* confirmation_of_start(Host& host, const RunContext& context, const Text& command,
                                  unsigned long* number) {
    const Text waiting = context.confirmation_path(".wait"),
               started = context.confirmation_path(".started");
    const char* why = "not kept: it could not be started, error ";
    // A confirmation left by a run that was killed while it waited must not count for this one.
    if (!delete_own_file(host, started) || !host.write_file(waiting, Bytes()) ||
        !host.run_program(command)) {
        *number = host.last_error();
    } else {
        why = "not kept: no confirmation of its start, seconds waited: ";
        *number = unsigned(context.healthy_seconds);
        for (int poll = context.healthy_seconds * int(1000 / kPollMs); poll > 0; --poll) {
            unsigned long code = 0;
            const bool ended = host.started_program_ended(kPollMs, &code);
            // Looked at after the end, so that a build that confirms and then ends counts.
            if (host.file_exists(started))
                poll = 0, why = nullptr;
            else if (ended)
                poll = 0, why = "not kept: it ended before confirming its start, exit code ",
                *number = code;
            else
                host.process_events();
        }
    }
    delete_own_file(host, waiting);
    delete_own_file(host, started);
    return why;
}

}  // namespace

void start_and_confirm(Host& host, RunContext& context) {
    const Text target = context.target_path(host), command = quoted(target);
    unsigned long number = 0;
    const char* why = confirmation_of_start(host, context, command, &number);
    bool back = false;
    if (!why) {
        discard_old_build(host, context);
    } else {
        log_step(host, "rollback", why + decimal(number));
        end_processes_of(host, target, kEndingPasses);
        // Windows lets go of an image only once its process is gone, and Wine's debugger
        // holds a crashed one's file until the user closes its box: the way back waits for
        // that. One that cannot be put back (or a first installation's none) leaves the new
        // build, and the old one stays beside it, whole, for the next run or for support.
        const Text old_path = context.old_build_path(host);
        for (int pass = host.file_exists(old_path) ? kBackPasses : 0; pass > 0 && !back; --pass) {
            back = swap_in(host, old_path, target);
            if (!back) host.pause(kPollMs);
        }
        if (back) host.set_file_attributes(target, kAttributeArchive);
    }
    if (why) note_rolled_back(host, context);
    log_result(host, !why ? "updated" : back ? "rolled_back" : "rollback_failed");
    if (back) host.run_program(command);
    if (why) show_replacement_failure(host, context);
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

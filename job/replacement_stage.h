// The replacement stage: put the checked new build beside the target, tell the user, end the
// old program, and put the new build in its place in one rename; when that cannot be done,
// leave the old program as it was and send the user to the download page.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// Does nothing when no staged executable exists. The run finishes after it either way.
void run_replacement_stage(Host& host, RunContext& context);

// What differs between one new build beside the target and a set of files beside theirs,
// once the new bytes are there under names of the updater's own; the notice, the ending, the
// wait after Later and the start around them are one for both.
class BuildPlacement {
public:
    // Why the placed build goes unused, in the order of the run: no one saw the notice, the
    // user skipped the version, the program still ran after the whole wait, the swap failed.
    enum class Drop { not_shown, skipped, still_running, failed };
    // Right after the notice: the new bytes are still the checked ones, and what the way back
    // needs is kept. False: nothing is ended, and the swap fails.
    virtual bool keep_old(Host& host) = 0;
    // Puts the new bytes in place in one step, as far as the step goes: false leaves the old
    // build in place (or, where even that fails, what the next run finishes).
    virtual bool swap(Host& host) = 0;
    // After a failed swap during the wait: whether the same swap may be tried again later.
    virtual bool may_try_again(Host& host) = 0;
    // After the swap and the wait, with what the swap gave: whether the new build is in place.
    virtual bool settle(Host& host, bool swapped) = 0;
    // Removes what was placed, and what else the reason leaves no use for.
    virtual void drop(Host& host, Drop why) = 0;
    // The new build is in place: its files lose what marked them as the updater's own.
    virtual void installed(Host& host) = 0;

protected:
    ~BuildPlacement() = default;
};

// The placed build: the notice, the ending of the old program (or the wait after Later), the
// swap, and the start (with its confirmation, for wait_2_healthy) or the failure message.
void install_placed_build(Host& host, RunContext& context, BuildPlacement& build);

// The replacement failure message, then the job's download page when it is a web address.
void show_replacement_failure(Host& host, RunContext& context);

// The message after a way back that could not be made, naming kept_name (the old build's file
// beside the target) when it stays there, then the job's download page as above.
void show_rollback_failure(Host& host, RunContext& context, const Text& kept_name);

// Puts source in target's place in one rename, tried as often as the remover deletes: a
// program that was just ended may hold its image a moment longer.
bool swap_in(Host& host, const Text& source, const Text& target);

// Whether the folder of probe lets the updater create, rename and delete a file of its own
// there: null when it does, else the step that failed ("create", "rename", "delete"), with
// the system's error code in *error. Leaves nothing of the probe behind.
const char* folder_probe_fails(Host& host, const Text& probe, unsigned long* error);

// path in double quotes: a command line whose first token it is, blanks and all.
Text quoted(const Text& path);

}  // namespace tsj

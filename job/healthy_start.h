// The new build's start, for a job that asks it to confirm that it started well: the old
// build waits beside the target, and comes back when no confirmation does.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// For a job with wait_2_healthy and an old build at the target: the old build, written beside
// the target whole and on the disk, hidden, so that the way back is one rename too. Then the
// new build at new_path is held again (the read of the old one let it go) and known by its
// digest again, so that the swap still installs only the checked bytes. True also when
// there is nothing to keep.
bool keep_old_build(Host& host, const RunContext& context, const Text& new_path,
                    const Text& digest);

// For a job with wait_2_healthy, deletes the old build kept beside the target, if any: for
// when the target holds a whole build that stays.
void discard_old_build(Host& host, const RunContext& context);

// Right after the new build took the target's place: starts it and waits for its
// confirmation. Confirmed: the old build is removed, result "updated". Not started, ended
// before confirming, or silent for the job's seconds: the new build is ended, the old one put
// back with one rename and started, result "rolled_back", then the replacement failure
// message and the download page.
void start_and_confirm(Host& host, RunContext& context);

// An old build that a killed run left beside the target goes only when the target is a
// whole executable; else it stays, as it may be the only whole build left (and it says so
// by its name).
void remove_old_build_leftover(Host& host, const RunContext& context);

}  // namespace tsj

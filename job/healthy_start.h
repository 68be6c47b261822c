// The new build's start, for a job that asks it to confirm that it started well: the old
// build waits beside the target, and comes back when no confirmation does.
//
// The wait is recorded as a rollback journal is: before the target changes, the staging
// folder holds NAME-HASH.wait with the kept copy's SHA-256 (or "none" when there is no old
// build), on the disk. The new build's confirmation renames it to NAME-HASH.started. Only a
// confirmed start, or the kept copy back over the target, removes the record; whoever runs
// next for the target finishes a wait that a run left behind before anything else.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// For a job with wait_2_healthy: the old build at the target, written beside the target whole
// and on the disk, hidden, and known by its digest, so that the way back is one rename too;
// then the record of the wait. Then the new build at new_path is held again (the copy let it
// go) and known by its digest again, so that the swap still installs only the checked bytes.
// An old build whose presence cannot be told is never taken for none: that gives false. True
// also when there is nothing to keep.
bool keep_old_build(Host& host, RunContext& context, const Text& new_path, const Text& digest);

// The file at path copied to copy (hidden, on the disk) through one read, its SHA-256 in
// *digest: the copy is known by that digest. The copy stays held. False when any of it fails.
bool keep_copy(Host& host, const Text& path, const Text& copy, Text* digest);

// For a job with wait_2_healthy, deletes the old build kept beside the target, if any, and
// then the record of the wait: for when the target holds a whole build that stays.
void discard_old_build(Host& host, const RunContext& context);

// Right after the new build took the target's place: starts it and waits for its
// confirmation. Confirmed: the old build is removed, result "updated". Not started, ended
// before confirming, or silent for the job's seconds: the new build is ended, the kept copy
// put back with one rename if its bytes are still the ones kept, and started, result
// "rolled_back", then the replacement failure message and the download page; else
// "rollback_failed" and the message that says what stays where.
void start_and_confirm(Host& host, RunContext& context);

// Finishes the wait that an earlier run for this target left recorded: a confirmed one as
// confirmed ("updated"), an unconfirmed one as not confirmed (its new build ended and the kept
// copy put back, as start_and_confirm does). True when no wait was left unfinished and the
// run goes on with its job; false when this run has finished the earlier one and logged its
// result, or cannot tell.
bool finish_interrupted_wait(Host& host, RunContext& context);

// An old build that a killed run left beside the target with no record of a wait goes only
// when the target is a whole executable; else it stays, as it may be the only whole build
// left (and it says so by its name).
void remove_old_build_leftover(Host& host, const RunContext& context);

}  // namespace tsj

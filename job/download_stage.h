// The download stage: fetch the new build and stage it under its final name.
#pragma once

#include "host/host.h"
#include "host/joined_text.h"
#include "job/build_check.h"
#include "job/run_context.h"

namespace tsj {

// Fetches download_url and stages it as context.staged_exe_path(). False when the run must
// finish instead of going on to the replacement: the rename failed, or the fetched bytes are
// not the new build (empty, no executable of this platform, a SHA-256 other than the job
// file's "sha256_2_verify", or, for an updater with a key, no good "sig_2_verify"). The user
// has then been told, but for a fetch or check of a feed's build, which ends unseen. A staged build
// left by an earlier run is used without fetching again when it passes checks that pin its exact
// bytes. The checked bytes go to context.build.
bool run_download_stage(Host& host, RunContext& context);

// True when the staging folder fell back to the updater's own folder (or is a link to it),
// where every file of the run's own would lie beside the old program.
bool staging_is_updaters_folder(Host& host, const RunContext& context);

// The fetch's progress window, where the job asks for it and someone is at the screen to
// watch it or to cancel.
void show_fetch_progress(Host& host, const RunContext& context);
// True when the fetch that gave body was stopped by its user.
bool fetch_cancelled(Host& host, const Bytes& body);

// Ends the staging with why in the log, the result "stage_failed" and the rename failure's
// message to the user.
void fail_stage(Host& host, const RunContext& context, TextParts why);

// Shows a failure's message, but for a quiet job: no one is at its screen to close a box,
// which would then hold the updater (and the target's lock) for ever, so the log alone tells.
void tell_failure(Host& host, const RunContext& context, const Text& message);

}  // namespace tsj

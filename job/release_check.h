// The release check of a job that names a feed in place of a build: which build, if any,
// this installation is to take, decided before anything else of the download.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// Fetches the feed at context.feed_url and, when it names a build newer than
// context.current_version that this installation takes part in, sets the context's download
// address, digest, signature, size and display name from it and gives true. Otherwise it
// logs the run's result and gives false, showing nothing: "up_to_date", "not_yet",
// "feed_unsigned" (an updater without a key trusts no feed), "feed_failed",
// "feed_bad_signature", "feed_expired" and "feed_replayed".
//
// Keeps in context.feed_state_path() the highest version and the latest publication time of
// the feeds accepted for this target, so that an older feed is refused, and this
// installation's rollout number, drawn once.
// A feed whose version the record notes as skipped ends quietly too, as "skipped"; a higher
// one is offered as usual, and the note stays until another version is skipped.
bool find_release(Host& host, RunContext& context);

// Notes in the record of the target that the user skipped the version find_release found
// (context.offered_version), in place of any version skipped before. False when the record
// cannot be read or written; nothing is noted then.
bool skip_release(Host& host, const RunContext& context);

}  // namespace tsj

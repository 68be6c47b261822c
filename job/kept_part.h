// What a download that broke (the user's Cancel, a cut the fetch could not mend) had
// received, kept in the staging folder for the next run of the same job, which asks only
// for the rest: a file of the updater's own, NAME-<tag>.part, of a short text head and the
// bytes.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// The kept part's path.
Text kept_part_path(const RunContext& context);

// What an earlier run kept for this job: its address and pins, a validator and a length no
// longer than the build may be, and fewer bytes than that. A kept part of another address or
// other pins, or one that cannot be read as one, is removed, and part then holds no bytes.
// part holds none when called.
void take_kept_part(Host& host, const RunContext& context, PartialBody* part);

// Keeps part for the next run in place of any earlier one (written whole or not at all);
// without bytes, removes the earlier one. False when a part was to be kept and was not.
bool keep_part(Host& host, const RunContext& context, const PartialBody& part);

}  // namespace tsj

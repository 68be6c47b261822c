// The updater's program start-up, shared by both platforms' entry points.
#pragma once

#include "host/host.h"

namespace tsj {

// Start-up after the platform start (which the host's constructor makes): the removal list,
// the end-of-run cleanup, then the hidden window whose creation runs the update. Gives 0 if
// it ever returns.
int program_main(Host& host);

}  // namespace tsj

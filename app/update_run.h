// The update run: job check, staging folder, the stages, and the finish.
#pragma once

#include "host/host.h"

namespace tsj {

// Runs the whole update inside the window's creation event. Every path ends in finish_job;
// with a real host that ends the process, with a test host it returns.
void run_update(Host& host);

}  // namespace tsj

// The texts that the updater shows, in the platform's narrow code page: GBK bytes in the
// Windows build (the source is UTF-8 and the build converts it), UTF-8 on Linux.
#pragma once

#include "host/host.h"

namespace tsj {

// The title of every message box.
Text message_title();

// Shown when the new build could not be staged; the run then ends.
Text rename_failure_message();

// The ready notice: display_name is the job file's name of the new version.
Text ready_notice(const Text& display_name);

// Shown when the new executable could not be put in place.
Text replacement_failure_message();

// The support contact number that two of the messages carry (a build setting).
Text contact_number();

}  // namespace tsj

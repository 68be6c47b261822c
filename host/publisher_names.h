// The publisher's names where the user, or the publisher's server, meets the updater: build
// settings (README, Settings) whose defaults are the updater's own names. Built into each
// updater program with that program's settings (tsj_program_settings in cmake/tsj.cmake),
// so that a test program can carry names of its own.
#pragma once

#include "host/host.h"

namespace tsj {

// The staging folder's name in the user's application-data folder.
extern const char kStagingFolderName[];

// What follows "NAME." in the name of the old build kept beside the target while the new
// one has yet to confirm its start.
extern const char kOldBuildSuffix[];

// The publisher's agent text; empty for the default one.
extern const char kPublisherAgent[];

// The User-Agent of the run's fetches: kAgent, byte for byte, when publisher_agent is empty;
// else publisher_agent and, when the job gives the running build's version, a product token
// "NAME/VERSION" of the target after a blank, so that the publisher's server can count
// installations by version. A byte of the name that a token may not hold is sent as '_'.
Text fetch_agent(const char* publisher_agent, const Text& target_name, const Text& version);

}  // namespace tsj

// The texts that the updater shows, as UTF-8 on every platform (message_box takes UTF-8):
// one table of texts per language, with the publisher's settings put into them. Built into
// each updater program with that program's settings (see tsj_program_settings in
// cmake/tsj.cmake), so a language that a build does not ask for is not in it.
#pragma once

#include "host/host.h"

namespace tsj {

// The title of every message box.
Text message_title(Host& host);

// Shows message in a box of that title, topmost, with one OK button and no icon; gives
// message_box's result.
Answer show_message(Host& host, const Text& message);

// The ready notice's buttons, as the build's settings or else the language's own texts name
// them: Install now, Later, and, with offer_skip, Skip this version.
Choices notice_choices(Host& host, bool offer_skip);

// The label of the progress window's button that stops the download.
Text progress_cancel_label(Host& host);

// Shown when the new build could not be staged; the run then ends.
Text rename_failure_message(Host& host);

// The ready notice: display_name is the job file's name of the new version, in the code page
// the job was written in; notes, UTF-8 release notes, stand under its first line when given.
Text ready_notice(Host& host, const Text& display_name, const Text& notes = Text());

// Shown when the new executable could not be put in place.
Text replacement_failure_message(Host& host);

// Shown when the new build did not confirm its start and the old one could not be put back:
// what stays where. kept_name is the old build's file beside the target, in the platform's
// code page, or empty when no old build stays.
Text rollback_failure_message(Host& host, const Text& kept_name);

// The support contact number that the default contact texts carry (a build setting).
Text contact_number();

// How long, in seconds, the running program is given to close by itself when asked, before
// it is ended (a build setting).
unsigned long close_wait_seconds();

// How long, in seconds, the updater waits in the background for the program to close once
// the user chose Later (a build setting).
unsigned long later_wait_seconds();

}  // namespace tsj

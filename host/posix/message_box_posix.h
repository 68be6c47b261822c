// A message that someone acknowledges, where someone can.
#pragma once

#include "host/host.h"
#include "host/posix/fd_posix.h"

namespace tsj {

// With a display that answers: zenity, or else xmessage, waited for. Failing that, with a
// terminal on standard input and standard error: the texts there and a wait for Enter (for
// a box that asks, a line: empty for the first choice, the initial of another, else and at
// the end of the input the later choice). Answer::not_shown when none of these showed it.
Answer show_message_and_wait(const Text& message, const Text& title, const Choices& choices);

// What the boxes and the progress window both need of a display tool.
// For a local display (":N" or ":N.S"), whether its X server's socket takes a connection;
// another form of DISPLAY is left for the tool to try.
bool display_answers(const char* display);
// True when what the tool wrote to the file fd (from its start) says it could not open the
// display.
bool said_no_display(int fd);
// A file of the updater's own in the temporary folder, already unlinked: what a tool writes
// there is no one else's, and nothing of it stays. Its descriptor is negative on failure.
Fd box_scratch_file();

}  // namespace tsj

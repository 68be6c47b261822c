// A message that someone acknowledges, where someone can.
#pragma once

#include "host/host.h"

namespace tsj {

// With a display that answers: zenity, or else xmessage, waited for. Failing that, with a
// terminal on standard input and standard error: the texts there and a wait for Enter (for
// a box that asks, a line: empty for the first choice, the initial of another, else and at
// the end of the input the later choice). Answer::not_shown when none of these showed it.
Answer show_message_and_wait(const Text& message, const Text& title, const Choices& choices);

}  // namespace tsj

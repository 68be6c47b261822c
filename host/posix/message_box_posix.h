// A message that someone acknowledges, where someone can.
#pragma once

#include "host/host.h"

namespace tsj {

// With a display that answers: zenity, or else xmessage, waited for. Failing that, with a
// terminal on standard input and standard error: the texts there and a wait for Enter.
// False when none of these showed the message.
bool show_message_and_wait(const Text& message, const Text& title);

}  // namespace tsj

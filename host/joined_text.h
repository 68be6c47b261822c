// One text made of several parts, sized once: what a chain of `a + " " + b` makes, without the
// temporary text that each `+` builds and destroys at every place that writes one, which in
// the Windows image cost more code than the log lines' own logic.
#pragma once

#include <initializer_list>
#include <string_view>

#include "host/host.h"

namespace tsj {

using TextParts = std::initializer_list<std::string_view>;

// The parts one after the other.
Text joined(TextParts parts);
// The same, appended to out.
void append_joined(Text& out, TextParts parts);

}  // namespace tsj

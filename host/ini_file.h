// INI files as Windows' profile reader reads them, on text already read into memory. The
// POSIX host and the test hosts share it, so that both read job files like Windows does.
#pragma once

#include "host/host.h"

namespace tsj {

// The entries of section in content as read_ini_section gives them (see host.h). A CR or an
// LF ends a line. A section starts at a line whose first byte is '[' and which holds a ']';
// its name lies between the '[' and the last ']'. Section names compare without regard to
// ASCII case; names and values lose their surrounding blanks (Ctrl-Z counts as one), then end
// at a NUL byte. Only the first section of a name counts. Lines whose name is empty or starts
// with ';' are left out, as the profile reader leaves them out of a section's list.
Bytes ini_section_entries(const Text& content, const Text& section);

}  // namespace tsj

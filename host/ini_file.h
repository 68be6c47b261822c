// INI lookups as GetPrivateProfileStringA makes them, on text already read into memory.
// The POSIX host and the test hosts share it, so that both read job files like Windows does.
#pragma once

#include "host/host.h"

namespace tsj {

// The longest value a lookup gives: what fits the 10,240-byte buffer with its NUL.
constexpr std::size_t kIniValueLimit = 10239;

// Drops the leading bytes 0x01 to 0x20.
Text skip_leading_blanks(const Text& text);

// The value of key in section of content, as Wine's profile reader finds it. A CR or an LF
// ends a line. A section starts at a line whose first byte is '[' and which holds a ']'; its
// name lies between the '[' and the last ']'. Section and key names compare without regard
// to ASCII case; names and values lose their surrounding blanks (Ctrl-Z counts as one), then
// end at a NUL byte, and a value then loses one pair of enclosing quotes, double or single.
// Only the first section of a name and the first line of a key count, so a first key line
// without '=' gives default_value however the key goes on. A line starting with ';' is read
// like any other. Cut to kIniValueLimit bytes. A missing section or key (or file, when
// file_found is false) gives default_value, itself cut the same way. section and key arrive
// as given to read_ini_value: leading bytes 0x01 to 0x20 are skipped here, and when either
// is then empty the result is the empty text.
Text ini_lookup(bool file_found, const Text& content, const Text& section, const Text& key,
                const Text& default_value);

// The entries of section in content as read_ini_section gives them (see host.h), read as
// ini_lookup reads lines, sections and names. Lines whose name is empty or starts with ';'
// are left out, as the profile reader leaves them out of a section's list.
Bytes ini_section_entries(const Text& content, const Text& section);

}  // namespace tsj

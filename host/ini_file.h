// INI lookups as GetPrivateProfileStringA makes them, on text already read into memory.
// The POSIX host and the test hosts share it, so that both read job files like Windows does.
#pragma once

#include "host/host.h"

namespace tsj {

// The longest value a lookup gives: what fits the 10,240-byte buffer with its NUL.
constexpr std::size_t kIniValueLimit = 10239;

// Drops the leading bytes 0x01 to 0x20.
Text skip_leading_blanks(const Text& text);

// The value of key in section of content, Windows-style: section and key names compare
// without regard to ASCII case and without their surrounding blanks; the value loses its
// surrounding blanks and one pair of enclosing double quotes; the first matching section and
// key win; lines starting with ';' are comments. Cut to kIniValueLimit bytes. A missing
// section or key (or file, when file_found is false) gives default_value, itself cut the same
// way. section and key arrive as given to read_ini_value: leading bytes 0x01 to 0x20 are
// skipped here, and when either is then empty the result is the empty text.
Text ini_lookup(bool file_found, const Text& content, const Text& section, const Text& key,
                const Text& default_value);

}  // namespace tsj

#include "host/ini_file.h"

#include "host/ascii_text.h"

namespace tsj {

namespace {

// Ctrl-Z counts as a blank because the profile reader treats it as one (a DOS end-of-file
// mark); other control bytes are kept as part of names and values.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

Text trim(const Text& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The profile reader finds brackets and '=' across a whole line but keeps names and values
// as C strings, so a NUL byte ends each of them where it stands, after the blanks around
// them were taken off.
Text up_to_nul(const Text& text) { return text.substr(0, text.find('\0')); }

// The next line from pos: a CR or an LF ends it, so CR LF, LF and a CR alone all do.
Text next_line(const Text& content, std::size_t& pos) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == Text::npos) end = content.size();
    Text line = content.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

}  // namespace

namespace {

// Drops the leading bytes 0x01 to 0x20.
Text skip_leading_blanks(const Text& text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x01 &&
           static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    return text.substr(i);
}

// Calls line(name, value, has_value) for each key line of the first section named section,
// in order, until it gives false.
template <class OnLine>
void for_each_key_line(const Text& content, const Text& section, OnLine line_of) {
    bool in_section = false;
    // A UTF-8 byte-order mark, as editors on Windows write it: Windows' profile reader skips
    // it, so the first section line is still found.
    std::size_t pos = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < content.size()) {
        const Text line = trim(next_line(content, pos));
        if (line.empty()) continue;
        // A '[' without a ']' after it starts no section; the line is read as a key line.
        const std::size_t close = line[0] == '[' ? line.rfind(']') : Text::npos;
        if (close != Text::npos) {
            // Only the first section of a name is read: a later one of the same name is
            // invisible, keys and all.
            if (in_section) return;
            in_section = equals_ignoring_case(up_to_nul(trim(line.substr(1, close - 1))), section);
            continue;
        }
        if (!in_section) continue;
        const std::size_t eq = line.find('=');
        const Text value = eq == Text::npos ? Text() : up_to_nul(trim(line.substr(eq + 1)));
        if (!line_of(up_to_nul(trim(line.substr(0, eq))), value, eq != Text::npos)) return;
    }
}

}  // namespace

Bytes ini_section_entries(const Text& content, const Text& section) {
    Bytes entries;
    for_each_key_line(content, trim(skip_leading_blanks(section)),
                      [&](const Text& name, const Text& value, bool has_value) {
                          if (name.empty() || name[0] == ';') return true;
                          entries += name;
                          if (has_value) entries += "=" + value;
                          entries += '\0';
                          return true;
                      });
    return entries;
}

}  // namespace tsj

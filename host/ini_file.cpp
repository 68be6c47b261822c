#include "host/ini_file.h"

#include "host/ascii_text.h"

namespace tsj {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

Text trim(const Text& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

Text cut(const Text& value) { return value.size() > kIniValueLimit ? value.substr(0, kIniValueLimit) : value; }

}  // namespace

Text skip_leading_blanks(const Text& text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x01 &&
           static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    return text.substr(i);
}

Text ini_lookup(bool file_found, const Text& content, const Text& section, const Text& key,
                const Text& default_value) {
    const Text wanted_section = trim(skip_leading_blanks(section));
    const Text wanted_key = trim(skip_leading_blanks(key));
    if (wanted_section.empty() || wanted_key.empty()) return Text();
    if (!file_found) return cut(default_value);

    bool in_section = false;
    // A UTF-8 byte-order mark, as editors on Windows write it: Windows' profile reader skips
    // it, so the first section line is still found.
    std::size_t pos = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == Text::npos) end = content.size();
        const Text line = trim(content.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            const Text name = trim(line.substr(1, close == Text::npos ? Text::npos : close - 1));
            in_section = equals_ignoring_case(name, wanted_section);
            continue;
        }
        if (!in_section) continue;
        const std::size_t eq = line.find('=');
        if (eq == Text::npos) continue;
        if (!equals_ignoring_case(trim(line.substr(0, eq)), wanted_key)) continue;
        Text value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return cut(value);
    }
    return cut(default_value);
}

}  // namespace tsj

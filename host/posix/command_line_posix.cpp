#include "host/posix/command_line_posix.h"

namespace tsj {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<Text> split_command_line(const Text& line) {
    std::vector<Text> tokens;
    std::size_t i = 0, n = line.size();
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) return tokens;

    Text program;
    if (line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        const std::size_t end = close == Text::npos ? n : close;
        program = line.substr(i + 1, end - i - 1);
        i = close == Text::npos ? n : close + 1;
    } else {
        while (i < n && !is_blank(line[i])) program += line[i++];
    }
    tokens.push_back(program);

    for (;;) {
        while (i < n && is_blank(line[i])) ++i;
        if (i == n) break;
        Text arg;
        bool quoted = false;
        while (i < n && (quoted || !is_blank(line[i]))) {
            if (line[i] == '\\') {
                const std::size_t first = i;
                while (i < n && line[i] == '\\') ++i;
                const std::size_t count = i - first;
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        tokens.push_back(arg);
    }
    return tokens;
}

}  // namespace tsj

// Random job files made of the bytes that INI readers tell apart ('[', ']', '=', CR, LF,
// NUL, blanks, quotes, ';'), and the values the updater reads from them for the job's keys
// through this platform's real host. compare_ini_replay.sh has the files written once
// natively and read by both hosts, the Win32 one under Wine, and compares what they print.
//
//   ini_replay write <folder> <count> <seed>   writes replay0.ini ... into folder (made)
//   ini_replay read <folder> <count>           prints, after a "== <file>" line for each
//                                              file, "<key> <value or <absent>>" per key
//   ini_replay tool-view <folder> <count>      the same, with the lines that
//                                              `tolvan_sj_job read` must print for them
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

#include "tests/support/ini_cases.h"
#include "tests/support/platform_host.h"

namespace {

const char* const kJobKeys[] = {"site_2_down",           "name_2_write_noext", "name_2_show",
                                "page_2_open_when_fail", "sha256_2_verify",    "sig_2_verify",
                                "wait_2_healthy",        "feed_2_check",       "version_2_compare",
                                "mode_2_quiet",          "show_2_progress"};
constexpr std::uint32_t kJobKeyCount = sizeof kJobKeys / sizeof kJobKeys[0];

// Its own generator rather than <random>'s distributions, whose results differ between
// standard libraries: the same seed must give the same files wherever they are made.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : state_(seed) {}
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool one_in(std::uint32_t n) { return below(n) == 0; }
    char of(const std::string& choices) {
        return choices[below(static_cast<std::uint32_t>(choices.size()))];
    }

private:
    // splitmix64
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

const std::string kTrouble = std::string("[]=\r\n\0 \t\v\f\x1A\"';\x01", 15);
const std::string kBlanks = std::string(" \t\v\f\x1A", 5);

std::string blanks(Draw& draw) {
    std::string text;
    for (std::uint32_t n = draw.one_in(2) ? 0 : draw.below(3); n > 0; --n) text += draw.of(kBlanks);
    return text;
}

// A name as a writer might spell it: the hex form in either case, or now and then another.
std::string name(Draw& draw, const std::string& plain) {
    std::string hex = tsj_test::ini_hex(draw.one_in(8) ? std::string("other") : plain);
    for (char& c : hex)
        if (c >= 'A' && c <= 'F' && draw.one_in(4)) c = char(c - 'A' + 'a');
    return hex;
}

std::string value(Draw& draw) {
    std::string text;
    // Now and then a value about the length the lookup cuts at.
    const std::uint32_t length = draw.one_in(60) ? 10230 + draw.below(20) : draw.below(10);
    for (std::uint32_t i = 0; i < length; ++i)
        text += draw.one_in(5) ? draw.of(kTrouble) : draw.of("0123456789ABCDEFabcdef");
    if (draw.one_in(4)) {
        const char open = draw.of("\"'"), close = draw.one_in(4) ? draw.of("\"'") : open;
        text = open + text + close;
    }
    return text;
}

std::string header(Draw& draw) {
    std::string header = blanks(draw) + "[" + blanks(draw) + name(draw, "general") + blanks(draw);
    if (!draw.one_in(5)) header += "]";
    if (draw.one_in(6)) header += draw.one_in(2) ? "]" : ";x";
    return header;
}

std::string line(Draw& draw) {
    switch (draw.below(6)) {
        case 0:
            return header(draw);
        case 1: {
            std::string junk;
            for (std::uint32_t n = draw.below(6); n > 0; --n) junk += draw.of(kTrouble);
            return junk;
        }
        default: {
            std::string key =
                blanks(draw) + name(draw, kJobKeys[draw.below(kJobKeyCount)]) + blanks(draw);
            if (draw.one_in(10)) return key;
            return key + "=" + blanks(draw) + value(draw) + blanks(draw);
        }
    }
}

std::string job_file(Draw& draw) {
    static const char* const line_ends[] = {"\r\n", "\r\n", "\n", "\r", "\r\r\n", "\n\r"};
    std::string file = draw.one_in(20) ? "\xEF\xBB\xBF" : "";
    // Most files open with their section, as writers make them, so that most keys are read.
    if (!draw.one_in(4)) file += header(draw) + line_ends[draw.below(6)];
    for (std::uint32_t n = 1 + draw.below(10); n > 0; --n) {
        file += line(draw);
        if (n > 1 || !draw.one_in(3)) file += line_ends[draw.below(6)];
    }
    // A stray troublesome byte anywhere, as a damaged or careless writer leaves one.
    if (draw.one_in(3))
        file.insert(draw.below(static_cast<std::uint32_t>(file.size()) + 1), 1, draw.of(kTrouble));
    return file;
}

std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string file_name(int index) { return "replay" + std::to_string(index) + ".ini"; }

int write_files(const std::string& folder, int count, std::uint64_t seed) {
#ifdef _WIN32
    _mkdir(folder.c_str());
#else
    mkdir(folder.c_str(), 0700);
#endif
    Draw draw(seed);
    for (int i = 0; i < count; ++i) {
        std::ofstream out(folder + "/" + file_name(i), std::ios::binary | std::ios::trunc);
        out << job_file(draw);
        if (!out) {
            std::fprintf(stderr, "ini_replay: cannot write into %s\n", folder.c_str());
            return 1;
        }
    }
    return 0;
}

int read_files(const std::string& folder, int count, bool as_tool) {
    PlatformHost host;
    for (int i = 0; i < count; ++i) {
        std::printf("== %s\n", file_name(i).c_str());
        for (const char* key : kJobKeys) {
            const std::string value =
                tsj_test::job_value_read(host, folder + "\\" + file_name(i), key);
            if (as_tool) {
                const std::string line =
                    tsj_test::tool_read_line(key, value != tsj_test::kIniAbsent, value) + "\n";
                std::fwrite(line.data(), 1, line.size(), stdout);
            } else {
                std::printf("%s %s\n", key, shown(value).c_str());
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5)
        return write_files(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if ((mode == "read" || mode == "tool-view") && argc == 4)
        return read_files(argv[2], std::atoi(argv[3]), mode == "tool-view");
    std::fprintf(
        stderr,
        "usage: ini_replay write <folder> <count> <seed> | read|tool-view <folder> <count>\n");
    return 2;
}

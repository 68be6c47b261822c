// Job files that Windows' profile reader (as Wine runs it) reads in ways an INI reader might
// not, with the value it gives for one job key in section "general". Every reader of job
// files runs them: the updater's own read through each real host and the fake host, and
// `tolvan_sj_job read`. The expected values were taken from GetPrivateProfileStringA under
// Wine.
#pragma once

#include <string>
#include <vector>

#include "job/job_file.h"

namespace tsj_test {

struct IniCase {
    const char* name;
    std::string file;
    const char* key;  // a job key in plain text; the file holds its hex form
    bool present;
    std::string value;  // as stored, before hex decoding
    // Where the updater's read differs from the one-value lookup: it reads the section's
    // entries, where a value that the lookup cuts arrives whole. Empty: the same value.
    std::string whole = std::string();
};

// The default a test passes, which no case's file holds, so that it shows an absent key.
constexpr const char* kIniAbsent = "<absent>";

// The hex form of a plain ASCII name, as the job file holds it.
inline std::string ini_hex(const std::string& plain) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : plain) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

// What the updater reads for the case.
inline std::string updater_expected(const IniCase& c) {
    return !c.present ? kIniAbsent : c.whole.empty() ? c.value : c.whole;
}

// The stored value of key (plain) that the updater takes from the job file at path through
// host, as it reads every job (read_job), or kIniAbsent.
inline std::string job_value_read(tsj::Host& host, const std::string& path, const char* key) {
    std::string value;
    return tsj::stored_job_value(tsj::read_job(host, path), ini_hex(key), &value) ? value
                                                                                  : kIniAbsent;
}

// The line `tolvan_sj_job read` prints for key when the updater reads value (present) or
// nothing: the value decoded as the updater decodes it (pairs of digits, an odd last digit
// dropped, a zero byte ending the text), or as stored when it holds anything but hex digits.
inline std::string tool_read_line(const std::string& key, bool present, const std::string& value) {
    if (!present) return key + " (absent)";
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (char c : value)
        if (digit(c) < 0) return key + " (not hex: " + value + ")";
    std::string text;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const char byte = char(digit(value[i]) * 16 + digit(value[i + 1]));
        if (byte == 0) break;
        text += byte;
    }
    return key + "=" + text;
}

inline const std::vector<IniCase>& ini_cases() {
    using namespace std::string_literals;
    static const std::string general = "[" + ini_hex("general") + "]",
                             site = ini_hex("site_2_down"), name = ini_hex("name_2_write_noext"),
                             sha = ini_hex("sha256_2_verify"), other = "[" + ini_hex("other") + "]";
    static const std::string digits(10300, '7'), lower_general = "[67656e6572616c]",
                                                 lower_site = "736974655f325f646f776e";
    static const std::vector<IniCase> cases = {
        // A second section of the name is never read: its keys are absent.
        {"repeated section: first one's key",
         general + "\r\n" + site + "=41\r\n" + general + "\r\n" + sha + "=42\r\n" + site +
             "=43\r\n",
         "site_2_down", true, "41"},
        {"repeated section: second one's key",
         general + "\r\n" + site + "=41\r\n" + general + "\r\n" + sha + "=42\r\n",
         "sha256_2_verify", false, ""},
        {"repeated section after another",
         general + "\r\n" + site + "=41\r\n" + other + "\r\n" + general + "\r\n" + sha + "=42\r\n",
         "sha256_2_verify", false, ""},
        {"repeated section in another case",
         "[67656E6572616C]\r\n" + site + "=41\r\n" + lower_general + "\r\n" + sha + "=42\r\n",
         "sha256_2_verify", false, ""},
        // '[' without ']' starts no section: the keys after it are still in "general".
        {"bracket without close inside general",
         general + "\r\n[" + ini_hex("other") + "\r\n" + site + "=41\r\n", "site_2_down", true,
         "41"},
        {"bracket without close as the only header",
         "[" + ini_hex("general") + "\r\n" + site + "=41\r\n", "site_2_down", false, ""},
        {"bracket line with '=' is a key line",
         general + "\r\n[" + site + "=41\r\n" + site + "=42\r\n", "site_2_down", true, "42"},
        {"section name ends at the last bracket",
         "[" + ini_hex("general") + "]]\r\n" + site + "=41\r\n", "site_2_down", false, ""},
        {"text after the bracket is ignored",
         "  [ " + ini_hex("general") + " ]  ;x\r\n" + site + "=41\r\n", "site_2_down", true, "41"},
        {"keys before any section", site + "=41\r\n" + general + "\r\n", "site_2_down", false, ""},
        // A CR on its own ends a line.
        {"CR alone ends a line", general + "\r" + site + "=41\r" + name + "=42\r", "site_2_down",
         true, "41"},
        {"CR alone before the next key", general + "\r" + site + "=41\r" + name + "=42\r",
         "name_2_write_noext", true, "42"},
        {"CR CR LF", general + "\r\r\n" + site + "=41\r\r\n", "site_2_down", true, "41"},
        // A NUL byte ends a name or a value, after the blanks around it were taken off.
        {"NUL ends the value",
         general + "\r\n" + site +
             "=41\0"
             "42\r\n"s,
         "site_2_down", true, "41"},
        {"NUL after a blank keeps the blank", general + "\r\n" + site + "=41 \0 42\r\n"s,
         "site_2_down", true, "41 "},
        {"NUL right after '=' gives an empty value",
         general + "\r\n" + site +
             "=\0"
             "41\r\n"s,
         "site_2_down", true, ""},
        {"NUL ends the key name", general + "\r\n" + site + "\0junk=41\r\n"s, "site_2_down", true,
         "41"},
        {"NUL ends the section name", "[" + ini_hex("general") + "\0junk]\r\n"s + site + "=41\r\n",
         "site_2_down", true, "41"},
        {"NUL before the closing quote keeps the opening one",
         general + "\r\n" + site + "=\"41\0\"\r\n"s, "site_2_down", true, "\"41"},
        {"NUL at the start of a line spoils it", "\0"s + general + "\r\n" + site + "=41\r\n",
         "site_2_down", false, ""},
        // The first line of a key decides.
        {"duplicate key: the first wins", general + "\r\n" + site + "=41\r\n" + site + "=42\r\n",
         "site_2_down", true, "41"},
        {"key without '=' hides a later value", general + "\r\n" + site + "\r\n" + site + "=42\r\n",
         "site_2_down", false, ""},
        // Quotes: one matching pair comes off, double or single; blanks inside stay.
        {"double quotes", general + "\r\n" + site + "=\"4142\"\r\n", "site_2_down", true, "4142"},
        {"single quotes", general + "\r\n" + site + "='4142'\r\n", "site_2_down", true, "4142"},
        {"blanks inside quotes stay", general + "\r\n" + site + "= \" 41 \" \r\n", "site_2_down",
         true, " 41 "},
        {"an unmatched quote stays", general + "\r\n" + site + "=\"4142\r\n", "site_2_down", true,
         "\"4142"},
        {"mixed quotes stay", general + "\r\n" + site + "=\"4142'\r\n", "site_2_down", true,
         "\"4142'"},
        {"empty quotes", general + "\r\n" + site + "=\"\"\r\n", "site_2_down", true, ""},
        {"a lone quote stays", general + "\r\n" + site + "=\"\r\n", "site_2_down", true, "\""},
        // Blanks around names, '=' and values, Ctrl-Z among them; other control bytes count.
        {"blanks around '='", general + "\r\n  " + site + " \t=\t 4142 \t\r\n", "site_2_down", true,
         "4142"},
        {"vertical tab, form feed and Ctrl-Z are blanks",
         general + "\r\n\v" + site +
             "\f=\x1A"
             "4142\x1A\r\n",
         "site_2_down", true, "4142"},
        {"other control bytes are part of the value",
         general + "\r\n" + site +
             "=\x01"
             "41\x1F\r\n",
         "site_2_down", true,
         "\x01"
         "41\x1F"},
        {"empty value", general + "\r\n" + site + "=   \r\n", "site_2_down", true, ""},
        {"'=' inside the value", general + "\r\n" + site + "=41=42\r\n", "site_2_down", true,
         "41=42"},
        // Names in lower-case hex; values are given as stored.
        {"lower-case hex names and value", lower_general + "\r\n" + lower_site + "=6a6b\r\n",
         "site_2_down", true, "6a6b"},
        {"last line without a line end", general + "\r\n" + site + "=4142", "site_2_down", true,
         "4142"},
        {"LF line ends", general + "\n" + site + "=41\n" + name + "=42\n", "name_2_write_noext",
         true, "42"},
        {"CR LF line ends", general + "\r\n" + site + "=41\r\n" + name + "=42\r\n",
         "name_2_write_noext", true, "42"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + general + "\r\n" + site + "=41\r\n",
         "site_2_down", true, "41"},
        // The 10,240-byte buffer: 10,239 bytes and its NUL.
        {"long value cut to 10239 bytes", general + "\r\n" + site + "=" + digits + "\r\n",
         "site_2_down", true, digits.substr(0, 10239), digits},
        {"value of exactly 10239 bytes",
         general + "\r\n" + site + "=" + digits.substr(0, 10239) + "\r\n", "site_2_down", true,
         digits.substr(0, 10239)},
        {"blanks after a value of 10238 bytes",
         general + "\r\n" + site + "=" + digits.substr(0, 10238) + "  \r\n", "site_2_down", true,
         digits.substr(0, 10238)},
        {"long quoted value cut after the opening quote",
         general + "\r\n" + site + "=\"" + digits + "\"\r\n", "site_2_down", true,
         digits.substr(0, 10239), digits},
        {"quoted value of 10240 bytes",
         general + "\r\n" + site + "=\"" + digits.substr(0, 10240) + "\"\r\n", "site_2_down", true,
         digits.substr(0, 10239), digits.substr(0, 10240)},
        // The closing quote goes as the last byte that fit, taking the value's own last byte.
        {"quoted value of exactly 10239 bytes loses one",
         general + "\r\n" + site + "=\"" + digits.substr(0, 10239) + "\"\r\n", "site_2_down", true,
         digits.substr(0, 10238), digits.substr(0, 10239)},
        {"quoted value of 10238 bytes",
         general + "\r\n" + site + "=\"" + digits.substr(0, 10238) + "\"\r\n", "site_2_down", true,
         digits.substr(0, 10238)},
    };
    return cases;
}

}  // namespace tsj_test

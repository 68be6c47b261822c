// The plain-name rule on any name, and the self-removal batch on any path made of an accepted
// name: the header's writer never accepts a name that the updater refuses as no plain name;
// an accepted name leaves the path in its folder; and the batch, read the way cmd reads a
// batch line (percent signs first, then quotes), holds the path exactly inside its quotes and
// outside them nothing but the fixed commands, so no '&', '|', '%' or quote of a name can add
// a command.
#include <cstdint>
#include <vector>

#include "app/update_run.h"
#include "fuzz/property.h"
#include "host/self_removal_batch.h"
#include "job/job_rules.h"
#include "tools/tolvan_sj_job.h"

namespace {

using tsj::Text;

// Characters that Windows allows in folder names, cmd's special ones among them.
const char kFolderCharacters[] = "abcXYZ019 %!^&()',;=@`~#$[]{}+-_.\\";

// An absolute folder as the system gives it: no doubled or trailing backslash.
Text folder_from(const std::uint8_t* data, std::size_t size) {
    Text folder = "C:";
    for (std::size_t i = 0; i < size; ++i) {
        const char c = kFolderCharacters[data[i] % (sizeof kFolderCharacters - 1)];
        if (c == '\\' && folder.back() == '\\') continue;
        if (folder.size() == 2 && c != '\\') folder += '\\';
        folder += c;
    }
    if (folder.back() == '\\') folder.pop_back();
    return folder;
}

// The batch only ever holds the system's own path of the updater, which is well-formed in
// the ANSI code page: every GBK lead byte has its trail byte. What cmd makes of a lead byte
// without one is not modelled.
bool is_well_formed_gbk(const Text& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x81 || b == 0xFF) continue;
        if (++i >= text.size()) return false;
        const unsigned char trail = static_cast<unsigned char>(text[i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
    }
    return true;
}

// A batch line after cmd's first phase: "%%" is one '%', "%0" the batch's own name, other
// digits and "%*" the (absent) arguments, "%name%" a variable's value (empty when unset) and
// a '%' without its closing one is dropped. Trail bytes of GBK never equal '%' or '"', so
// byte-wise is what cmd sees.
Text after_percent_phase(const Text& line) {
    Text out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '%') {
            out += line[i++];
            continue;
        }
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (next == '%') {
            out += '%';
            i += 2;
            continue;
        }
        if (next >= '0' && next <= '9') {
            if (next == '0') out += "killself.bat";
            i += 2;
            continue;
        }
        if (next == '*') {
            i += 2;
            continue;
        }
        const std::size_t close = line.find('%', i + 1);
        if (close == Text::npos) {
            ++i;
            continue;
        }
        const Text name = line.substr(i + 1, close - i - 1);
        if (tsj::ascii_lower(name) == "tsj_pass")
            out += "1";
        else if (tsj::ascii_lower(name) == "systemroot")
            out += "C:\\Windows";
        i = close + 1;
    }
    return out;
}

std::vector<Text> split(const Text& text, const Text& separator) {
    std::vector<Text> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == Text::npos ? Text::npos : at - from));
        if (at == Text::npos) return parts;
        from = at + separator.size();
    }
}

void check_batch(const Text& exe_path) {
    // The same commands for a path that needs no quoting at all.
    const Text plain = "P";
    const Text batch = tsj::self_removal_batch(exe_path), model = tsj::self_removal_batch(plain);
    if (batch.find('\0') != Text::npos)
        tsj::property_failed("the batch holds a zero byte", exe_path);
    const std::vector<Text> lines = split(batch, "\r\n"), model_lines = split(model, "\r\n");
    if (lines.size() != model_lines.size())
        tsj::property_failed("the batch gained or lost a line", exe_path);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].find_first_of("\r\n") != Text::npos)
            tsj::property_failed("a line end inside a line", exe_path);
        const std::vector<Text> parts = split(after_percent_phase(lines[l]), "\""),
                                model_parts = split(after_percent_phase(model_lines[l]), "\"");
        if (parts.size() != model_parts.size())
            tsj::property_failed("the quoting changed", lines[l]);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const bool quoted = p % 2 == 1;
            const Text& expected = quoted && model_parts[p] == plain ? exe_path : model_parts[p];
            if (parts[p] != expected)
                tsj::property_failed(quoted ? "cmd reads another path inside the quotes"
                                            : "the text outside the quotes changed",
                                     lines[l]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t folder_size = data[0] % 24 < size - 1 ? data[0] % 24 : size - 1;
    const Text folder = folder_from(data + 1, folder_size);
    const Text name(reinterpret_cast<const char*>(data) + 1 + folder_size, size - 1 - folder_size);

    const bool accepted = tsj::is_plain_file_name(name);
    if (name.find('\0') == Text::npos) {
        const tsj_job_result writer = tsj_job_check_name(name.c_str());
        if (writer == TSJ_JOB_OK && !accepted)
            tsj::property_failed("the writer takes a name the updater refuses", name);
        if (writer == TSJ_JOB_BAD_NAME && accepted)
            tsj::property_failed("the writer refuses a plain name", name);
    }
    if (!accepted) return 0;

    const Text exe_path = folder + "\\" + name + ".exe";
    tsj::require_file_in(exe_path, folder);
    if (is_well_formed_gbk(name)) check_batch(exe_path);
    return 0;
}

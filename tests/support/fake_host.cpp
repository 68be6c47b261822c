#include "tests/support/fake_host.h"

#include <openssl/evp.h>

#include <cstdio>

#include "host/executable_image.h"
#include "host/ini_file.h"

namespace tsj {

namespace {

Text lower(Text text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

Text hex_of(const Text& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    Text out;
    for (const char c : text) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

bool matches_pattern(const Text& pattern, const Text& text) {
    std::size_t p = 0, t = 0, star = Text::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, mark = t;
        } else if (star != Text::npos) {
            p = star + 1, t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

int FakeHost::count_calls(const Text& prefix) const {
    int n = 0;
    for (const Text& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

std::vector<Text> FakeHost::calls_without_events() const {
    std::vector<Text> out;
    for (const Text& c : calls)
        if (c != "process_events") out.push_back(c);
    return out;
}

int FakeHost::running_count(const Text& exe_name) const {
    int n = 0;
    for (const Process& p : processes)
        if (p.running && lower(p.exe_name) == lower(exe_name)) ++n;
    return n;
}

Text FakeHost::run_directory() {
    record("run_directory");
    return run_dir;
}

bool FakeHost::file_exists(const Text& path) {
    record("file_exists(" + path + ")");
    Text p = path;
    if (p.find_first_of("*?") != Text::npos) {
        for (const auto& f : files)
            if (matches_pattern(p, f.first)) return true;
        return false;
    }
    return files.count(p) || folders.count(p);
}

bool FakeHost::create_directory(const Text& path) {
    record("create_directory(" + path + ")");
    if (uncreatable.count(path) || folders.count(path) || files.count(path)) return false;
    folders.insert(path);
    return true;
}

bool FakeHost::delete_file(const Text& path) {
    record("delete_file(" + path + ")");
    if (undeletable.count(path) || !files.count(path)) return false;
    files.erase(path);
    attributes.erase(path);
    return true;
}

bool FakeHost::rename_file(const Text& old_path, const Text& new_path) {
    record("rename_file(" + old_path + ", " + new_path + ")");
    if (rename_fails.count(old_path) || undeletable.count(old_path) || !files.count(old_path) ||
        files.count(new_path) || folders.count(new_path))
        return false;
    files[new_path] = files[old_path];
    files.erase(old_path);
    return true;
}

bool FakeHost::move_file(const Text& source, const Text& target) {
    record("move_file(" + source + ", " + target + ")");
    if (move_fails.count(source) || !files.count(source) || undeletable.count(target)) return false;
    files[target] = files[source];
    if (!undeletable.count(source)) files.erase(source);
    return true;
}

bool FakeHost::copy_file(const Text& source, const Text& target) {
    record("copy_file(" + source + ", " + target + ")");
    if (copy_fails.count(source) || !files.count(source) || undeletable.count(target)) return false;
    files[target] = files[source];
    return true;
}

bool FakeHost::write_file(const Text& path, const Bytes& data) {
    record("write_file(" + path + ")");
    if (path.empty() || unwritable.count(path) || undeletable.count(path)) return false;
    files[path] = data;
    return true;
}

bool FakeHost::set_file_attributes(const Text& path, unsigned attrs) {
    record("set_file_attributes(" + path + ", " + std::to_string(attrs) + ")");
    if (!files.count(path)) return false;
    attributes[path] = attrs & kAttributeMask;
    return true;
}

Text FakeHost::read_ini_value(const Text& file, const Text& section, const Text& key,
                              const Text& default_value) {
    record("read_ini_value(" + file + ", " + section + ", " + key + ")");
    const Text name = skip_leading_blanks(file);
    if (name.empty()) return Text();
    const auto found = files.find(name);
    return ini_lookup(found != files.end(), found != files.end() ? found->second : Text(), section,
                      key, default_value);
}

Text FakeHost::special_folder(int index) {
    record("special_folder(" + std::to_string(index) + ")");
    return index == kAppDataFolder ? app_data : Text();
}

bool FakeHost::terminate_process(const Text& name) {
    record("terminate_process(" + name + ")");
    if (name.empty()) return false;
    for (Process& p : processes) {
        if (p.running && !p.window_title.empty() && p.window_title == name) {
            if (!p.terminable) return false;
            p.running = false;
            return true;
        }
    }
    for (Process& p : processes) {
        if (p.running && lower(p.exe_name) == lower(name)) {
            if (!p.terminable) return false;
            p.running = false;
            return true;
        }
    }
    return false;
}

bool FakeHost::run_program(const Text& command_line, bool wait, int show_mode) {
    record("run_program(" + command_line + ", " + (wait ? "wait" : "nowait") + ", " +
           std::to_string(show_mode) + ")");
    return true;
}

bool FakeHost::start_delete_process(const Text& path) {
    record("start_delete_process(" + path + ")");
    return true;
}

void FakeHost::shell_execute(int operation, const Text& target) {
    record("shell_execute(" + std::to_string(operation) + ", " + target + ")");
}

int FakeHost::message_box(const Text& message, unsigned flags, const Text& title) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", flags);
    record("message_box(" + Text(hex) + ", " + title + ")");
    messages.push_back(message);
    if (on_message_box) on_message_box(*this);
    return 0;
}

void FakeHost::process_events() { record("process_events"); }

void FakeHost::register_cleanup(void (*cleanup)()) {
    record("register_cleanup");
    cleanup_ = cleanup;
}

void FakeHost::run_hidden_window(void (*on_create)(Host&)) {
    record("run_hidden_window");
    on_create(*this);
}

void FakeHost::start_self_removal() { record("start_self_removal"); }

void FakeHost::exit_program(int code) {
    record("exit_program(" + std::to_string(code) + ")");
    if (cleanup_ && !cleaned_up_) {
        cleaned_up_ = true;
        cleanup_();
    }
    if (exit_code < 0) exit_code = code;
}

Bytes FakeHost::http_read_file(const Text& url) {
    record("http_read_file(" + url + ")");
    const auto found = downloads.find(url);
    return found != downloads.end() ? found->second : Bytes();
}

Text FakeHost::last_fetch_summary() { return fetch_summary; }

bool FakeHost::is_executable_image(const Bytes& data) { return is_pe_image(data); }

Text FakeHost::sha256_hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr)) return Text();
    return lower(hex_of(Text(reinterpret_cast<char*>(digest), length)));
}

Bytes fake_pe_image(const Bytes& payload) {
    // The smallest whole PE32 executable: headers only, no sections, the payload after them.
    Bytes image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;
    image += Bytes("PE\0\0", 4);
    Bytes coff(20, '\0'), optional(0xE0, '\0');
    coff[0] = 0x4C, coff[1] = 0x01;  // i386
    coff[16] = static_cast<char>(0xE0);
    coff[18] = 0x02, coff[19] = 0x01;  // executable image, 32-bit
    optional[0] = 0x0B, optional[1] = 0x01;
    optional[92] = 16;
    return image + coff + optional + payload;
}

Text job_file_text(const std::vector<std::pair<Text, Text>>& plain_keys_and_values) {
    Text text = "[" + hex_of("general") + "]\r\n";
    for (const auto& kv : plain_keys_and_values) text += hex_of(kv.first) + "=" + hex_of(kv.second) + "\r\n";
    return text;
}

}  // namespace tsj

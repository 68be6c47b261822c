#include "tests/support/fake_host.h"

#include <cstdio>

#include "host/ascii_text.h"
#include "host/executable_image.h"
#include "host/ini_file.h"
#include "tests/support/sha256.h"

namespace tsj {

namespace {

// Upper-case digits, as the applications' writer makes them.
Text hex_of(const Text& text) {
    Text out = lower_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (char& c : out)
        if (c >= 'a') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace

bool FakeHost::record(const Text& call) {
    calls.push_back(call);
    if (on_call) on_call(*this);
    if (late_delete_at_call > 0 && int(calls.size()) == late_delete_at_call) run_late_deletes();
    return fault_due(faults, counts_, call.substr(0, call.find('(')));
}

void FakeHost::run_late_deletes() {
    for (const Text& path : late_deletes)
        if (!undeletable.count(path) && path != held_path) files.erase(path);
    late_deletes.clear();
}

std::map<Text, int> FakeHost::call_counts() const { return counts_; }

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

int FakeHost::running_count(const Text& exe_path) const {
    int n = 0;
    for (const Process& p : processes)
        if (p.running && ascii_lower(p.exe_path) == ascii_lower(exe_path)) ++n;
    return n;
}

Text FakeHost::run_directory() {
    record("run_directory");
    return run_dir;
}

bool FakeHost::file_exists(const Text& path) {
    if (record("file_exists(" + path + ")")) return false;
    return files.count(path) || folders.count(path);
}

Presence FakeHost::file_presence(const Text& path) {
    if (record("file_presence(" + path + ")")) return Presence::unknown;
    return files.count(path) || folders.count(path) ? Presence::present : Presence::absent;
}

bool FakeHost::create_directory(const Text& path) {
    if (record("create_directory(" + path + ")")) return false;
    if (uncreatable.count(path) || folders.count(path) || files.count(path)) return false;
    folders.insert(path);
    return true;
}

bool FakeHost::delete_file(const Text& path) {
    if (record("delete_file(" + path + ")")) return false;
    if (undeletable.count(path) || !files.count(path)) return false;
    files.erase(path);
    attributes.erase(path);
    return true;
}

bool FakeHost::rename_file(const Text& old_path, const Text& new_path) {
    if (record("rename_file(" + old_path + ", " + new_path + ")")) return false;
    if (rename_fails.count(old_path) || undeletable.count(old_path) || !files.count(old_path) ||
        files.count(new_path) || folders.count(new_path))
        return false;
    files[new_path] = files[old_path];
    files.erase(old_path);
    return true;
}

bool FakeHost::write_file(const Text& path, const Bytes& data) {
    const bool fault = record("write_file(" + path + ")");
    const bool stored = store(path, data, fault);
    if (!stored && failed_write_error) error_code = failed_write_error;
    return stored;
}

// A failing write leaves what a cut write leaves: the file made, half of the bytes in it.
bool FakeHost::store(const Text& path, const Bytes& data, bool fault) {
    if (path.empty() || unwritable.count(path) || undeletable.count(path) || path == held_path)
        return false;
    if (fault) {
        files[path] = data.substr(0, data.size() / 2);
        return false;
    }
    files[path] = data;
    return true;
}

bool FakeHost::write_file_durably(const Text& path, const Bytes& data) {
    const bool fault = record("write_file_durably(" + path + ")");
    return store(path, data, fault);
}

// Whole or not at all: a failure leaves the file as it was.
bool FakeHost::write_data_file(const Text& path, const Bytes& data) {
    return !record("write_data_file(" + path + ")") && store(path, data, false);
}

unsigned FakeHost::file_attributes(const Text& path) {
    if (record("file_attributes(" + path + ")")) return kNoAttributes;
    if (!files.count(path) && !folders.count(path)) return kNoAttributes;
    unsigned a = attributes.count(path) ? attributes[path] : 0;
    if (read_only.count(path)) a |= kAttributeReadOnly;
    if (links.count(path)) a |= kAttributeReparsePoint;
    return a;
}

bool FakeHost::replace_file(const Text& source, const Text& target) {
    if (record("replace_file(" + source + ", " + target + ")")) return false;
    if (!files.count(source) || undeletable.count(target) || read_only.count(target) ||
        move_fails.count(source))
        return false;
    for (const Process& p : processes)
        if (p.running && ascii_lower(p.exe_path) == ascii_lower(target))
            return false;  // a running image is locked
    files[target] = files[source];
    files.erase(source);
    attributes.erase(target);
    if (attributes.count(source)) attributes[target] = attributes[source];
    attributes.erase(source);
    if (held_path == source) held_path = target;
    return true;
}

bool FakeHost::hold_file(const Text& path, Bytes* data) {
    held_path.clear();
    if (record("hold_file(" + path + ")") || !files.count(path)) return false;
    held_path = path;
    if (failed_write_error) error_code = 0;
    held_bytes_ = files[path];
    if (data) *data = held_bytes_;
    return true;
}

// The held file's bytes cannot change (writers are kept out), but a file put in its place
// under the same name is noticed, as the real hosts compare identities.
bool FakeHost::held_file_is_named() {
    return !held_path.empty() && files.count(held_path) && files[held_path] == held_bytes_;
}

Text FakeHost::held_file_sha256() {
    if (record("held_file_sha256") || !held_file_is_named()) return Text();
    return sha256_hex_of(held_bytes_);
}

bool FakeHost::write_held_file(const Text& path, const Bytes& data, unsigned attributes_made,
                               bool durable) {
    held_path.clear();
    held_bytes_.clear();
    const bool fault =
        record(Text(durable ? "write_held_file_durably(" : "write_held_file(") + path + ")");
    if (!store(path, data, fault)) {
        if (failed_write_error) error_code = failed_write_error;
        return false;
    }
    if (attributes_made & kAttributeMask)
        attributes[path] = attributes_made & kAttributeMask;
    else
        attributes.erase(path);
    held_path = path;
    held_bytes_ = data;
    return true;
}

bool FakeHost::held_file_unchanged() {
    return !record("held_file_unchanged") && held_file_is_named();
}

void FakeHost::release_held_file() {
    record("release_held_file");
    held_path.clear();
    held_bytes_.clear();
}

bool FakeHost::same_folder(const Text& a, const Text& b) {
    if (record("same_folder(" + a + ", " + b + ")")) return false;
    auto strip = [](Text t) {
        while (!t.empty() && t.back() == '\\') t.pop_back();
        return ascii_lower(t);
    };
    const Text x = strip(a), y = strip(b), run = strip(run_dir);
    auto is_run_dir = [&](const Text& t) { return t == run || linked_folders.count(t) != 0; };
    return x == y || (is_run_dir(x) && is_run_dir(y));
}

UpdateLock FakeHost::take_update_lock(const Text& staging_dir, const Text& key) {
    if (record("take_update_lock(" + staging_dir + ", " + key + ")") || lock_fails)
        return UpdateLock::failed;
    return lock_taken_elsewhere ? UpdateLock::held_elsewhere : UpdateLock::taken;
}

bool FakeHost::is_lead_byte(unsigned char byte) {
    return double_byte_code_page && byte >= 0x81 && byte <= 0xFE;
}

bool FakeHost::folds_letter_case() { return letter_case_folded; }

bool FakeHost::set_file_attributes(const Text& path, unsigned attrs) {
    if (record("set_file_attributes(" + path + ", " + std::to_string(attrs) + ")")) return false;
    if (!files.count(path)) return false;
    attributes[path] = attrs & kAttributeMask;
    return true;
}

bool FakeHost::read_ini_section(const Text& file, const Text& section, unsigned long limit,
                                Bytes* entries) {
    entries->clear();
    const auto found = files.find(file);
    if (record("read_ini_section(" + file + ", " + section + ")") || found == files.end() ||
        found->second.size() > limit)
        return false;
    *entries = ini_section_entries(found->second, section);
    return true;
}

Text FakeHost::special_folder(int index) {
    if (record("special_folder(" + std::to_string(index) + ")")) return Text();
    return index == kAppDataFolder ? app_data : Text();
}

bool FakeHost::terminate_process(const Text& path) {
    if (record("terminate_process(" + path + ")")) return false;
    if (on_terminate_process) on_terminate_process(*this);
    if (path.empty()) return false;
    const Text name = path.substr(path.rfind('\\') + 1);
    for (Process& p : processes) {
        if (p.running && !p.window_title.empty() && p.window_title == name &&
            ascii_lower(p.exe_path) == ascii_lower(path)) {
            if (!p.terminable) return false;
            p.running = false;
            return true;
        }
    }
    for (Process& p : processes) {
        if (p.running && ascii_lower(p.exe_path) == ascii_lower(path)) {
            if (!p.terminable) return false;
            p.running = false;
            return true;
        }
    }
    return false;
}

// A look that fails tells of a program still running: nothing is swapped on a guess.
bool FakeHost::target_runs(const Text& path) {
    if (record("target_runs(" + path + ")")) return true;
    return running_count(path) > 0;
}

bool FakeHost::run_program(const Text& command_line) {
    if (record("run_program(" + command_line + ")")) return false;
    has_started_ = true;
    started_elapsed_ms = 0;
    started_process_ = -1;
    if (started.runs) {
        Text exe = command_line;
        if (exe.size() >= 2 && exe.front() == '"') exe = exe.substr(1, exe.find('"', 1) - 1);
        processes.push_back({exe, "", true, true});
        started_process_ = int(processes.size()) - 1;
    }
    return true;
}

bool FakeHost::started_program_ended(unsigned long wait_ms, unsigned long* exit_code) {
    if (record("started_program_ended(" + std::to_string(wait_ms) + ")") || !has_started_)
        return false;
    Process* program = started_process_ >= 0 ? &processes[std::size_t(started_process_)] : nullptr;
    if (program && !program->running) {
        *exit_code = 0;
        return true;
    }
    if (started_elapsed_ms == 0 && while_started) while_started(*this);
    started_elapsed_ms += int(wait_ms);
    if (started.confirm_after_ms >= 0 && started_elapsed_ms >= started.confirm_after_ms) {
        std::vector<Text> waiting;
        for (const auto& file : files)
            if (file.first.size() > 5 && file.first.compare(file.first.size() - 5, 5, ".wait") == 0)
                waiting.push_back(file.first);
        for (const Text& path : waiting) {
            files[path.substr(0, path.size() - 5) + ".started"] = files[path];
            files.erase(path);
        }
    }
    if (started.exit_after_ms < 0 || started_elapsed_ms < started.exit_after_ms) return false;
    if (program) program->running = false;
    *exit_code = started.exit_code;
    return true;
}

bool FakeHost::start_delete_process(const Text& path) {
    if (record("start_delete_process(" + path + ")")) return false;
    late_deletes.push_back(path);
    return true;
}

void FakeHost::shell_execute(const Text& target) {
    record("shell_execute(" + target + ")");
    opened.push_back(target);
}

Answer FakeHost::message_box(const Text& message, const Text& title, const Choices& given) {
    if (record("message_box(" + title + ")") || no_message_box) return Answer::not_shown;
    messages.push_back(message);
    choices.push_back(given);
    if (on_message_box) on_message_box(*this);
    // A box shows only the buttons it was given.
    if (given.later.empty()) return Answer::ok;
    return answer == Answer::skip && given.skip.empty() ? Answer::later : answer;
}

Text FakeHost::narrow_to_utf8(const Text& text) { return text; }

bool FakeHost::user_language_is_chinese() { return chinese_user; }

CloseOutcome FakeHost::ask_to_close(const Text& path, unsigned long wait_ms) {
    CloseOutcome outcome;
    if (record("ask_to_close(" + path + ", " + std::to_string(wait_ms) + ")")) return outcome;
    for (Process& p : processes) {
        if (!p.running || !(p.closes_when_asked || p.refuses_when_asked) || path.empty() ||
            ascii_lower(p.exe_path) != ascii_lower(path))
            continue;
        ++outcome.asked;
        if (p.closes_when_asked) {
            p.running = false;
            p.saved = true;
            ++outcome.closed;
        }
    }
    return outcome;
}

void FakeHost::process_events() { record("process_events"); }

// Time passes for the started program too, as it would.
void FakeHost::pause(unsigned long ms) {
    record("pause(" + std::to_string(ms) + ")");
    started_elapsed_ms += int(ms);
    if (on_pause) on_pause(*this);
}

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

Bytes FakeHost::http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                               PartialBody* part) {
    fetched_pinned = pinned;
    part_given = part ? *part : PartialBody();
    // As a fetch that fails before its request: a part stays as it was.
    if (record("http_read_file(" + url + ")")) return Bytes();
    const auto found = downloads.find(url);
    if (found == downloads.end() || found->second.size() > max_body) {
        if (part) *part = PartialBody();
        return Bytes();
    }
    const Bytes& whole = found->second;
    const Text validator = validators.count(url) ? validators[url] : Text();
    Bytes body;
    if (part && !part->bytes.empty() && part->validator == validator) {
        // The rest of the same resource, joined to the part as it was given.
        if (part->length != whole.size()) {
            *part = PartialBody();
            return Bytes();
        }
        body.swap(part->bytes);
    }
    if (part) *part = PartialBody();
    const auto breaks = breaks_at.find(url);
    const std::uint64_t end = breaks != breaks_at.end() ? breaks->second : whole.size();
    bytes_served += end - body.size();
    body.append(whole, body.size(), end - body.size());
    if (end == whole.size()) return body;
    if (part && !validator.empty()) *part = PartialBody{body, validator, whole.size()};
    return Bytes();
}

// Recorded as the http_read_file that it is, so that counts and faults of fetches reach it.
Bytes FakeHost::http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) {
    validator_sent = feed->validator;
    const Text current = validators.count(url) ? validators[url] : Text();
    feed->not_modified = !current.empty() && feed->validator == current;
    if (feed->not_modified) {
        if (record("http_read_file(" + url + ")")) feed->not_modified = false;
        return Bytes();
    }
    Bytes body = http_read_file(url, max_body, true, nullptr);
    feed->answer_validator = body.empty() ? Text() : current;
    return body;
}

Text FakeHost::last_fetch_summary() { return fetch_summary; }

void FakeHost::set_fetch_agent(const Text& agent) {
    record("set_fetch_agent");
    fetch_agent = agent;
}

void FakeHost::show_fetch_progress(const Text& title, const Text& cancel) {
    record("show_fetch_progress");
    progress_title = title;
    progress_cancel = cancel;
}

// The log is written like any file of the tree, so that the fault table covers it too.
void FakeHost::append_log(const Text& path, const Text& line, unsigned long limit) {
    if (record("append_log(" + path + ")") || path.empty()) return;
    Bytes& log = files[path];
    log += line + "\r\n";
    if (log.size() > limit) {
        log.erase(0, log.size() - limit);
        const std::size_t start = log.find('\n');
        if (start != Text::npos) log.erase(0, start + 1);
    }
}

Text FakeHost::local_time() { return "2026-12-21 10:00:00"; }

// As on Linux: the fake's texts are UTF-8 already.
Text FakeHost::from_utf8(const Text& text) { return text; }

std::uint64_t FakeHost::utc_seconds() {
    record("utc_seconds");
    return clock_seconds;
}

bool FakeHost::random_number(std::uint32_t* value) {
    if (record("random_number") || random_numbers.empty()) return false;
    *value = random_numbers.front();
    random_numbers.erase(random_numbers.begin());
    return true;
}

unsigned long FakeHost::last_error() { return error_code; }

bool FakeHost::is_executable_image(const Bytes& data) {
    if (record("is_executable_image")) return false;
    return is_pe_image(data);
}

Text FakeHost::sha256_hex(const Bytes& data) {
    if (record("sha256_hex")) return Text();
    return sha256_hex_of(data);
}

bool FakeHost::has_build_key() {
    record("has_build_key");
    return build_key;
}

bool FakeHost::verify_build_signature(const Bytes& digest, const Bytes& signature) {
    if (record("verify_build_signature") || !build_key) return false;
    const Text hex =
        lower_hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    for (const auto& good : good_signatures)
        if (good.second == signature && sha256_hex_of(good.first) == hex) return true;
    return false;
}

Bytes fake_pe_image(const Bytes& payload) {
    // The smallest whole PE32 program: headers and one section of uninitialised data, the
    // payload after them.
    Bytes image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;
    image += Bytes("PE\0\0", 4);
    Bytes coff(20, '\0'), optional(0xE0, '\0'), section(40, '\0');
    coff[0] = 0x4C, coff[1] = 0x01;  // i386
    coff[2] = 1;                     // one section
    coff[16] = static_cast<char>(0xE0);
    coff[18] = 0x02, coff[19] = 0x01;  // executable image, 32-bit
    optional[0] = 0x0B, optional[1] = 0x01;
    optional[57] = 0x20;  // SizeOfImage 0x2000
    optional[68] = 2;     // the GUI subsystem
    optional[92] = 16;
    section[9] = 0x10, section[13] = 0x10;  // 0x1000 bytes at 0x1000
    return image + coff + optional + section + payload;
}

Text job_file_text(const std::vector<std::pair<Text, Text>>& plain_keys_and_values) {
    Text text = "[" + hex_of("general") + "]\r\n";
    for (const auto& kv : plain_keys_and_values)
        text += hex_of(kv.first) + "=" + hex_of(kv.second) + "\r\n";
    return text;
}

}  // namespace tsj

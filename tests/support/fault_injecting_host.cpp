#include "tests/support/fault_injecting_host.h"

namespace tsj {

Text FaultInjectingHost::run_directory() {
    // Only the count matters here: a fault set for this name changes nothing.
    fails("run_directory");
    return run_dir_;
}

bool FaultInjectingHost::file_exists(const Text& path) {
    // fails() stands left of && so that every call is counted and inner_ is not asked when a fault
    // is due. The other one-line forwards rely on the same order.
    return !fails("file_exists") && inner_.file_exists(path);
}

Presence FaultInjectingHost::file_presence(const Text& path) {
    return fails("file_presence") ? Presence::unknown : inner_.file_presence(path);
}

bool FaultInjectingHost::create_directory(const Text& path) {
    return !fails("create_directory") && inner_.create_directory(path);
}

bool FaultInjectingHost::delete_file(const Text& path) {
    return !fails("delete_file") && inner_.delete_file(path);
}

bool FaultInjectingHost::rename_file(const Text& old_path, const Text& new_path) {
    return !fails("rename_file") && inner_.rename_file(old_path, new_path);
}

bool FaultInjectingHost::write_file(const Text& path, const Bytes& data) {
    // Ask fails() once per call: a second test would count the call twice and shift every later
    // fault.
    if (!fails("write_file")) return inner_.write_file(path, data);
    // The half rounds down, so 5 bytes leave 2 and a single byte leaves an empty write. The result
    // is ignored, since the answer is false either way.
    inner_.write_file(path, data.substr(0, data.size() / 2));
    return false;
}

bool FaultInjectingHost::set_file_attributes(const Text& path, unsigned attributes) {
    return !fails("set_file_attributes") && inner_.set_file_attributes(path, attributes);
}

unsigned FaultInjectingHost::file_attributes(const Text& path) {
    return fails("file_attributes") ? kNoAttributes : inner_.file_attributes(path);
}

bool FaultInjectingHost::write_file_durably(const Text& path, const Bytes& data) {
    if (!fails("write_file_durably")) return inner_.write_file_durably(path, data);
    // Going through inner_ keeps this partial write out of the "write_file" count, so it cannot
    // set off a fault meant for that operation.
    inner_.write_file(path, data.substr(0, data.size() / 2));
    return false;
}

bool FaultInjectingHost::write_data_file(const Text& path, const Bytes& data) {
    return !fails("write_data_file") && inner_.write_data_file(path, data);
}

bool FaultInjectingHost::replace_file(const Text& source, const Text& target) {
    return !fails("replace_file") && inner_.replace_file(source, target);
}

// Holding another file lets go of the first, whether or not the new one can be held.
bool FaultInjectingHost::hold_file(const Text& path, Bytes* data) {
    if (!fails("hold_file")) return inner_.hold_file(path, data);
    // Released on inner_ directly, so that "release_held_file" is not counted. *data stays as the
    // caller passed it.
    inner_.release_held_file();
    return false;
}

Text FaultInjectingHost::held_file_sha256() {
    return fails("held_file_sha256") ? Text() : inner_.held_file_sha256();
}

// Named as the fake names the call, so that one case list serves both; a failed write leaves
// half the bytes and nothing held, as the fake's does.
bool FaultInjectingHost::write_held_file(const Text& path, const Bytes& data, unsigned attributes,
                                         bool durable) {
    // The flag picks one of two separate counters: a durable write followed by a plain one is call
    // 1 of each name, not calls 1 and 2 of one.
    if (!fails(durable ? "write_held_file_durably" : "write_held_file"))
        return inner_.write_held_file(path, data, attributes, durable);
    inner_.release_held_file();
    inner_.write_file(path, data.substr(0, data.size() / 2));
    return false;
}

bool FaultInjectingHost::held_file_unchanged() {
    return !fails("held_file_unchanged") && inner_.held_file_unchanged();
}

void FaultInjectingHost::release_held_file() {
    fails("release_held_file");
    inner_.release_held_file();
}

bool FaultInjectingHost::same_folder(const Text& a, const Text& b) {
    return !fails("same_folder") && inner_.same_folder(a, b);
}

UpdateLock FaultInjectingHost::take_update_lock(const Text& staging_dir, const Text& key) {
    return fails("take_update_lock") ? UpdateLock::failed
                                     : inner_.take_update_lock(staging_dir, key);
}

// Not counted, like the other queries that go straight to inner_, so a fault set under this name
// never fires.
bool FaultInjectingHost::is_lead_byte(unsigned char byte) { return inner_.is_lead_byte(byte); }

bool FaultInjectingHost::folds_letter_case() { return inner_.folds_letter_case(); }

Text FaultInjectingHost::from_utf8(const Text& text) { return inner_.from_utf8(text); }

bool FaultInjectingHost::read_ini_section(const Text& file, const Text& section,
                                          unsigned long limit, Bytes* entries) {
    if (!fails("read_ini_section")) return inner_.read_ini_section(file, section, limit, entries);
    entries->clear();
    return false;
}

Text FaultInjectingHost::special_folder(int index) {
    return fails("special_folder") ? Text() : inner_.special_folder(index);
}

bool FaultInjectingHost::terminate_process(const Text& path) {
    return !fails("terminate_process") && inner_.terminate_process(path);
}

// A look that fails tells of a program still running, as the fake's does.
bool FaultInjectingHost::target_runs(const Text& path) {
    return fails("target_runs") || inner_.target_runs(path);
}

bool FaultInjectingHost::run_program(const Text& command_line) {
    return !fails("run_program") && inner_.run_program(command_line);
}

bool FaultInjectingHost::started_program_ended(unsigned long wait_ms, unsigned long* exit_code) {
    // When a fault is due, *exit_code is not written, so callers may read it only after true.
    return !fails("started_program_ended") && inner_.started_program_ended(wait_ms, exit_code);
}

bool FaultInjectingHost::start_delete_process(const Text& path) {
    // The path is recorded only once inner_ has accepted it; an injected or a real failure leaves
    // delete_processes as it was.
    if (fails("start_delete_process") || !inner_.start_delete_process(path)) return false;
    delete_processes.push_back(path);
    return true;
}

void FaultInjectingHost::shell_execute(const Text&) { fails("shell_execute"); }

Answer FaultInjectingHost::message_box(const Text&, const Text&, const Choices&) {
    return fails("message_box") ? Answer::not_shown : Answer::ok;
}

Text FaultInjectingHost::narrow_to_utf8(const Text& text) { return inner_.narrow_to_utf8(text); }

bool FaultInjectingHost::user_language_is_chinese() { return inner_.user_language_is_chinese(); }

CloseOutcome FaultInjectingHost::ask_to_close(const Text& path, unsigned long wait_ms) {
    return fails("ask_to_close") ? CloseOutcome() : inner_.ask_to_close(path, wait_ms);
}

void FaultInjectingHost::process_events() {
    fails("process_events");
    inner_.process_events();
}

void FaultInjectingHost::pause(unsigned long ms) {
    fails("pause");
    inner_.pause(ms / pause_divisor);
}

void FaultInjectingHost::register_cleanup(void (*cleanup)()) {
    fails("register_cleanup");
    // Kept here and not passed to inner_; exit_program runs it. A later registration replaces the
    // earlier one.
    cleanup_ = cleanup;
}

void FaultInjectingHost::run_hidden_window(void (*on_create)(Host&)) {
    fails("run_hidden_window");
    // The callback gets this wrapper, not inner_, so the calls it makes are counted and can fail
    // too. This method returns when the callback does.
    on_create(*this);
}

void FaultInjectingHost::start_self_removal() { fails("start_self_removal"); }

void FaultInjectingHost::exit_program(int code) {
    fails("exit_program");
    if (cleanup_ && !cleaned_up_) {
        // Set before the call, so that a cleanup which itself reaches exit_program is not run a
        // second time.
        cleaned_up_ = true;
        cleanup_();
    }
    // A negative value means that no code is recorded yet: exit_program(0) followed by
    // exit_program(3) leaves 0. Control returns to the caller afterwards.
    if (exit_code < 0) exit_code = code;
}

// Served whole, whatever part is given: nothing here takes ranges, so none is left.
Bytes FaultInjectingHost::http_read_file(const Text& url, std::uint64_t max_body, bool,
                                         PartialBody* part) {
    if (part) *part = PartialBody();
    const auto served = served_.find(url);
    if (fails("http_read_file") || served == served_.end() || served->second.size() > max_body)
        return Bytes();
    return served->second;
}

// Served like any file, whatever validator is asked: nothing here keeps one.
Bytes FaultInjectingHost::http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) {
    feed->not_modified = false;
    feed->answer_validator.clear();
    return http_read_file(url, max_body, true, nullptr);
}

Text FaultInjectingHost::last_fetch_summary() { return Text(); }

void FaultInjectingHost::set_fetch_agent(const Text& agent) { inner_.set_fetch_agent(agent); }

void FaultInjectingHost::show_fetch_progress(const Text& title, const Text& cancel) {
    inner_.show_fetch_progress(title, cancel);
}

void FaultInjectingHost::append_log(const Text& path, const Text& line, unsigned long limit) {
    // With no result to return, a due fault shows only as a line absent from the log.
    if (!fails("append_log")) inner_.append_log(path, line, limit);
}

Text FaultInjectingHost::local_time() { return inner_.local_time(); }

std::uint64_t FaultInjectingHost::utc_seconds() {
    // Counted only; the time comes from inner_ even when a fault is due.
    fails("utc_seconds");
    return inner_.utc_seconds();
}

bool FaultInjectingHost::random_number(std::uint32_t* value) {
    return !fails("random_number") && inner_.random_number(value);
}

// An injected failure sets no error code, so this reports inner_'s own state and not the fault
// just answered.
unsigned long FaultInjectingHost::last_error() { return inner_.last_error(); }

bool FaultInjectingHost::is_executable_image(const Bytes& data) {
    return !fails("is_executable_image") && inner_.is_executable_image(data);
}

Text FaultInjectingHost::sha256_hex(const Bytes& data) {
    return fails("sha256_hex") ? Text() : inner_.sha256_hex(data);
}

// Neither reports a failure of its own: a build without a key is not a failure.
bool FaultInjectingHost::has_build_key() {
    fails("has_build_key");
    return inner_.has_build_key();
}

bool FaultInjectingHost::verify_build_signature(const Bytes& digest, const Bytes& signature) {
    return !fails("verify_build_signature") && inner_.verify_build_signature(digest, signature);
}

}  // namespace tsj

#include "job/set_stage.h"

#include "host/ascii_text.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/healthy_start.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"
#include "job/swap_journal.h"

namespace tsj {

namespace {

// The run's results, told apart by address where each decides which message follows.
const char kReplaceFailed[] = "replace_failed", kNotWritable[] = "folder_not_writable",
           kStageFailed[] = "stage_failed", kCancelled[] = "cancelled";

bool changes(const SwapEntry& entry) { return entry.old_digest != entry.new_digest; }

bool same_path(Host& host, const Text& a, const Text& b) {
    return host.folds_letter_case() ? equals_ignoring_case(a, b) : a == b;
}

bool is_target(Host& host, const RunContext& context, const Text& path) {
    return same_path(host, path, context.target_name + context.target_suffix);
}

// The set's entries, the target last so that the program's own file changes after its
// libraries: each file of the build with the digest its place holds now, then the files of
// the set installed last that this one lacks, to be removed while they hold the bytes put
// there (one that does not becomes an entry that changes nothing).
const char* list_entries(Host& host, const RunContext& context, SwapEntries* entries) {
    for (const bool last : {false, true})
        for (const BuildFile& file : context.build_files)
            if (is_target(host, context, file.path) == last)
                entries->push_back(SwapEntry{file.path, Text(), file.sha256, &file, {}, {}, {}});
    // Without the list of the set installed last, a file it dropped would never be known again.
    SwapEntries installed;
    const Text manifest = swap_file_path(context, SwapFile::manifest);
    const Presence listed = host.file_presence(manifest);
    if (listed == Presence::unknown ||
        (listed == Presence::present &&
         !read_swap_file(host, context, SwapFile::manifest, &installed))) {
        log_about(host, "preflight", "cannot read ", manifest);
        return kReplaceFailed;
    }
    for (const SwapEntry& had : installed) {
        bool kept = false;
        for (const BuildFile& file : context.build_files)
            kept = kept || same_path(host, had.path, file.path);
        if (!kept)
            entries->push_back(SwapEntry{had.path, had.new_digest, Text(), nullptr, {}, {}, {}});
    }
    locate_entries(host, *entries);
    for (SwapEntry& entry : *entries) {
        bool known = false;
        const Text found = digest_at(host, entry.at, &known);
        if (!known) {
            log_about(host, "preflight", "cannot read ", entry.at);
            return kReplaceFailed;
        }
        if (entry.file)
            entry.old_digest = found;
        else if (found != entry.old_digest)
            entry.old_digest.clear();
    }
    return nullptr;
}

// The first thing of the set that cannot be swapped, named in the log: a link or reparse
// point on a path, a file to change that is read-only, a folder that takes no file of the
// updater's own. The updater's folder itself and the target were looked at before.
const char* preflight_refusal(Host& host, const RunContext& context, const SwapEntries& entries) {
    const Text root = host.run_directory();
    // The feed lists a folder's files one after the other: each folder is probed once then.
    Text probed = root;
    for (const SwapEntry& entry : entries) {
        Text path = root;
        for (std::size_t at = 0; at < entry.path.size();) {
            std::size_t end = entry.path.find('\\', at);
            if (end == Text::npos) end = entry.path.size();
            path += '\\';
            path.append(entry.path, at, end - at);
            at = end + 1;
            const unsigned attributes = host.file_attributes(path);
            // A folder that is not there yet is made before anything is ended.
            if (attributes == kNoAttributes) break;
            if (attributes & kAttributeReparsePoint) {
                log_about(host, "preflight", "a link or reparse point: ", path);
                return kReplaceFailed;
            }
            if (at > entry.path.size() && (attributes & kAttributeReadOnly)) {
                log_about(host, "preflight", "read-only: ", path);
                return kNotWritable;
            }
        }
        const Text folder = set_file_path(host, parent_of(entry.path));
        if (folder == probed || folder == root || host.file_attributes(folder) == kNoAttributes)
            continue;
        probed = folder;
        unsigned long error = 0;
        if (folder_probe_fails(host, probe_in(context, folder), &error)) {
            log_about(host, "preflight", "cannot create, rename or delete a file in ", folder);
            return kNotWritable;
        }
    }
    return nullptr;
}

// Every changed file fetched whole, checked by its size and digest (the target also as an
// executable of this platform) and staged as entry i; the first failure's result.
const char* fetch_set(Host& host, const RunContext& context, const SwapEntries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SwapEntry& entry = entries[i];
        if (!changes(entry) || !entry.file) {
            log_about(host, "file", !changes(entry) ? "unchanged: " : "to remove: ", entry.path);
            continue;
        }
        // Quiet: no one is at the screen to watch it or to cancel.
        if (context.show_progress && !context.quiet)
            host.show_fetch_progress(message_title(host), progress_cancel_label(host));
        // A file of no bytes is never fetched: its digest says what it holds.
        const std::uint64_t size = entry.file->size;
        const Bytes body = size > 0 ? host.http_read_file(entry.file->url, size, true, nullptr) : Bytes();
        log_about(host, "file", "fetched: ", entry.path);
        if (size > 0) log_step(host, "download", host.last_fetch_summary());
        if (size > 0 && body.empty() && host.last_fetch_summary().compare(0, 10, "cancelled,") == 0)
            return kCancelled;
        if (body.size() != size) return "download_failed";
        if (host.sha256_hex(body) != entry.new_digest) return "hash_mismatch";
        if (is_target(host, context, entry.path) && !host.is_executable_image(body))
            return "not_a_build";
        if (!host.write_file(staged_set_file(context, i), body)) {
            log_about(host, "stage", "cannot write ", staged_set_file(context, i), true);
            return kStageFailed;
        }
    }
    return nullptr;
}

// Each changed file's checked bytes beside its place, hidden and on the disk, the folders it
// needs made first.
const char* place_set(Host& host, const RunContext& context, const SwapEntries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SwapEntry& entry = entries[i];
        if (!entry.file || !changes(entry)) continue;
        for (std::size_t cut = entry.path.find('\\'); cut != Text::npos;
             cut = entry.path.find('\\', cut + 1)) {
            const Text folder = set_file_path(host, entry.path.substr(0, cut));
            if (host.file_exists(folder) || host.create_directory(folder)) continue;
            log_about(host, "preflight", "cannot make the folder ", folder, true);
            return kNotWritable;
        }
        Bytes bytes;
        const bool placed = host.hold_file(staged_set_file(context, i), &bytes) &&
                            host.sha256_hex(bytes) == entry.new_digest &&
                            host.write_held_file(entry.fresh, bytes, kAttributeHidden, true);
        host.release_held_file();
        if (!placed) {
            log_about(host, "stage", "cannot place ", entry.path, true);
            return kStageFailed;
        }
    }
    return nullptr;
}

// The set placed beside its files: the copies of the old ones, the journal, the renames.
class SetBuild final : public BuildPlacement {
public:
    SetBuild(RunContext& context, const SwapEntries& entries)
        : context_(context), entries_(entries) {}

    bool keep_old(Host& host) override {
        context_.kept_digest = "none";
        for (const SwapEntry& entry : entries_) {
            if (!entry.file || !changes(entry) || entry.old_digest.empty()) continue;
            Text digest;
            const bool kept = keep_copy(host, entry.at, entry.kept, &digest);
            host.release_held_file();
            if (!kept || digest != entry.old_digest) return false;
            if (is_target(host, context_, entry.path)) context_.kept_digest = digest;
        }
        // As for one file: a confirmation a killed run left must not count for this one.
        return context_.healthy_seconds == 0 ||
               (delete_own_file(host, context_.confirmation_path(".started")) &&
                host.write_file_durably(context_.confirmation_path(".wait"), context_.kept_digest));
    }

    bool swap(Host& host) override {
        const Text journal = swap_file_path(context_, SwapFile::journal);
        if (!host.write_data_file(journal, swap_entries_text(entries_, SwapFile::list))) {
            log_about(host, "swap", "cannot write ", journal, true);
            return false;
        }
        if (swap_set_forward(host, entries_)) return true;
        // The renames made so far go back, newest first; what cannot waits for the next run.
        back_ = swap_set_back(host, entries_);
        log_step(host, "swap",
                 back_ ? "the set is back as it was"
                       : "the set cannot be put back now: the next run finishes it");
        return false;
    }

    bool may_try_again(Host&) override { return false; }
    bool settle(Host&, bool swapped) override { return swapped; }

    // What cannot be put back or removed now stays, with its record, for the next run.
    void drop(Host& host, Drop why) override {
        if (!back_ || !swap_set_back(host, entries_)) return;
        if (why >= Drop::still_running) discard_old_build(host, context_);
        finish_set_back(host, context_, entries_);
    }

    void installed(Host& host) override {
        // The start is still to be confirmed: the old set stays beside, under the list alone,
        // and the program's own start no longer finds a swap under way.
        if (context_.healthy_seconds > 0)
            delete_own_file(host, swap_file_path(context_, SwapFile::journal));
        else
            finish_set_forward(host, context_, entries_);
    }

private:
    RunContext& context_;
    const SwapEntries& entries_;
    bool back_ = true;
};

}  // namespace

void run_set_update(Host& host, RunContext& context) {
    SwapEntries entries;
    const char* word = list_entries(host, context, &entries);
    bool any = false;
    for (const SwapEntry& entry : entries) any = any || changes(entry);
    if (!word && !any) {
        log_step(host, "set", "every file is in place already");
        log_result(host, "updated");
        return;
    }
    const Text list = swap_file_path(context, SwapFile::list);
    // Before the first probe: whatever a kill leaves of the set, the next run knows.
    if (!word && !host.write_data_file(list, swap_entries_text(entries, SwapFile::list))) {
        log_about(host, "stage", "cannot write ", list, true);
        word = kStageFailed;
    }
    const bool listed = !word;
    if (!word) word = preflight_refusal(host, context, entries);
    if (!word) word = fetch_set(host, context, entries);
    if (!word) word = place_set(host, context, entries);
    if (!word) {
        SetBuild build(context, entries);
        install_placed_build(host, context, build);
        return;
    }
    // What cannot be removed now stays listed for the next run.
    if (listed && swap_set_back(host, entries)) finish_set_back(host, context, entries);
    log_result(host, word);
    if (word == kReplaceFailed || word == kNotWritable) show_replacement_failure(host, context);
    // As for one file: a feed's build that does not arrive fails quietly, and the next launch
    // tries again.
    else if (word == kStageFailed || (word != kCancelled && context.feed_url.empty()))
        tell_failure(host, context, rename_failure_message(host));
}

}  // namespace tsj

#include "job/set_stage.h"

#include <utility>

#include "host/ascii_text.h"
#include "host/decimal.h"
#include "job/build_check.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/healthy_start.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"
#include "job/swap_journal.h"

namespace tsj {

namespace {

bool changes(const SwapEntry& entry) { return entry.old_digest != entry.new_digest; }
// A file of the set whose new bytes go beside it first.
bool brings_bytes(const SwapEntry& entry) { return changes(entry) && !entry.new_digest.empty(); }

bool same_path(Host& host, const Text& a, const Text& b) {
    return host.folds_letter_case() ? equals_ignoring_case(a, b) : a == b;
}

// The result word of the first thing of the set that cannot be swapped, with the log line
// that names it; null when there is none. The updater's folder itself and the target were
// looked at before anything was fetched; a folder that is not there yet is made before
// anything is ended.
const char* preflight_refusal(Host& host, const RunContext& context, const SwapEntries& entries) {
    const Text root = host.run_directory();
    PathList probed{root};
    for (const SwapEntry& entry : entries) {
        Text path = root, folder = root;
        for (std::size_t at = 0; at < entry.path.size();) {
            std::size_t end = entry.path.find('\\', at);
            if (end == Text::npos) end = entry.path.size();
            path += "\\" + entry.path.substr(at, end - at);
            at = end + 1;
            const unsigned attributes = host.file_attributes(path);
            if (attributes == kNoAttributes) break;
            if (attributes & kAttributeReparsePoint) {
                log_step(host, "preflight", "a link or reparse point: " + path);
                return "replace_failed";
            }
            if (end < entry.path.size()) {
                folder = path;
            } else if (attributes & kAttributeReadOnly) {
                log_step(host, "preflight", "read-only: " + path);
                return "folder_not_writable";
            }
        }
        bool known = false;
        for (const Text& done : probed) known = known || done == folder;
        if (known || folder != set_file_path(host, parent_of(entry.path))) continue;
        probed.push_back(folder);
        unsigned long error = 0;
        if (const char* failed = folder_probe_fails(host, probe_in(context, folder), &error)) {
            log_step(
                host, "preflight",
                Text("cannot ") + failed + " a file in " + folder + ", error " + decimal(error));
            return "folder_not_writable";
        }
    }
    return nullptr;
}

// The set's entries, the target last, so that the program's own file changes after its
// libraries: each file of the build with the digest its place holds now, then the files of
// the set installed last that this one lacks and that still hold the bytes put there.
const char* list_entries(Host& host, RunContext& context, SwapEntries* entries) {
    std::vector<BuildFile>& files = context.build_files;
    const Text target = context.target_name + context.target_suffix;
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        if (same_path(host, files[i].path, target)) std::swap(files[i], files.back());
    for (const BuildFile& file : files) entries->push_back({file.path, Text(), file.sha256});
    // Without the list of the set installed last, a file it dropped would never be known again.
    SwapEntries installed;
    const Presence manifest = host.file_presence(swap_file_path(context, SwapFile::manifest));
    if (manifest == Presence::unknown ||
        (manifest == Presence::present &&
         !read_swap_file(host, context, SwapFile::manifest, &installed))) {
        log_step(host, "preflight", "cannot read " + swap_file_path(context, SwapFile::manifest));
        return "replace_failed";
    }
    for (SwapEntry& had : installed) {
        bool kept = false;
        for (const BuildFile& file : files) kept = kept || same_path(host, had.path, file.path);
        if (!kept) entries->push_back({had.path, had.new_digest, Text()});
    }
    int fetched = 0, removed = 0;
    for (std::size_t i = 0; i < entries->size();) {
        SwapEntry& entry = (*entries)[i];
        bool known = false;
        const Text found = digest_at(host, set_file_path(host, entry.path), &known);
        if (!known) {
            log_step(host, "preflight", "cannot read " + set_file_path(host, entry.path));
            return "replace_failed";
        }
        if (i >= files.size()) {
            // Changed or gone since it was installed: not the updater's to remove.
            if (found != entry.old_digest) {
                entries->erase(entries->begin() + std::ptrdiff_t(i));
                continue;
            }
            ++removed;
        } else {
            entry.old_digest = found;
            if (changes(entry)) ++fetched;
        }
        ++i;
    }
    log_step(host, "set",
             decimal(files.size()) + " files, " + decimal(fetched) + " to fetch, " +
                 decimal(removed) + " to remove");
    return nullptr;
}

// Every changed file fetched whole, checked by its size and digest (the target also as an
// executable of this platform) and staged; false, with the result logged and the staged
// files removed, at the first that fails.
bool fetch_set(Host& host, RunContext& context, const SwapEntries& entries) {
    bool shown = false;
    for (std::size_t i = 0; i < context.build_files.size(); ++i) {
        const SwapEntry& entry = entries[i];
        const BuildFile& file = context.build_files[i];
        if (!changes(entry)) {
            log_step(host, "file", entry.path + ": unchanged");
            continue;
        }
        // Quiet: no one is at the screen to watch it or to cancel.
        if (!shown && context.show_progress && !context.quiet)
            host.show_fetch_progress(message_title(host), progress_cancel_label(host));
        shown = true;
        // A file of no bytes is never fetched: its digest says what it holds.
        const Bytes body = file.size > 0 ? host.http_read_file(file.url, file.size, true) : Bytes();
        log_step(host, "file",
                 entry.path +
                     (file.size > 0 ? ": fetched, " + host.last_fetch_summary()
                                    : Text(": empty, not fetched")) +
                     ", " + decimal(body.size()) + " bytes");
        const char* word = nullptr;
        if (file.size > 0 && body.empty() &&
            host.last_fetch_summary().compare(0, 10, "cancelled,") == 0)
            word = "cancelled";
        else if (body.size() != file.size)
            word = "download_failed";
        else if (host.sha256_hex(body) != file.sha256)
            word = "hash_mismatch";
        else if (i + 1 == context.build_files.size() &&
                 same_path(host, file.path, context.target_name + context.target_suffix) &&
                 !host.is_executable_image(body))
            word = "not_a_build";
        if (!word && !host.write_file(staged_set_file(context, i), body)) {
            fail_stage(host, context,
                       "cannot write " + staged_set_file(context, i) + ", error " +
                           decimal(host.last_error()));
            return false;
        }
        if (word) {
            log_result(host, word);
            // As for one file: a feed's build fails quietly, and the next launch tries again.
            if (context.feed_url.empty() && Text(word) != "cancelled")
                tell_failure(host, context, rename_failure_message(host));
            return false;
        }
    }
    return true;
}

// Each changed file's checked bytes beside its place, hidden and on the disk, the folders it
// needs made first.
bool place_set(Host& host, RunContext& context, const SwapEntries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SwapEntry& entry = entries[i];
        if (!brings_bytes(entry)) continue;
        for (std::size_t cut = entry.path.find('\\'); cut != Text::npos;
             cut = entry.path.find('\\', cut + 1)) {
            const Text folder = set_file_path(host, entry.path.substr(0, cut));
            if (host.file_exists(folder) || host.create_directory(folder)) continue;
            log_step(host, "preflight",
                     "cannot make the folder " + folder + ", error " + decimal(host.last_error()));
            log_result(host, "folder_not_writable");
            show_replacement_failure(host, context);
            return false;
        }
        Bytes bytes;
        bool placed = host.hold_file(staged_set_file(context, i), &bytes) &&
                      host.sha256_hex(bytes) == entry.new_digest;
        placed = placed && host.write_held_file(new_file_path(host, entry.path), bytes,
                                                kAttributeHidden, true);
        host.release_held_file();
        if (!placed) {
            log_step(host, "stage",
                     "the staged " + entry.path +
                         " failed its check again or could not be placed, error " +
                         decimal(host.last_error()));
            log_result(host, "stage_failed");
            tell_failure(host, context, rename_failure_message(host));
            return false;
        }
    }
    return true;
}

// The set placed beside its files: the copies of the old ones, the journal, the renames.
class SetBuild final : public BuildPlacement {
public:
    SetBuild(RunContext& context, const SwapEntries& entries)
        : context_(context), entries_(entries) {}

    bool keep_old(Host& host) override {
        context_.kept_digest = "none";
        for (const SwapEntry& entry : entries_) {
            if (!brings_bytes(entry) || entry.old_digest.empty()) continue;
            Text digest;
            const bool kept = keep_copy(host, set_file_path(host, entry.path),
                                        kept_file_path(host, entry.path), &digest);
            host.release_held_file();
            if (!kept || digest != entry.old_digest) return false;
            if (same_path(host, entry.path, context_.target_name + context_.target_suffix))
                context_.kept_digest = digest;
        }
        // As for one file: a confirmation a killed run left must not count for this one.
        return context_.healthy_seconds == 0 ||
               (delete_own_file(host, context_.confirmation_path(".started")) &&
                host.write_file_durably(context_.confirmation_path(".wait"), context_.kept_digest));
    }

    bool swap(Host& host) override {
        if (!host.write_data_file(swap_file_path(context_, SwapFile::journal),
                                  swap_entries_text(entries_, SwapFile::list))) {
            log_step(host, "swap",
                     "the journal cannot be written, error " + decimal(host.last_error()));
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
    if (const char* refused = list_entries(host, context, &entries)) {
        log_result(host, refused);
        show_replacement_failure(host, context);
        return;
    }
    bool any = false;
    for (const SwapEntry& entry : entries) any = any || changes(entry);
    if (!any) {
        log_step(host, "set", "every file is in place already");
        log_result(host, "updated");
        return;
    }
    // Before the first probe: whatever a kill leaves of the set, the next run knows.
    if (!host.write_data_file(swap_file_path(context, SwapFile::list),
                              swap_entries_text(entries, SwapFile::list))) {
        fail_stage(host, context,
                   "cannot write " + swap_file_path(context, SwapFile::list) + ", error " +
                       decimal(host.last_error()));
        return;
    }
    const char* refused = preflight_refusal(host, context, entries);
    if (refused) {
        log_result(host, refused);
        show_replacement_failure(host, context);
    }
    if (refused || !fetch_set(host, context, entries) || !place_set(host, context, entries)) {
        // What cannot be removed now stays listed for the next run.
        if (swap_set_back(host, entries)) finish_set_back(host, context, entries);
        return;
    }
    SetBuild build(context, entries);
    install_placed_build(host, context, build);
}

}  // namespace tsj

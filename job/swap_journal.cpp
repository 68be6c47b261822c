#include "job/swap_journal.h"

#include <utility>

#include "host/ascii_text.h"
#include "host/decimal.h"
#include "host/publisher_names.h"
#include "job/build_check.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/messages.h"
#include "job/replacement_stage.h"
#include "job/run_log.h"

namespace tsj {

namespace {

const char kHead[] = "tolvan_sj swap 1\n", kEnd[] = "end\n";
// A digest's place in a list where there is no file: before a file the set brings, or after
// one it removes.
const char kNoDigest[] = "----------------------------------------------------------------";
// As the wait after a start that was not confirmed: the new build that a killed run started.
constexpr int kEndingPasses = 10;

bool is_digest(const Text& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Nothing looks for these again once the list is gone: a look that fails is no reason to
// leave one, so the delete is always tried (the remover's last resort included).
void remove_own(Host& host, const Text& path) { delete_own_file(host, path); }

// What the file at path holds, told by its digest.
enum class Holds { nothing, digest, other, unknown };

Holds holds(Host& host, const Text& path, const Text& digest) {
    bool known = false;
    const Text found = digest_at(host, path, &known);
    if (found.empty()) return known ? Holds::nothing : Holds::unknown;
    return found == digest ? Holds::digest : Holds::other;
}

// Whether every changed file's new bytes are in place or beside it; with any, whether the
// new bytes of one are in place.
bool new_files_there(Host& host, const SwapEntries& entries, bool any) {
    for (const SwapEntry& entry : entries) {
        if (entry.new_digest.empty() || entry.new_digest == entry.old_digest) continue;
        const bool in_place = holds(host, entry.at, entry.new_digest) == Holds::digest;
        if (any && in_place) return true;
        if (!any && !in_place && holds(host, entry.fresh, entry.new_digest) != Holds::digest)
            return false;
    }
    return !any;
}

// A file put in place from one of the updater's own (held, so that only the bytes known by
// digest go) loses the hidden mark that said so, once it is let go.
bool moved_in(Host& host, const Text& from, const Text& digest, const Text& to) {
    const bool moved =
        host.hold_file(from, nullptr) && held_file_is(host, digest) && swap_in(host, from, to);
    host.release_held_file();
    if (moved) host.set_file_attributes(to, kAttributeArchive);
    return moved;
}

// The new bytes, known by their digest while held, over the file; or the file removed by
// moving it to its kept name, only while it still holds the bytes the updater put there.
bool put_forward(Host& host, const SwapEntry& entry) {
    if (entry.old_digest == entry.new_digest) return true;
    const Text& path = entry.at;
    if (entry.new_digest.empty()) {
        const Holds found = holds(host, path, entry.old_digest);
        if (found != Holds::digest) return found != Holds::unknown;
        return host.rename_file(path, entry.kept);
    }
    // Moved already when the new bytes are no longer beside it.
    const Text& fresh = entry.fresh;
    if (host.file_presence(fresh) == Presence::absent)
        return holds(host, path, entry.new_digest) == Holds::digest;
    return moved_in(host, fresh, entry.new_digest, path);
}

// The old bytes back in place; the files of the updater's own beside it stay for the end.
bool put_back(Host& host, const SwapEntry& entry) {
    if (entry.old_digest == entry.new_digest) return true;
    const Text& path = entry.at;
    if (entry.old_digest.empty()) {
        // The set brought it: it goes while it holds the set's bytes.
        const Holds found = holds(host, path, entry.new_digest);
        return found == Holds::nothing || found == Holds::other ||
               (found == Holds::digest && delete_own_file(host, path));
    }
    const Holds found = holds(host, path, entry.old_digest);
    return found == Holds::digest ||
           (found != Holds::unknown && moved_in(host, entry.kept, entry.old_digest, path));
}

// Every file of the updater's own that the list names, the list last.
void remove_staged(Host& host, const RunContext& context, const SwapEntries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Text& path = entries[i].path;
        remove_own(host, staged_set_file(context, i));
        if (entries[i].old_digest != entries[i].new_digest)
            for (const Text* own : {&entries[i].fresh, &entries[i].kept}) remove_own(host, *own);
        // A kill during the preflight leaves a probe in the folder the list names.
        if (parent_of(path).empty()) continue;
        const Text probe = probe_in(context, set_file_path(host, parent_of(path)));
        remove_own(host, probe);
        remove_own(host, probe + "2");
    }
    remove_own(host, swap_file_path(context, SwapFile::list));
}

}  // namespace

void log_about(Host& host, const char* step, const char* what, const Text& path, bool error) {
    Text line = what;
    line += path;
    if (error) {
        line += ", error ";
        line += decimal(host.last_error());
    }
    log_step(host, step, line);
}

Text digest_at(Host& host, const Text& path, bool* known) {
    const Presence presence = host.file_presence(path);
    *known = presence == Presence::absent;
    if (presence != Presence::present) return Text();
    Text found = host.hold_file(path, nullptr) ? host.held_file_sha256() : Text();
    host.release_held_file();
    *known = !found.empty();
    return found;
}

Text swap_file_path(const RunContext& context, SwapFile which) {
    return context.staged_path(which == SwapFile::list      ? ".set"
                               : which == SwapFile::journal ? ".swap"
                                                            : ".files");
}

Text staged_set_file(const RunContext& context, std::size_t index) {
    return context.staged_path(("." + decimal(index) + ".tolvan").c_str());
}

Text parent_of(const Text& relative) {
    const std::size_t cut = relative.rfind('\\');
    return cut == Text::npos ? Text() : relative.substr(0, cut);
}

Text probe_in(const RunContext& context, const Text& folder) {
    return folder + "\\" + context.target_name + ".tolvan_probe";
}

// A path at the folder's root is the folder itself, without a trailing backslash.
Text set_file_path(Host& host, const Text& relative) {
    return relative.empty() ? host.run_directory() : host.run_directory() + "\\" + relative;
}
void locate_entries(Host& host, SwapEntries& entries) {
    for (SwapEntry& entry : entries) {
        entry.at = set_file_path(host, entry.path);
        entry.fresh = entry.at + ".tolvan_new";
        entry.kept = entry.at + "." + kOldBuildSuffix;
    }
}

Bytes swap_entries_text(const SwapEntries& entries, SwapFile which) {
    Bytes text = kHead;
    for (const SwapEntry& entry : entries) {
        // The manifest names what the set holds: a file it removed is not among it.
        if (which == SwapFile::manifest && entry.new_digest.empty()) continue;
        for (const Text* digest : {&entry.old_digest, &entry.new_digest}) {
            text += digest->empty() ? kNoDigest : *digest;
            text += ' ';
        }
        text += entry.path;
        text += '\n';
    }
    return text + kEnd;
}

bool read_swap_entries(const Bytes& text, SwapEntries* entries) {
    entries->clear();
    const std::size_t head = sizeof kHead - 1, digits = sizeof kNoDigest - 1;
    if (text.compare(0, head, kHead) != 0) return false;
    for (std::size_t at = head; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == Text::npos) return false;
        if (text.compare(at, end + 1 - at, kEnd) == 0) return end + 1 == text.size();
        if (end < at + 2 * digits + 3) return false;
        SwapEntry entry;
        for (Text* digest : {&entry.old_digest, &entry.new_digest}) {
            Text word = text.substr(at, digits);
            if (text[at + digits] != ' ' || (word != kNoDigest && !is_digest(word))) return false;
            if (word != kNoDigest) digest->swap(word);
            at += digits + 1;
        }
        entry.path = text.substr(at, end - at);
        at = end + 1;
        entries->push_back(std::move(entry));
    }
    return false;
}

bool read_swap_file(Host& host, const RunContext& context, SwapFile which, SwapEntries* entries) {
    Bytes text;
    const bool read = host.hold_file(swap_file_path(context, which), &text);
    host.release_held_file();
    if (!read || !read_swap_entries(text, entries)) return false;
    locate_entries(host, *entries);
    return true;
}

bool swap_set_forward(Host& host, const SwapEntries& entries) {
    for (const SwapEntry& entry : entries) {
        if (put_forward(host, entry)) continue;
        log_about(host, "swap", "cannot replace ", entry.at, true);
        return false;
    }
    return true;
}

bool swap_set_back(Host& host, const SwapEntries& entries) {
    // Every copy that is to go back is looked at first: a set that cannot go back whole is
    // left as it is, its new files in place or beside, for the next run to finish forward.
    for (const SwapEntry& entry : entries)
        if (entry.old_digest != entry.new_digest && !entry.old_digest.empty() &&
            holds(host, entry.at, entry.old_digest) != Holds::digest &&
            holds(host, entry.kept, entry.old_digest) != Holds::digest) {
            log_about(host, "swap", "no copy to put back ", entry.at);
            return false;
        }
    bool back = true;
    for (std::size_t i = entries.size(); i-- > 0;)
        if (!put_back(host, entries[i])) {
            log_about(host, "swap", "cannot put back ", entries[i].at, true);
            back = false;
        }
    return back;
}

void finish_set_forward(Host& host, const RunContext& context, const SwapEntries& entries) {
    // Without it the next set removes none of the files this one dropped: nothing worse.
    const Text manifest = swap_file_path(context, SwapFile::manifest);
    if (!host.write_data_file(manifest, swap_entries_text(entries, SwapFile::manifest)))
        log_about(host, "swap", "cannot write ", manifest, true);
    finish_set_back(host, context, entries);
}

void finish_set_back(Host& host, const RunContext& context, const SwapEntries& entries) {
    remove_staged(host, context, entries);
    remove_own(host, swap_file_path(context, SwapFile::journal));
}

bool finish_interrupted_swap(Host& host, RunContext& context) {
    const Presence swapping = host.file_presence(swap_file_path(context, SwapFile::journal)),
                   listed = host.file_presence(swap_file_path(context, SwapFile::list));
    if (swapping == Presence::absent && listed == Presence::absent) return true;
    const bool journal = swapping == Presence::present;
    SwapEntries entries;
    if (swapping == Presence::unknown || listed == Presence::unknown ||
        !read_swap_file(host, context, journal ? SwapFile::journal : SwapFile::list, &entries)) {
        fail_stage(host, context, "cannot read what a run left of a set's swap");
        return false;
    }
    const Text target = context.target_path(host), waiting = context.confirmation_path(".wait"),
               started = context.confirmation_path(".started");
    const bool confirmed = host.file_exists(started),
               unconfirmed = !confirmed && host.file_presence(waiting) != Presence::absent;
    // A list alone is left from before the first rename, or (with the journal gone) while the
    // new set waited for its start's confirmation.
    const bool swapped =
        journal || confirmed || (unconfirmed && new_files_there(host, entries, true));
    const bool forward =
        confirmed || (journal && !unconfirmed && new_files_there(host, entries, false));
    // A program of the set that runs now holds its files: it runs a mix, or a new set that
    // has not confirmed its start. A confirmed one runs the set that stays.
    if (swapped && !(confirmed && !journal) && host.target_runs(target)) {
        host.ask_to_close(target, close_wait_seconds() * 1000);
        end_processes_of(host, target, kEndingPasses);
    }
    if (!(forward ? swap_set_forward(host, entries) : swap_set_back(host, entries))) {
        fail_stage(host, context, "a set's swap that a run left cannot be finished now");
        return false;
    }
    remove_own(host, started);
    remove_own(host, waiting);
    if (forward)
        finish_set_forward(host, context, entries);
    else
        finish_set_back(host, context, entries);
    log_step(host, "recover",
             !swapped  ? "a run was ended before its set's swap: its files are removed"
             : forward ? "a run was ended during its set's swap: completed, the new set is in place"
                       : "a run was ended during its set's swap: undone, the old set is back");
    if (!swapped) return true;
    log_result(host, forward ? "updated" : unconfirmed ? "rolled_back" : "replace_failed");
    if (!context.quiet && !host.target_runs(target)) host.run_program(quoted(target));
    return false;
}

}  // namespace tsj

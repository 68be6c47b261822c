#include "job/swap_journal.h"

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

const char kListHead[] = "tolvan_sj swap 1\n", kManifestHead[] = "tolvan_sj files 1\n",
           kEnd[] = "end\n", kNone[] = "none", kRemove[] = "remove";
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
        const bool in_place =
            holds(host, set_file_path(host, entry.path), entry.new_digest) == Holds::digest;
        if (any && in_place) return true;
        if (!any && !in_place &&
            holds(host, new_file_path(host, entry.path), entry.new_digest) != Holds::digest)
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
    const Text path = set_file_path(host, entry.path);
    if (entry.new_digest.empty()) {
        const Holds found = holds(host, path, entry.old_digest);
        if (found != Holds::digest) return found != Holds::unknown;
        return host.rename_file(path, kept_file_path(host, entry.path));
    }
    // Moved already when the new bytes are no longer beside it.
    const Text fresh = new_file_path(host, entry.path);
    if (host.file_presence(fresh) == Presence::absent)
        return holds(host, path, entry.new_digest) == Holds::digest;
    return moved_in(host, fresh, entry.new_digest, path);
}

bool put_back(Host& host, const SwapEntry& entry) {
    if (entry.old_digest == entry.new_digest) return true;
    const Text path = set_file_path(host, entry.path), kept = kept_file_path(host, entry.path);
    bool back = false;
    if (entry.old_digest.empty()) {
        // The set brought it: it goes while it holds the set's bytes.
        const Holds found = holds(host, path, entry.new_digest);
        back = found == Holds::nothing || found == Holds::other ||
               (found == Holds::digest && delete_own_file(host, path));
    } else {
        const Holds found = holds(host, path, entry.old_digest);
        back = found == Holds::digest;
        if (found == Holds::nothing || found == Holds::other)
            back = moved_in(host, kept, entry.old_digest, path);
    }
    if (back)
        for (const Text& own : {new_file_path(host, entry.path), kept}) remove_own(host, own);
    return back;
}

void remove_staged(Host& host, const RunContext& context, const SwapEntries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        remove_own(host, staged_set_file(context, i));
        // A kill during the preflight leaves a probe in the folder the list names.
        const Text folder = parent_of(entries[i].path);
        if (folder.empty()) continue;
        const Text probe = probe_in(context, set_file_path(host, folder));
        remove_own(host, probe);
        remove_own(host, probe + "2");
    }
    remove_own(host, swap_file_path(context, SwapFile::list));
}

}  // namespace

Text digest_at(Host& host, const Text& path, bool* known) {
    const Presence presence = host.file_presence(path);
    *known = presence == Presence::absent;
    if (presence != Presence::present) return Text();
    const Text found = host.hold_file(path, nullptr) ? host.held_file_sha256() : Text();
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
Text new_file_path(Host& host, const Text& relative) {
    return set_file_path(host, relative) + ".tolvan_new";
}
Text kept_file_path(Host& host, const Text& relative) {
    return set_file_path(host, relative) + "." + kOldBuildSuffix;
}

Bytes swap_entries_text(const SwapEntries& entries, SwapFile which) {
    Bytes text = which == SwapFile::manifest ? kManifestHead : kListHead;
    for (const SwapEntry& entry : entries) {
        if (which == SwapFile::manifest) {
            if (entry.new_digest.empty()) continue;
        } else {
            text += (entry.old_digest.empty() ? kNone : entry.old_digest) + " ";
        }
        text += (entry.new_digest.empty() ? kRemove : entry.new_digest) + " " + entry.path + "\n";
    }
    return text + kEnd;
}

bool read_swap_entries(const Bytes& text, SwapFile which, SwapEntries* entries) {
    entries->clear();
    const bool manifest = which == SwapFile::manifest;
    const Text head = manifest ? kManifestHead : kListHead;
    if (text.compare(0, head.size(), head) != 0) return false;
    for (std::size_t at = head.size(); at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == Text::npos) return false;
        const Text line = text.substr(at, end - at + 1);
        at = end + 1;
        if (line == kEnd) return at == text.size();
        // OLD and NEW are words without blanks; the path is the rest of the line.
        std::size_t cut = 0;
        Text old_word;
        if (!manifest) {
            cut = line.find(' ');
            if (cut == Text::npos) return false;
            old_word = line.substr(0, cut++);
        }
        const std::size_t next = line.find(' ', cut);
        if (next == Text::npos || next + 2 >= line.size()) return false;
        const Text new_word = line.substr(cut, next - cut);
        SwapEntry entry{line.substr(next + 1, line.size() - next - 2), Text(), Text()};
        if (!manifest && old_word != kNone) {
            if (!is_digest(old_word)) return false;
            entry.old_digest = old_word;
        }
        if (manifest || new_word != kRemove) {
            if (!is_digest(new_word)) return false;
            entry.new_digest = new_word;
        }
        entries->push_back(entry);
    }
    return false;
}

bool read_swap_file(Host& host, const RunContext& context, SwapFile which, SwapEntries* entries) {
    Bytes text;
    const bool read = host.hold_file(swap_file_path(context, which), &text);
    host.release_held_file();
    return read && read_swap_entries(text, which, entries);
}

bool swap_set_forward(Host& host, const SwapEntries& entries) {
    for (const SwapEntry& entry : entries) {
        if (put_forward(host, entry)) continue;
        log_step(host, "swap",
                 "cannot replace " + set_file_path(host, entry.path) + ", error " +
                     decimal(host.last_error()));
        return false;
    }
    return true;
}

bool swap_set_back(Host& host, const SwapEntries& entries) {
    bool back = true;
    for (std::size_t i = entries.size(); i-- > 0;)
        if (!put_back(host, entries[i])) {
            log_step(host, "swap",
                     "cannot put back " + set_file_path(host, entries[i].path) + ", error " +
                         decimal(host.last_error()));
            back = false;
        }
    return back;
}

void finish_set_forward(Host& host, const RunContext& context, const SwapEntries& entries) {
    // Without it the next set removes none of the files this one dropped: nothing worse.
    if (!host.write_data_file(swap_file_path(context, SwapFile::manifest),
                              swap_entries_text(entries, SwapFile::manifest)))
        log_step(
            host, "swap",
            "the list of the set's files cannot be written, error " + decimal(host.last_error()));
    for (const SwapEntry& entry : entries)
        for (const Text& own : {new_file_path(host, entry.path), kept_file_path(host, entry.path)})
            if (entry.old_digest != entry.new_digest) remove_own(host, own);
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
    SwapEntries entries;
    if (swapping == Presence::unknown || listed == Presence::unknown ||
        !read_swap_file(host, context,
                        swapping == Presence::present ? SwapFile::journal : SwapFile::list,
                        &entries)) {
        fail_stage(
            host, context,
            "cannot read what a run left of a set's swap, error " + decimal(host.last_error()));
        return false;
    }
    const Text target = context.target_path(host), waiting = context.confirmation_path(".wait"),
               started = context.confirmation_path(".started");
    const bool confirmed = host.file_exists(started),
               unconfirmed = !confirmed && host.file_presence(waiting) != Presence::absent;
    // A list alone is left from before the first rename, or (with the journal gone) while the
    // new set waited for its start's confirmation.
    if (swapping == Presence::absent && !confirmed &&
        !(unconfirmed && new_files_there(host, entries, true))) {
        const bool gone = swap_set_back(host, entries);
        if (!gone) {
            fail_stage(host, context,
                       "a run was ended before its set's swap: its files stay for the next run");
            return false;
        }
        remove_own(host, waiting);
        finish_set_back(host, context, entries);
        log_step(host, "recover", "a run was ended before its set's swap: its files are removed");
        return true;
    }
    // A program of the set that runs now holds its files: it runs a mix, or a new set that
    // has not confirmed its start. A confirmed one runs the set that stays.
    if (!(confirmed && swapping == Presence::absent) && host.target_runs(target)) {
        host.ask_to_close(target, close_wait_seconds() * 1000);
        end_processes_of(host, target, kEndingPasses);
    }
    const bool forward = confirmed || (swapping == Presence::present && !unconfirmed &&
                                       new_files_there(host, entries, false));
    if (!(forward ? swap_set_forward(host, entries) : swap_set_back(host, entries))) {
        fail_stage(host, context,
                   "a run was ended during its set's swap, which cannot be " +
                       Text(forward ? "completed" : "undone") + " now: it stays for the next run");
        return false;
    }
    remove_own(host, started);
    remove_own(host, waiting);
    if (forward)
        finish_set_forward(host, context, entries);
    else
        finish_set_back(host, context, entries);
    log_step(host, "recover",
             forward ? "a run was ended during its set's swap: completed, the new set is in place"
                     : "a run was ended during its set's swap: undone, the old set is back");
    log_result(host, forward ? "updated" : unconfirmed ? "rolled_back" : "replace_failed");
    if (!context.quiet && !host.target_runs(target)) host.run_program(quoted(target));
    return false;
}

}  // namespace tsj

#include "tests/support/fault_table.h"

#include <algorithm>

namespace tsj {

namespace {

// The size test must come first: for a text shorter than the tail the unsigned subtraction would
// wrap, and compare would throw.
bool ends_with(const Text& text, const char* tail) {
    const Text t = tail;
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// Strictly below the folder: for "C:\app", the path "C:\app\x.exe" is inside, while
// "C:\apple\x.exe" and "C:\app" itself are not. The folder must come without a trailing separator,
// and the comparison is exact, letter case included.
bool inside(const Text& path, const Text& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path[folder.size()] == '\\' || path[folder.size()] == '/');
}

// The operations whose contract reports nothing, so that there is no failure to give.
bool reports_nothing(const Text& operation) {
    // The spelling must match the names the hosts count by; a name listed here gets no cases from
    // either list builder.
    static const char* const kSilent[] = {
        "process_events",     "run_directory",     "exit_program",
        "register_cleanup",   "run_hidden_window", "release_held_file",
        "start_self_removal", "shell_execute",     "pause"};
    for (const char* silent : kSilent)
        if (operation == silent) return true;
    return false;
}

}  // namespace

const char* variant_name(Variant variant) {
    switch (variant) {
        case Variant::kPinned:
            return ", digest pinned";
        case Variant::kConfirming:
            return ", a build that confirms its start";
        case Variant::kExitingAtOnce:
            return ", a build that exits 3 at once";
        case Variant::kFeed:
            return ", a feed job";
        default:
            return "";
    }
}

bool waits_for_start(Variant variant) {
    return variant == Variant::kConfirming || variant == Variant::kExitingAtOnce;
}

std::vector<std::pair<Text, Text>> job_keys(Variant variant, const Text& url,
                                            const Text& target_name, const Text& digest) {
    std::vector<std::pair<Text, Text>> keys{
        {variant == Variant::kFeed ? "feed_2_check" : "site_2_down", url},
        {"name_2_write_noext", target_name},
        {"page_2_open_when_fail", "http://example.test/manual"}};
    if (variant == Variant::kFeed) keys.push_back({"version_2_compare", kFeedRunningVersion});
    if (variant == Variant::kPinned) keys.push_back({"sha256_2_verify", digest});
    if (waits_for_start(variant)) keys.push_back({"wait_2_healthy", "1"});
    return keys;
}

Text FaultCase::name() const {
    return operation + (fault.from_on ? " from call " : " at call ") + std::to_string(fault.n);
}

std::vector<FaultCase> fault_cases(const std::map<Text, int>& clean_run_counts, int max_n) {
    std::vector<FaultCase> cases;
    for (const auto& op : clean_run_counts) {
        if (reports_nothing(op.first)) continue;
        // An operation called 3 times gives n from 1 to 3 and so 6 cases; one called 80 times with
        // max_n 50 stops at 100 cases.
        for (int n = 1; n <= std::min(op.second, max_n); ++n)
            for (const bool from_on : {false, true}) cases.push_back({op.first, Fault{n, from_on}});
    }
    return cases;
}

Text unsound(const RunLayout& layout, const RunOutcome& outcome) {
    Text wrong;
    auto fail = [&](const Text& line) { wrong += line + "\n"; };
    if (outcome.exit_code != 0) fail("exit code " + std::to_string(outcome.exit_code));
    const auto found = outcome.files.find(layout.target);
    if (found == outcome.files.end()) {
        fail("no target " + layout.target);
        return wrong + outcome.log;
    }
    const Bytes& target = found->second;
    const bool old_build = target == layout.old_build, new_build = target == layout.new_build;
    if (!old_build && !new_build)
        fail("the target is neither build: " + std::to_string(target.size()) + " bytes");
    const auto user_file = outcome.files.find(layout.elsewhere);
    if (user_file == outcome.files.end() || user_file->second != layout.elsewhere_bytes)
        fail("the user's file elsewhere changed: " + layout.elsewhere);
    if (!outcome.other_program_runs)
        fail("the program of the same name in another folder was ended");
    // Ended only when the new build was checked beside it, and then the swap failed, or the
    // file could not be known unchanged (a file changed under the updater's hand is never
    // installed, even then).
    if (old_build && !outcome.target_runs && !outcome.swap_tried && !outcome.unchanged_check_failed)
        fail("the old program was ended, and then nothing was tried");
    // A build that never confirms stays only with the old build beside it, for the way back.
    const auto kept = outcome.files.find(layout.old_beside_target);
    const bool old_kept = kept != outcome.files.end() && kept->second == layout.old_build;
    if (new_build && outcome.new_build_fails && !old_kept)
        fail("the new build that never confirmed stays, and the old build is lost");
    for (const auto& file : outcome.files) {
        const Text& path = file.first;
        const bool staged = inside(path, layout.staging_folder);
        if (!inside(path, layout.run_dir) && !staged && path != layout.elsewhere)
            fail("wrote " + path);
        // The old build beside the target stays only where it is the one build that ran well.
        const bool kept_old =
            path == layout.old_beside_target && new_build && file.second == layout.old_build;
        const bool leftover = path.find(".tolvan_new") != Text::npos ||
                              path.find(".tolvan_probe") != Text::npos ||
                              path.find(".old") != Text::npos ||
                              (path.find(".tolvan_old") != Text::npos && !kept_old) ||
                              path.find(".started") != Text::npos ||
                              // The record of the wait stays with the old build kept, so that
                              // the next run finishes the way back.
                              (ends_with(path, ".wait") && !(new_build && old_kept)) ||
                              (staged && ends_with(path, ".tolvan"));
        if (leftover) fail("left " + path);
        if (staged && ends_with(path, ".exe") && file.second != layout.new_build)
            fail("a staged file that is not the build: " + path);
    }
    return wrong.empty() ? wrong : wrong + outcome.log;
}

}  // namespace tsj

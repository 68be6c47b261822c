// A build of several files over the fake host: what is fetched, what the preflight refuses,
// the swap as one step (undone part-way), and what the next run makes of what a run left.
#include <gtest/gtest.h>

#include <map>

#include "app/update_run.h"
#include "job/download_stage.h"
#include "job/healthy_start.h"
#include "job/run_log.h"
#include "job/set_stage.h"
#include "job/swap_journal.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_table.h"
#include "tests/support/sha256.h"

namespace tsj {
namespace {

const Text kRun = "C:\\app";
const Text kTarget = "C:\\app\\app.exe";
const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kBase = "http://127.0.0.1/v2/";

using Tree = std::map<Text, Bytes>;  // relative path -> bytes, as a set lies in the folder

// The set installed last (old.dll among it, which the new one drops) and the new one, whose
// lib\b.dll is the same and whose data\c.dat lies in a folder that is new.
Tree old_set() {
    return {{"app.exe", fake_pe_image("v1")},
            {"a.dll", "a v1"},
            {"lib\\b.dll", "b v1"},
            {"old.dll", "dropped"}};
}
Tree new_set() {
    return {{"app.exe", fake_pe_image("v2")},
            {"a.dll", "a v2"},
            {"lib\\b.dll", "b v1"},
            {"data\\c.dat", "c v2"},
            {"empty.txt", ""}};
}

std::vector<BuildFile> build_files(const Tree& set) {
    std::vector<BuildFile> files;
    for (const auto& file : set) {
        Text url = kBase + file.first;
        for (char& c : url)
            if (c == '\\') c = '/';
        files.push_back({file.first, url, file.second.size(), sha256_hex_of(file.second)});
    }
    return files;
}

void add_job(FakeHost& host, std::vector<std::pair<Text, Text>> extra = {}) {
    std::vector<std::pair<Text, Text>> keys{{"feed_2_check", "http://127.0.0.1/app.feed"},
                                            {"name_2_write_noext", "app"},
                                            {"version_2_compare", "1.0"},
                                            {"page_2_open_when_fail", "http://example.test/x"}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    host.add_file(kJob, job_file_text(keys));
}

RunContext context_of(FakeHost host) {
    RunContext context;
    EXPECT_TRUE(check_job(host, context));
    return context;
}

// The old set in its folder, running, with the manifest that names it; the new set on the
// server.
FakeHost machine(std::vector<std::pair<Text, Text>> extra = {}) {
    FakeHost host;
    host.folders = {kRun, kRun + "\\lib", kStaging};
    add_job(host, extra);
    SwapEntries installed;
    for (const auto& file : old_set()) {
        host.add_file(kRun + "\\" + file.first, file.second);
        installed.push_back({file.first, Text(), sha256_hex_of(file.second), nullptr, {}, {}, {}});
    }
    const RunContext context = context_of(host);
    host.add_file(swap_file_path(context, SwapFile::manifest),
                  swap_entries_text(installed, SwapFile::manifest));
    for (const BuildFile& file : build_files(new_set()))
        host.downloads[file.url] = new_set()[file.path];
    host.processes.push_back({kTarget, "", true, true});
    host.started.runs = true;
    host.calls.clear();
    return host;
}

// A run of the job in run_update's order, with the set that the release check would have
// named; with no files, the run of a job that finds nothing new, which only finishes what an
// earlier run left.
void run_set_job(FakeHost& host, const std::vector<BuildFile>& files) {
    RunContext context;
    log_begin(host);
    if (!check_job(host, context) || staging_is_updaters_folder(host, context)) {
        finish_job(host, &context.job);
        return;
    }
    log_file(host, context.staging_dir + context.target_name + ".log", context.folder_tag);
    context.build_files = files;
    if (!finish_interrupted_swap(host, context) || !finish_interrupted_wait(host, context)) {
        finish_job(host, &context.job);
        return;
    }
    remove_own_leftovers(host, context);
    if (!files.empty() && folder_allows_replacement(host, context)) run_set_update(host, context);
    finish_job(host, &context.job);
}

// The set's folder, without the staging folder that a run falls back to when it finds no
// application-data folder (a relative path: the run directory's "tolvan").
Tree folder_of(const FakeHost& host) {
    Tree tree;
    for (const auto& file : host.files)
        if (file.first.compare(0, kRun.size() + 1, kRun + "\\") == 0 && file.first != kJob)
            tree[file.first.substr(kRun.size() + 1)] = file.second;
    return tree;
}

bool staging_fell_back(const FakeHost& host) {
    const auto first = host.files.lower_bound("tolvan\\");
    return first != host.files.end() && first->first.compare(0, 7, "tolvan\\") == 0;
}

Text log_of(FakeHost& host) { return host.files[kStaging + "\\app.log"]; }

// What is wrong with the machine after a run, one line each: the folder holds neither set
// exactly, or something of the updater's own for the set is left.
Text unsound(FakeHost& host) {
    host.run_late_deletes();
    Text wrong;
    Tree tree = folder_of(host);
    // The manifest is in the staging folder: a run that falls back to another cannot know
    // what the set installed last had, and removes nothing.
    if (staging_fell_back(host) && tree.count("data\\c.dat")) tree.erase("old.dll");
    if (tree != old_set() && tree != new_set()) {
        wrong += "the folder holds neither set:";
        for (const auto& file : tree) wrong += " " + file.first + "=" + file.second.substr(0, 9);
        wrong += "\n";
    }
    for (const auto& file : host.files) {
        const Text& path = file.first;
        const bool staged =
            path.compare(0, kStaging.size(), kStaging) == 0 || path.compare(0, 7, "tolvan\\") == 0;
        if (!staged && path.compare(0, kRun.size(), kRun) != 0) wrong += "wrote " + path + "\n";
        for (const char* own : {".tolvan", ".set", ".swap", ".wait", ".started"})
            if (path.find(own) != Text::npos) wrong += "left " + path + "\n";
    }
    return wrong.empty() ? wrong : wrong + log_of(host);
}

// The list is read back whole or not at all: a cut or damaged one is never taken for a
// shorter set.
TEST(SetSwap, TheListReadsBackAsWrittenAndACutOneIsRefused) {
    const SwapEntries entries{
        {"a b.dll", sha256_hex_of("a"), sha256_hex_of("b"), nullptr, {}, {}, {}},
        {"lib\\new.dll", Text(), sha256_hex_of("n"), nullptr, {}, {}, {}},
        {"gone.dll", sha256_hex_of("g"), Text(), nullptr, {}, {}, {}}};
    const Bytes text = swap_entries_text(entries, SwapFile::list);
    SwapEntries read;
    ASSERT_TRUE(read_swap_entries(text, &read));
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].path, entries[i].path);
        EXPECT_EQ(read[i].old_digest, entries[i].old_digest);
        EXPECT_EQ(read[i].new_digest, entries[i].new_digest);
    }
    ASSERT_TRUE(read_swap_entries(swap_entries_text(entries, SwapFile::manifest), &read));
    EXPECT_EQ(read.size(), 2u) << "the manifest holds no removed file";
    for (std::size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(read_swap_entries(text.substr(0, cut), &read)) << cut;
    Bytes damaged = text;
    damaged[sizeof("tolvan_sj swap 1")] = 'G';
    EXPECT_FALSE(read_swap_entries(damaged, &read));
    EXPECT_FALSE(read_swap_entries(text + "x", &read)) << "nothing after the end";
}

TEST(SetSwap, FetchesOnlyWhatChangedAndSwapsTheWholeSetAsOne) {
    FakeHost host = machine();
    // The user's own file in a folder of the set, and a file the last set had that its user
    // changed since: neither is the updater's to remove.
    host.add_file(kRun + "\\lib\\notes.txt", "mine");
    host.files[kRun + "\\old.dll"] = "changed by its user";
    run_set_job(host, build_files(new_set()));
    Tree expected = new_set();
    expected["lib\\notes.txt"] = "mine";
    expected["old.dll"] = "changed by its user";
    EXPECT_EQ(folder_of(host), expected);
    EXPECT_EQ(host.count_calls("http_read_file(" + kBase + "lib/b.dll)"), 0);
    EXPECT_EQ(host.count_calls("http_read_file(" + kBase + "empty.txt)"), 0);
    EXPECT_EQ(host.count_calls("http_read_file(" + kBase + "a.dll)"), 1);
    const Text log = log_of(host);
    for (const char* line : {"file unchanged: lib\\b.dll", "file fetched: a.dll",
                             "file fetched: empty.txt", "result updated"})
        EXPECT_NE(log.find(line), Text::npos) << line << "\n" << log;
    // The old program ended before the swap, the new one started once after it.
    EXPECT_EQ(host.running_count(kTarget), 1);
    EXPECT_EQ(host.count_calls("run_program("), 1);
    EXPECT_EQ(host.messages.size(), 1u) << "the notice, and nothing else";
    host.files.erase(kRun + "\\lib\\notes.txt");
    host.files.erase(kRun + "\\old.dll");
    EXPECT_EQ(unsound(host), "");
}

TEST(SetSwap, AFileTheLastSetHadAndThisOneLacksIsRemovedAndTheManifestFollows) {
    FakeHost host = machine();
    const RunContext context = context_of(host);
    run_set_job(host, build_files(new_set()));
    EXPECT_EQ(folder_of(host), new_set());
    EXPECT_NE(log_of(host).find("file to remove: old.dll"), Text::npos) << log_of(host);
    SwapEntries manifest;
    ASSERT_TRUE(read_swap_file(host, context, SwapFile::manifest, &manifest));
    ASSERT_EQ(manifest.size(), new_set().size());
    for (const SwapEntry& entry : manifest)
        EXPECT_EQ(entry.new_digest, sha256_hex_of(new_set()[entry.path])) << entry.path;
    EXPECT_EQ(unsound(host), "");
}

// A server that answers wrongly for one file: nothing beside the target changes, the staged
// files go, and a feed's build fails quietly.
TEST(SetSwap, AFileThatDoesNotArriveAsTheFeedNamesItChangesNothing) {
    const struct {
        const char* what;
        Text url;
        Bytes body;
        const char* word;
    } kCases[] = {
        {"missing", kBase + "data/c.dat", Bytes(), "download_failed"},
        {"short", kBase + "data/c.dat", "c v", "download_failed"},
        {"other bytes", kBase + "a.dll", "a v3", "hash_mismatch"},
        {"a target that is no program", kBase + "app.exe", Bytes(), "not_a_build"},
    };
    for (const auto& c : kCases) {
        FakeHost host = machine();
        std::vector<BuildFile> files = build_files(new_set());
        if (Text(c.word) == "not_a_build") {
            // The feed vouches for bytes that are no executable of this platform.
            host.downloads[c.url] = "MZ not a program";
            for (BuildFile& file : files)
                if (file.path == "app.exe") {
                    file.size = 16;
                    file.sha256 = sha256_hex_of("MZ not a program");
                }
        } else {
            host.downloads[c.url] = c.body;
        }
        run_set_job(host, files);
        EXPECT_EQ(folder_of(host), old_set()) << c.what;
        EXPECT_NE(log_of(host).find(Text("result ") + c.word), Text::npos) << c.what;
        EXPECT_TRUE(host.messages.empty()) << c.what;
        EXPECT_EQ(host.running_count(kTarget), 1) << c.what << ": nothing ended";
        EXPECT_EQ(unsound(host), "") << c.what;
    }
}

// Each preflight refusal comes before anything is fetched or ended, names the file, and
// leaves the folder as it was.
TEST(SetSwap, APreflightRefusalNamesTheFileAndTouchesNothing) {
    const struct {
        const char* what;
        void (*arrange)(FakeHost&);
        const char* line;
        const char* word;
    } kCases[] = {
        {"a folder of the set is a link", [](FakeHost& h) { h.links.insert(kRun + "\\lib"); },
         "preflight a link or reparse point: C:\\app\\lib", "replace_failed"},
        {"a file of the set is a link", [](FakeHost& h) { h.links.insert(kRun + "\\a.dll"); },
         "preflight a link or reparse point: C:\\app\\a.dll", "replace_failed"},
        {"a file to remove is a link", [](FakeHost& h) { h.links.insert(kRun + "\\old.dll"); },
         "preflight a link or reparse point: C:\\app\\old.dll", "replace_failed"},
        {"a file of the set is read-only",
         [](FakeHost& h) { h.read_only.insert(kRun + "\\lib\\b.dll"); },
         "preflight read-only: C:\\app\\lib\\b.dll", "folder_not_writable"},
        {"a folder of the set takes no file",
         [](FakeHost& h) { h.unwritable.insert(kRun + "\\lib\\app.tolvan_probe"); },
         "preflight cannot create, rename or delete a file in C:\\app\\lib", "folder_not_writable"},
    };
    for (const auto& c : kCases) {
        FakeHost host = machine();
        c.arrange(host);
        run_set_job(host, build_files(new_set()));
        EXPECT_EQ(folder_of(host), old_set()) << c.what;
        const Text log = log_of(host);
        EXPECT_NE(log.find(c.line), Text::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find(Text("result ") + c.word), Text::npos) << c.what << "\n" << log;
        EXPECT_EQ(host.count_calls("http_read_file("), 0) << c.what;
        EXPECT_EQ(host.running_count(kTarget), 1) << c.what;
        EXPECT_EQ(host.messages.size(), 1u) << c.what << ": the replacement failure message";
        EXPECT_EQ(unsound(host), "") << c.what;
    }
}

TEST(SetSwap, ANewFolderThatCannotBeMadeEndsBeforeAnythingIsEnded) {
    FakeHost host = machine();
    host.uncreatable.insert(kRun + "\\data");
    run_set_job(host, build_files(new_set()));
    EXPECT_EQ(folder_of(host), old_set());
    EXPECT_NE(log_of(host).find("cannot make the folder C:\\app\\data"), Text::npos);
    EXPECT_NE(log_of(host).find("result folder_not_writable"), Text::npos);
    EXPECT_EQ(host.running_count(kTarget), 1);
    EXPECT_EQ(unsound(host), "");
}

// The target is renamed last: a failure there finds the libraries renamed already, and they
// go back from their kept copies.
TEST(SetSwap, ASwapThatFailsPartWayPutsBackWhatItRenamed) {
    FakeHost host = machine();
    host.move_fails.insert(kTarget + ".tolvan_new");
    run_set_job(host, build_files(new_set()));
    EXPECT_GT(host.count_calls("replace_file(C:\\app\\a.dll.tolvan_new"), 0);
    EXPECT_EQ(folder_of(host), old_set());
    const Text log = log_of(host);
    EXPECT_NE(log.find("swap cannot replace C:\\app\\app.exe"), Text::npos) << log;
    EXPECT_NE(log.find("swap the set is back as it was"), Text::npos) << log;
    EXPECT_NE(log.find("result replace_failed"), Text::npos) << log;
    EXPECT_EQ(host.count_calls("run_program("), 0);
    EXPECT_EQ(unsound(host), "");
}

// Only the bytes kept go back: a copy changed under the updater's hand stays where it is,
// and the journal lets the next run finish the set forward.
TEST(SetSwap, AKeptCopyChangedUnderTheUpdatersHandIsNeverPutBack) {
    FakeHost host = machine();
    host.move_fails.insert(kTarget + ".tolvan_new");
    host.on_call = [](FakeHost& h) {
        const Text swap = "replace_file(" + kTarget + ".tolvan_new";
        if (h.calls.back().compare(0, swap.size(), swap) == 0)
            h.files[kRun + "\\a.dll.tolvan_old"] = "tampered";
    };
    run_set_job(host, build_files(new_set()));
    EXPECT_EQ(host.files[kRun + "\\a.dll"], "a v2");
    EXPECT_NE(log_of(host).find("the set cannot be put back now"), Text::npos) << log_of(host);
    host.move_fails.clear();
    host.on_call = nullptr;
    add_job(host);
    run_set_job(host, {});
    EXPECT_EQ(folder_of(host).count("a.dll.tolvan_old"), 0u);
    host.files.erase(kRun + "\\a.dll.tolvan_old");
    EXPECT_EQ(folder_of(host), new_set());
    EXPECT_NE(log_of(host).find("completed, the new set is in place"), Text::npos) << log_of(host);
}

TEST(SetSwap, WithTheRollbackWaitTheWholeSetGoesBackWhenTheStartIsNotConfirmed) {
    for (const bool confirms : {true, false}) {
        FakeHost host = machine({{"wait_2_healthy", "1"}});
        host.started.confirm_after_ms = confirms ? 300 : -1;
        run_set_job(host, build_files(new_set()));
        EXPECT_EQ(folder_of(host), confirms ? new_set() : old_set()) << confirms;
        EXPECT_NE(log_of(host).find(confirms ? "result updated" : "result rolled_back"), Text::npos)
            << log_of(host);
        EXPECT_EQ(unsound(host), "") << confirms;
    }
}

TEST(SetSwap, AfterLaterTheSetGoesInOnceTheProgramHasClosedAndIsNotStarted) {
    FakeHost host = machine();
    host.answer = Answer::later;
    host.on_pause = [pauses = 0](FakeHost& h) mutable {
        if (++pauses == 2) h.processes[0].running = false;
    };
    run_set_job(host, build_files(new_set()));
    EXPECT_EQ(folder_of(host), new_set());
    EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 0);
    EXPECT_EQ(host.count_calls("run_program("), 0);
    EXPECT_EQ(unsound(host), "");
}

// A kill before any call of a whole run: the next run, whatever it finds, leaves exactly one
// of the sets and nothing of its own, and says what it did.
TEST(SetSwap, TheNextRunFinishesOrUndoesWhatAKillAtAnyMomentLeft) {
    for (const bool confirming : {false, true}) {
        std::vector<std::pair<Text, Text>> extra;
        if (confirming) extra.push_back({"wait_2_healthy", "1"});
        FakeHost clean = machine(extra);
        std::vector<std::map<Text, Bytes>> moments;
        clean.on_call = [&moments](FakeHost& h) {
            if (moments.empty() || moments.back() != h.files) moments.push_back(h.files);
        };
        run_set_job(clean, build_files(new_set()));
        ASSERT_EQ(folder_of(clean), new_set());
        int forward = 0, back = 0, before = 0;
        for (std::size_t n = 0; n < moments.size(); ++n) {
            FakeHost host = machine(extra);
            host.files = moments[n];
            add_job(host, extra);
            run_set_job(host, {});
            const Text what =
                "killed at moment " + std::to_string(n) + (confirming ? ", confirming" : "");
            EXPECT_EQ(unsound(host), "") << what;
            const Text log = log_of(host);
            if (log.find("completed, the new set is in place") != Text::npos) ++forward;
            if (log.find("undone, the old set is back") != Text::npos) ++back;
            if (log.find("before its set's swap: its files are removed") != Text::npos) ++before;
        }
        // Every new file is beside its place before the journal is written, so only a start
        // that was not confirmed undoes a swap after a kill.
        EXPECT_GT(forward, 0) << confirming;
        EXPECT_EQ(back > 0, confirming) << confirming;
        EXPECT_GT(before, 0) << confirming;
    }
}

}  // namespace
}  // namespace tsj

namespace tsj {
namespace {

// Every operation of a set's run failed at its Nth call, and from its Nth call on: the run
// leaves one whole set, or a record for the next run, which then leaves one whole set and
// nothing of its own; and no program is started over a mix.
TEST(SetFaultTable, EveryOperationFailingAtEveryCallLeavesOneWholeSet) {
    const struct {
        const char* what;
        std::vector<std::pair<Text, Text>> keys;
        int confirm_after_ms;
        Tree installed;
    } kVariants[] = {
        {"", {}, 0, new_set()},
        {", a build that confirms its start", {{"wait_2_healthy", "1"}}, 300, new_set()},
        {", a build that never confirms", {{"wait_2_healthy", "1"}}, -1, old_set()},
    };
    for (const auto& variant : kVariants) {
        const auto arranged = [&variant]() {
            FakeHost host = machine(variant.keys);
            host.started.confirm_after_ms = variant.confirm_after_ms;
            host.on_call = [](FakeHost& h) {
                if (h.calls.back().compare(0, 12, "run_program(") != 0) return;
                Tree tree = folder_of(h);
                for (auto file = tree.begin(); file != tree.end();)
                    file = file->first.find(".tolvan") == Text::npos ? std::next(file)
                                                                     : tree.erase(file);
                if (staging_fell_back(h) && tree.count("data\\c.dat")) tree.erase("old.dll");
                if (tree != old_set() && tree != new_set())
                    ADD_FAILURE() << "a program started over a mix\n" << log_of(h);
            };
            return host;
        };
        FakeHost clean = arranged();
        const RunContext context = context_of(clean);
        run_set_job(clean, build_files(new_set()));
        ASSERT_EQ(folder_of(clean), variant.installed) << variant.what;
        ASSERT_EQ(unsound(clean), "") << variant.what;
        int runs = 0;
        for (const FaultCase& c : fault_cases(clean.call_counts())) {
            FakeHost host = arranged();
            host.faults[c.operation] = c.fault;
            run_set_job(host, build_files(new_set()));
            const Text what = c.name() + variant.what;
            const bool recorded = host.has_file(swap_file_path(context, SwapFile::journal)) ||
                                  host.has_file(swap_file_path(context, SwapFile::list));
            if (!recorded) {
                EXPECT_EQ(unsound(host), "") << what;
            }
            EXPECT_EQ(host.exit_code, 0) << what;
            host.faults.clear();
            add_job(host, variant.keys);
            run_set_job(host, {});
            EXPECT_EQ(unsound(host), "") << what << ", then the next run";
            ++runs;
        }
        EXPECT_GT(runs, 100) << variant.what;
    }
}

}  // namespace
}  // namespace tsj

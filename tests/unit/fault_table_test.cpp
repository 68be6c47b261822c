// Every host operation of a whole run, failed on its Nth call and from its Nth call on, for
// every N the run reaches: whatever fails, the user keeps a whole old or a whole new program,
// nothing of the updater's own is left behind, nothing outside its two folders is touched,
// and the run ends with exit code 0.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/program.h"
#include "job/file_remover.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_table.h"
#include "tests/support/feed_fixture.h"

namespace tsj {
namespace {

const Text kRunDir = "C:\\app";
const Text kTarget = "C:\\app\\app.exe";
const Text kOld = "C:\\app\\app.tolvan_old";
const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kStagingFolder = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kUrl = "http://127.0.0.1/app.exe";
const Text kFeedUrl = "http://127.0.0.1/app.feed";
const Text kElsewhere = "C:\\Users\\u\\Documents\\notes.txt";

const Bytes& new_build() {
    static const Bytes build = fake_pe_image("v2, the whole of it");
    return build;
}

// One machine as the run meets it: the old program running, the new build on the server.
FakeHost machine(Variant variant) {
    FakeHost host;
    host.started.runs = waits_for_start(variant);
    host.started.confirm_after_ms = variant == Variant::kConfirming ? 300 : -1;
    host.started.exit_after_ms = variant == Variant::kExitingAtOnce ? 100 : -1;
    host.started.exit_code = 3;
    const bool feed = variant == Variant::kFeed;
    host.add_file(kJob, job_file_text(job_keys(variant, feed ? kFeedUrl : kUrl, "app",
                                               host.sha256_hex(new_build()))));
    if (feed) {
        FeedFixture offer;
        offer.url = kUrl;
        offer.build = new_build();
        offer.show = "App 2.0";
        offer.published = host.clock_seconds - 3600;
        offer.expires = host.clock_seconds + 86400;
        host.build_key = true;
        host.downloads[kFeedUrl] = fake_signed_feed(host, offer);
    }
    host.add_file(kTarget, "old build");
    host.add_file(kElsewhere, "the user's own file");
    host.processes.push_back({kTarget, "", true, true});
    host.processes.push_back({"C:\\other\\app.exe", "", true, true});
    host.downloads[kUrl] = new_build();
    host.calls.clear();
    return host;
}

// What the run leaves, checked once its late deletes have run too. user_quit: the target
// stopped running because its user quit it, not because the run ended it.
void expect_sound(FakeHost& host, const Text& what, bool user_quit = false) {
    host.run_late_deletes();
    RunOutcome outcome;
    outcome.exit_code = host.exit_code;
    // A relative path resolves against the current directory, which is the run directory
    // (the staging folder's fallback when no application-data folder is known).
    for (const auto& file : host.files) {
        const bool relative = file.first.size() < 2 || file.first[1] != ':';
        outcome.files[relative ? kRunDir + "\\" + file.first : file.first] = file.second;
    }
    outcome.target_runs = user_quit || host.running_count(kTarget) > 0;
    outcome.other_program_runs = host.running_count("C:\\other\\app.exe") == 1;
    outcome.swap_tried = host.count_calls("replace_file(") > 0;
    outcome.unchanged_check_failed = host.faults.count("held_file_unchanged") != 0;
    outcome.new_build_fails = host.started.exit_after_ms >= 0;
    outcome.log = host.files[kStagingFolder + "\\app.log"];
    const RunLayout layout{kRunDir,    kStagingFolder, kTarget,     kOld,
                           kElsewhere, "old build",    new_build(), "the user's own file"};
    EXPECT_EQ(unsound(layout, outcome), "") << what;
}

bool is_part(const Text& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
}
bool has_part(const FakeHost& host) {
    return std::any_of(host.files.begin(), host.files.end(),
                       [](const auto& file) { return is_part(file.first); });
}

FakeHost run(FakeHost host) {
    program_main(host);
    return host;
}

TEST(FaultTable, EveryOperationFailingAtEveryCallLeavesAWholeProgram) {
    for (const Variant variant : kVariants) {
        const Text name = variant_name(variant);
        FakeHost clean = run(machine(variant));
        expect_sound(clean, "no fault" + name);
        const Bytes expected =
            variant == Variant::kExitingAtOnce ? Bytes("old build") : new_build();
        ASSERT_EQ(clean.files[kTarget], expected)
            << "the run without faults updates, or rolls back" << name;
        if (variant == Variant::kFeed) {
            EXPECT_TRUE(std::any_of(clean.files.begin(), clean.files.end(), [](const auto& f) {
                return f.first.size() > 5 && f.first.compare(f.first.size() - 5, 5, ".feed") == 0;
            })) << "the feed was read and its record kept";
        }
        int runs = 0;
        for (const FaultCase& c : fault_cases(clean.call_counts())) {
            FakeHost host = machine(variant);
            host.faults[c.operation] = c.fault;
            host = run(host);
            expect_sound(host, c.name() + name);
            ++runs;
        }
        EXPECT_GT(runs, 100);
    }
}

// A part kept by a run whose download broke: the next run takes it up for the rest. A failure
// anywhere in that run leaves as whole a program as anywhere else, and the part never
// outlasts the build it was for.
TEST(FaultTable, EveryOperationFailingInARunThatTakesUpAKeptPartLeavesAWholeProgram) {
    const auto with_part = [](Variant variant) {
        FakeHost broken = machine(variant);
        broken.validators[kUrl] = "\"v1\"";
        broken.breaks_at[kUrl] = new_build().size() / 2;
        broken = run(broken);
        FakeHost host = machine(variant);
        host.validators[kUrl] = "\"v1\"";
        for (const auto& file : broken.files)
            if (is_part(file.first)) host.files.insert(file);
        return host;
    };
    for (const Variant variant : {Variant::kPinned, Variant::kFeed}) {
        const Text name = ", a kept part" + Text(variant_name(variant));
        FakeHost clean = with_part(variant);
        ASSERT_EQ(clean.files.size(), machine(variant).files.size() + 1)
            << "a part was kept" << name;
        clean = run(clean);
        expect_sound(clean, "no fault" + name);
        ASSERT_EQ(clean.files[kTarget], new_build()) << name;
        EXPECT_FALSE(has_part(clean)) << name;
        const std::size_t feed = variant == Variant::kFeed ? clean.downloads[kFeedUrl].size() : 0;
        ASSERT_EQ(clean.bytes_served, feed + new_build().size() - new_build().size() / 2)
            << "the rest alone was fetched" << name;
        int runs = 0;
        for (const FaultCase& c : fault_cases(clean.call_counts())) {
            FakeHost host = with_part(variant);
            host.faults[c.operation] = c.fault;
            host = run(host);
            expect_sound(host, c.name() + name);
            // A run that finds no application-data folder stages elsewhere, and never sees
            // the part.
            if (host.files[kTarget] == new_build() && c.operation != "special_folder") {
                EXPECT_FALSE(has_part(host)) << c.name() << name;
            }
            ++runs;
        }
        EXPECT_GT(runs, 100);
    }
}

// Later, and the wait after it: the user quits the program while the updater waits, as they
// chose. A failure anywhere in the wait or the swap after it leaves as whole a program as
// one anywhere else.
TEST(FaultTable, EveryOperationFailingAroundTheWaitAfterLaterLeavesAWholeProgram) {
    const auto later = [](FakeHost host) {
        host.answer = Answer::later;
        host.on_pause = [pauses = 0](FakeHost& h) mutable {
            if (++pauses == 3) h.processes[0].running = false;
        };
        return host;
    };
    for (const Variant variant : {Variant::kPlain, Variant::kPinned}) {
        const Text name = ", later" + Text(variant_name(variant));
        FakeHost clean = run(later(machine(variant)));
        expect_sound(clean, "no fault" + name, true);
        ASSERT_EQ(clean.files[kTarget], new_build()) << "installed once the program closed";
        ASSERT_EQ(clean.count_calls("terminate_process(" + kTarget + ")"), 0)
            << "and nothing was ended";
        int runs = 0;
        for (const FaultCase& c : fault_cases(clean.call_counts())) {
            FakeHost host = later(machine(variant));
            host.faults[c.operation] = c.fault;
            host = run(host);
            expect_sound(host, c.name() + name, true);
            EXPECT_EQ(host.count_calls("terminate_process(" + kTarget + ")"), 0)
                << c.name() << name;
            ++runs;
        }
        EXPECT_GT(runs, 100);
    }
}

// The command interpreter's late delete can come at any later moment; it is never handed the
// target, so no moment of it can cost the program.
TEST(FaultTable, LateDeletesAtEveryLaterCallNeverReachTheTarget) {
    FakeHost probe = machine(Variant::kPlain);
    probe.faults["delete_file"] = FakeHost::Fault{1, true};
    probe = run(probe);
    const int total = int(probe.calls.size());
    for (int at = 1; at <= total; at += std::max(1, total / 200)) {
        FakeHost host = machine(Variant::kPlain);
        host.faults["delete_file"] = FakeHost::Fault{1, true};
        host.late_delete_at_call = at;
        host = run(host);
        expect_sound(host, "late delete at call " + std::to_string(at));
        EXPECT_EQ(host.count_calls("start_delete_process(" + kTarget + ")"), 0);
    }
}

}  // namespace
}  // namespace tsj

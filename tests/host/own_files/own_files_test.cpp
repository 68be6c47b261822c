// Links planted by another program over each file of the updater's own, on the real host: a
// link to a file of the user's, a link to a missing path, a second name for the user's file.
// Whatever an operation answers, the user's file keeps its bytes, nothing appears where the
// missing path leads, and a write that reports success left its bytes in a file of its own.
#include <gtest/gtest.h>

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "tests/host/fault_table/machine.h"
#include "tests/host/own_files/links.h"
#include "tests/support/platform_host.h"

namespace tsj::test {
namespace {

const Bytes kUsers = "the user's own file";
const Bytes kData = "bytes of the updater's own";

// Each file of the updater's own, named as a run names it, with the operation that writes
// it: true when the operation said it wrote data there.
struct OwnFile {
    const char* what;
    const char* name;
    std::function<bool(PlatformHost&, const Text& folder, const Text& path)> write;
    bool file = true;  // the platform keeps it as a file (Windows' lock is a mutex)
};

const OwnFile kOwnFiles[] = {
    {"the feed record", "app-0123abcd.feed",
     [](PlatformHost& h, const Text&, const Text& p) { return h.write_data_file(p, kData); }},
    {"the old build kept beside the target", "app.tolvan_old",
     [](PlatformHost& h, const Text&, const Text& p) { return h.write_file_durably(p, kData); }},
    {"the run log", "app.log",
     [](PlatformHost& h, const Text&, const Text& p) {
         h.append_log(p, kData, 64 * 1024);
         return !missing(p) && whole_file(p).find(kData) != Bytes::npos;
     }},
    {"the staged download", "app-0123abcd.tolvan",
     [](PlatformHost& h, const Text&, const Text& p) {
         const bool written = h.write_held_file(p, kData, 0, false);
         h.release_held_file();
         return written;
     }},
    {"the new build beside the target", "app.tolvan_new",
     [](PlatformHost& h, const Text&, const Text& p) {
         const bool written = h.write_held_file(p, kData, kAttributeHidden, true);
         h.release_held_file();
         return written && h.set_file_attributes(p, 0);
     }},
    {"the start marker", "app-0123abcd.wait",
     [](PlatformHost& h, const Text&, const Text& p) { return h.write_file(p, kData); }},
    {"the folder probe", "app.tolvan_probe",
     [](PlatformHost& h, const Text&, const Text& p) { return h.write_file(p, kData); }},
    {"the probe's second name", "app.tolvan_probe2",
     [](PlatformHost& h, const Text& folder, const Text& p) {
         const Text probe = folder + kSeparator + "app.tolvan_probe";
         return h.write_file(probe, kData) && h.rename_file(probe, p);
     }},
    // The next run's leftover pass deletes what a killed run may have left, unwritten.
    {"a leftover of a killed run", "app.tolvan_new",
     [](PlatformHost&, const Text&, const Text&) { return false; }},
    {"the update lock", "app-0123abcd.lock",
     [](PlatformHost& h, const Text& folder, const Text&) {
         h.take_update_lock(folder + kSeparator, "app-0123abcd");
         return false;
     },
#ifdef _WIN32
     false
#else
     true
#endif
    },
};

struct Plant {
    const char* what;
    std::function<bool(const Text& at, const Text& users, const Text& nowhere)> plant;
};

bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleA("ntdll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

const Plant kPlants[] = {
    {"a symbolic link to the user's file",
     [](const Text& at, const Text& users, const Text&) { return plant_symbolic_link(at, users); }},
    {"a symbolic link to a missing path",
     [](const Text& at, const Text&, const Text& nowhere) {
         return plant_symbolic_link(at, nowhere);
     }},
    {"a hard link to the user's file",
     [](const Text& at, const Text& users, const Text&) { return plant_hard_link(at, users); }},
};

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_folder();
        ASSERT_FALSE(root_.empty());
        folder_ = root_ + kSeparator + "updater";
        elsewhere_ = root_ + kSeparator + "documents";
        ASSERT_TRUE(make_folder(folder_) && make_folder(elsewhere_));
    }
    void TearDown() override { remove_tree(root_); }

    Text root_, folder_, elsewhere_;
};

TEST_F(OwnFiles, NoWriteOrDeleteOfTheUpdatersOwnFilesReachesWhereAPlantedLinkLeads) {
    int planted = 0;
    for (const OwnFile& own : kOwnFiles) {
        if (!own.file) continue;
        for (const Plant& plant : kPlants) {
            // A folder for each case: a link to a missing path that Wine cannot see is never
            // deleted, by the run or the test.
            const Text folder = folder_ + kSeparator + std::to_string(planted);
            const Text users = elsewhere_ + kSeparator + "notes.txt",
                       nowhere = elsewhere_ + kSeparator + "made-by-the-updater.txt",
                       path = folder + kSeparator + own.name;
            const Text what = Text(own.what) + " over " + plant.what;
            ASSERT_TRUE(make_folder(folder)) << what;
            ASSERT_TRUE(put_file(users, kUsers)) << what;
            ASSERT_TRUE(plant.plant(path, users, nowhere)) << what;
            ++planted;
            {
                PlatformHost host;
                const bool written = own.write(host, folder, path);
                EXPECT_EQ(whole_file(users), kUsers) << what;
                EXPECT_TRUE(missing(nowhere)) << what;
                // The log's write tells by the line it left. Under Wine, where a Unix link
                // cannot be told from a file, the log takes over the last lines of what it
                // found as its past; it never writes there.
                if (written && Text(own.name) != "app.log") {
                    EXPECT_EQ(whole_file(path), kData) << what << ": reported written";
                }
                // The leftover pass and every clean-up delete it in the end.
                host.delete_file(path);
                EXPECT_EQ(whole_file(users), kUsers) << what << ", then deleted";
                EXPECT_TRUE(missing(nowhere)) << what << ", then deleted";
            }
            remove_file(path);
            remove_file(folder + kSeparator + "app.tolvan_probe");
            // Nothing else of the run's stays in the folder: no file written beside.
            for (const auto& left : files_under(folder))
                ADD_FAILURE() << what << ": left " << left.first;
            for (const auto& left : files_under(elsewhere_))
                if (left.first != users) ADD_FAILURE() << what << ": made " << left.first;
            remove_file(users);
        }
    }
    EXPECT_GT(planted, 0);
}

// The set's preflight refuses a path that leaves the folder through a link: the attribute
// must mark the link itself, to a file, a folder or nothing, and never what it leads to.
TEST_F(OwnFiles, AttributesMarkALinkItselfAndNothingElse) {
    PlatformHost host;
    const Text file = elsewhere_ + kSeparator + "notes.txt",
               folder = elsewhere_ + kSeparator + "lib";
    ASSERT_TRUE(put_file(file, kUsers) && make_folder(folder));
    const struct {
        const char* what;
        Text leads_to;
        bool told = true;
    } kLinks[] = {// Wine shows a Unix link to a file as that file (win32/host_win32.h).
                  {"a link to a file", file, !under_wine()},
                  {"a link to a folder", folder},
                  {"a link to a missing path", elsewhere_ + kSeparator + "nothing"}};
    for (const Text& plain : {file, folder}) {
        const unsigned attributes = host.file_attributes(plain);
        ASSERT_NE(attributes, kNoAttributes) << plain;
        EXPECT_EQ(attributes & kAttributeReparsePoint, 0u) << plain;
    }
    int n = 0;
    for (const auto& link : kLinks) {
        const Text at = folder_ + kSeparator + "link" + std::to_string(n++);
        ASSERT_TRUE(plant_symbolic_link(at, link.leads_to)) << link.what;
        if (link.told) {
            EXPECT_EQ(host.file_attributes(at) & kAttributeReparsePoint, kAttributeReparsePoint)
                << link.what;
        }
        host.delete_file(at);
    }
    EXPECT_EQ(whole_file(file), kUsers);
}

// The writes that replace a link must still write a file of one name in the link's place,
// which the updater then reads back as its own.
TEST_F(OwnFiles, AFileOfItsOwnIsWrittenAndReplacedWhole) {
    PlatformHost host;
    const Text record = folder_ + kSeparator + "app-0123abcd.feed";
    ASSERT_TRUE(host.write_data_file(record, "first"));
    ASSERT_TRUE(host.write_data_file(record, kData));
    EXPECT_EQ(whole_file(record), kData);
    ASSERT_TRUE(host.write_file(record, "again"));
    EXPECT_EQ(whole_file(record), "again");
    const Text staged = folder_ + kSeparator + "app-0123abcd.tolvan";
    for (const bool durable : {false, true}) {
        ASSERT_TRUE(host.write_held_file(staged, kData, kAttributeHidden, durable)) << durable;
        EXPECT_TRUE(host.held_file_unchanged()) << durable;
        EXPECT_FALSE(host.held_file_sha256().empty()) << durable;
        host.release_held_file();
        EXPECT_EQ(whole_file(staged), kData) << durable;
        ASSERT_TRUE(host.set_file_attributes(staged, 0));
    }
    const std::map<Text, Bytes> left = files_under(folder_);
    EXPECT_EQ(left.size(), 2u) << "nothing written beside stays";
}

// The record's replacement is whole or nothing: when its last step cannot be made, the record
// before stays byte for byte and nothing written beside is left. Natively it is a data file.
TEST_F(OwnFiles, ARecordWhoseReplacementFailsStaysAsItWas) {
    PlatformHost host;
    const Text record = folder_ + kSeparator + "app-0123abcd.feed";
    ASSERT_TRUE(host.write_data_file(record, "the record before"));
#ifdef _WIN32
    // Another program holds the record open without letting it be replaced.
    HANDLE held = CreateFileA(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(host.write_data_file(record, kData));
    CloseHandle(held);
#else
    struct stat st;
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, mode_t(0644 & ~mask)) << "a data file, not a program";
    // The name beside it is taken by a folder: the new record cannot be written.
    ASSERT_TRUE(make_folder(record + ".new"));
    EXPECT_FALSE(host.write_data_file(record, kData));
    remove_tree(record + ".new");
#endif
    EXPECT_EQ(whole_file(record), "the record before");
    const std::map<Text, Bytes> left = files_under(folder_);
    EXPECT_EQ(left.size(), 1u) << "nothing written beside stays";
}

#ifdef _WIN32
// Each fresh file beside a path has a name of its own, so the one that a kill left behind in a
// write or a delete is never taken over by the next: the next write or delete of that path
// takes it away, and nothing of a name that only looks alike.
TEST_F(OwnFiles, WhatAKilledWriteLeftBesideItsPathGoesWithTheNextWriteOrDelete) {
    PlatformHost host;
    const Text own = folder_ + kSeparator + "app.tolvan_old";
    const Text cut[] = {own + ".tsjabcdefgh", own + ".tsjponmlkji"};
    const Text alike[] = {own + ".tsj", own + ".tsjabcdefg", own + ".tsjabcdefgz",
                          own + ".tsjabcdefghi", folder_ + kSeparator + "app.tsjabcdefgh"};
    const std::function<bool()> steps[] = {
        [&] { return host.write_file_durably(own, kData); },
        [&] { return host.write_data_file(own, kData); }, [&] { return host.delete_file(own); },
        [&] { return !host.delete_file(own); },  // with nothing left at the path itself
    };
    for (const Text& path : alike) ASSERT_TRUE(put_file(path, kUsers)) << path;
    int step = 0;
    for (const auto& run : steps) {
        for (const Text& path : cut) ASSERT_TRUE(put_file(path, "cut short")) << path;
        EXPECT_TRUE(run()) << "step " << step;
        for (const Text& path : cut) EXPECT_TRUE(missing(path)) << "step " << step << ": " << path;
        for (const Text& path : alike)
            EXPECT_EQ(whole_file(path), kUsers) << "step " << step << ": " << path;
        ++step;
    }
}
#endif

}  // namespace
}  // namespace tsj::test

// The job header as an application calls it: the jobs it refuses (by the updater's own rules
// as well), the last result it reads from hand-written logs, the program's own folder and
// writing the updater out.
#include "tools/tolvan_sj_job.h"

#include "host/web_address.h"
#include "job/job_rules.h"
#include "tests/support/version_cases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as it is on Windows, so files can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A source path as this build's programs name it: under Wine the Linux root is drive Z:.
std::string native_path(std::string path) {
#ifdef _WIN32
    // Both steps together turn "/opt/other" into "Z:\opt\other".
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path[0] == '\\') path = "Z:" + path;
#endif
    return path;
}

long process_id() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// A fresh, empty temporary folder that goes with everything in it when the object ends. The
// process id and a counter keep paths apart. Do not copy one: both copies would name one folder,
// and the first to end would remove it.
struct Folder {
    fs::path path;
    Folder() {
        static int count = 0;
        path = fs::temp_directory_path() /
               ("tsj-header-" + std::to_string(process_id()) + "-" + std::to_string(++count));
        // An earlier process with the same id may have been killed and left its folder here.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        // The overload with an error code reports a file error instead of throwing; a throw from a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Turns "\x" and two hex digits into that byte and keeps all else: "a\x7Cb" becomes "a|b". An
// escape cut off by the end of the field stays as text; one with letters such as "zz" makes
// std::stoi throw.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 2, "\\x") == 0 && i + 4 <= field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The rows of a shared table of cases: each line that is neither empty nor a comment, split
// at '|' with \xNN read as the byte NN, and the line itself last.
std::vector<std::vector<std::string>> table_rows(const char* file, std::size_t columns) {
    std::ifstream table(native_path(file));
    EXPECT_TRUE(table) << file;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '|');) fields.push_back(unescaped(field));
        fields.resize(columns);
        fields.push_back(line);
        rows.push_back(fields);
    }
    return rows;
}

tsj_job_result result_named(const std::string& name) {
    static const struct {
        const char* name;
        tsj_job_result result;
    } known[] = {{"OK", TSJ_JOB_OK},
                 {"NAME_HAS_EXE", TSJ_JOB_NAME_HAS_EXE},
                 {"BAD_NAME", TSJ_JOB_BAD_NAME},
                 {"BAD_URL", TSJ_JOB_BAD_URL},
                 {"BAD_FAIL_PAGE", TSJ_JOB_BAD_FAIL_PAGE},
                 {"BAD_SHA256", TSJ_JOB_BAD_SHA256}};
    for (const auto& k : known)
        if (name == k.name) return k.result;
    ADD_FAILURE() << "unknown result " << name;
    return TSJ_JOB_OK;
}

TEST(JobHeader, RefusesWhatTheUpdaterWouldRefuseOrMisreadAndWritesNothing) {
    const auto rows = table_rows(TSJ_REFUSED_JOBS, 5);
    for (const std::vector<std::string>& fields : rows) {
        SCOPED_TRACE(fields[5]);
        Folder folder;
        tsj_job job;
        tsj_job_init(&job);
        job.download_url = fields[1].c_str();
        job.target_name = fields[2].c_str();
        job.fail_page = fields[3].empty() ? nullptr : fields[3].c_str();
        job.sha256 = fields[4].empty() ? nullptr : fields[4].c_str();
        const tsj_job_result expected = result_named(fields[0]);
        EXPECT_EQ(tsj_job_write(folder.path.string().c_str(), &job), expected);
        EXPECT_EQ(fs::exists(folder.path / TSJ_JOB_FILE_NAME), expected == TSJ_JOB_OK);
        // The updater's rules, the very functions it runs, give each field the same verdict.
        // A name ending in ".exe" is plain to the updater, which would replace "<name>.exe.exe":
        // the header refuses it as a name the updater would misread, not refuse.
        EXPECT_EQ(tsj::is_plain_file_name(fields[2]), expected != TSJ_JOB_BAD_NAME) << "name";
        EXPECT_EQ(tsj::is_web_address(fields[1]), expected != TSJ_JOB_BAD_URL) << "download URL";
        if (!fields[3].empty()) {
            EXPECT_EQ(tsj::is_web_address(fields[3]), expected != TSJ_JOB_BAD_FAIL_PAGE)
                << "fail page";
        }
    }
    EXPECT_GT(rows.size(), 40u);
}

// The path rule of a build of several files is the updater's, case for case: the header's
// function, which the publishing tool runs, and the updater's, which the feed's reader runs.
TEST(JobHeader, BuildPathRuleIsTheUpdatersCaseForCase) {
    const auto rows = table_rows(TSJ_BUILD_PATHS, 2);
    for (const std::vector<std::string>& row : rows) {
        const std::string& path = row[1];
        const bool ok = row[0] == "OK";
        EXPECT_EQ(tsj_job_path_is_plain(path.data(), path.size(), "tolvan_old"), ok ? 1 : 0)
            << row[2];
        EXPECT_EQ(tsj::is_build_path(path), ok) << row[2];
    }
    EXPECT_GT(rows.size(), 60u);
    // A NUL byte counts as a byte, not as the path's end.
    EXPECT_FALSE(tsj::is_build_path(std::string("a\0b", 3)));
    // The kept old build's ending is the build's setting: refused in any case after a dot.
    const struct {
        const char *path, *suffix;
        int ok;
    } suffixes[] = {{"app.exe.ACME_OLD", "acme_old", 0},   {"lib.acme_old/x", "acme_old", 0},
                    {"app.exe.acme_old", "tolvan_old", 1}, {"acme_old", "acme_old", 1},
                    {"app.acme_ol", "acme_old", 1},        {"app.exe.acme_old", nullptr, 1}};
    for (const auto& c : suffixes)
        EXPECT_EQ(tsj_job_path_is_plain(c.path, strlen(c.path), c.suffix), c.ok) << c.path;
}

// Two files of one build clash when Windows would take them for one, or for a file and its
// folder; the updater and the tool refuse such a set alike.
TEST(JobHeader, BuildPathsClashWhenOneFileOrAFolderOfTheOther) {
    const struct {
        const char *a, *b;
        bool clash;
    } cases[] = {{"a.dll", "a.dll", true},   {"A.DLL", "a.dll", true},
                 {"lib", "lib/x.dll", true}, {"LIB/x.dll", "lib", true},
                 {"a/b", "A/B/c/d", true},   {"lib.dll", "lib/x.dll", false},
                 {"lib", "libs/x", false},   {"a/b.dll", "a/c.dll", false},
                 {"a.dll", "a.dl", false},   {"x/a", "a", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tsj::build_paths_clash(c.a, c.b), c.clash) << c.a << " " << c.b;
        EXPECT_EQ(tsj::build_paths_clash(c.b, c.a), c.clash) << c.b << " " << c.a;
        EXPECT_EQ(tsj_job_paths_clash(c.a, strlen(c.a), c.b, strlen(c.b)), c.clash ? 1 : 0);
    }
}

TEST(JobHeader, FeedJobNamesTheFeedAndTheRunningVersionInPlaceOfTheBuild) {
    Folder folder;
    tsj_job job;
    tsj_job_init(&job);
    job.feed_url = "https://example.com/app.feed";
    job.current_version = "2.0.3";
    job.target_name = "app";
    ASSERT_EQ(tsj_job_write(folder.path.string().c_str(), &job), TSJ_JOB_OK);
    // Names and values are stored as upper-case hex, two digits a byte, so "app" shows as 617070.
    // Comparing the whole file also fixes the order of the lines, their CR LF ends and the two
    // keys written with nothing after '='.
    EXPECT_EQ(
        read_all(folder.path / TSJ_JOB_FILE_NAME),
        "[67656E6572616C]\r\n"
        "666565645F325F636865636B=68747470733A2F2F6578616D706C652E636F6D2F6170702E66656564\r\n"
        "76657273696F6E5F325F636F6D70617265=322E302E33\r\n"
        "6E616D655F325F77726974655F6E6F657874=617070\r\n"
        "6E616D655F325F73686F77=\r\n"
        "706167655F325F6F70656E5F7768656E5F6661696C=\r\n");

    // The rows reuse job, whose target name is still "app", so the result depends on the three
    // fields set here. Empty text counts as not given: version "" ends like a null one, and feed
    // "" without a download URL gives MISSING_URL.
    const struct {
        const char *url, *feed, *version;
        tsj_job_result result;
    } refused[] = {
        {"http://h/app.exe", "http://h/app.feed", "2.0", TSJ_JOB_URL_AND_FEED},
        {nullptr, "ftp://h/app.feed", "2.0", TSJ_JOB_BAD_FEED_URL},
        {nullptr, "http://h/app.feed", nullptr, TSJ_JOB_MISSING_VERSION},
        {nullptr, "http://h/app.feed", "", TSJ_JOB_MISSING_VERSION},
        {nullptr, "", "2.0", TSJ_JOB_MISSING_URL},
    };
    for (const auto& r : refused) {
        Folder empty;
        job.download_url = r.url;
        job.feed_url = r.feed;
        job.current_version = r.version;
        EXPECT_EQ(tsj_job_write(empty.path.string().c_str(), &job), r.result)
            << (r.feed ? r.feed : "");
        EXPECT_FALSE(fs::exists(empty.path / TSJ_JOB_FILE_NAME));
    }
    // The version rule is the updater's, case for case.
    job.download_url = nullptr;
    job.feed_url = "http://h/app.feed";
    for (const tsj_test::VersionCase& c : tsj_test::kVersionCases) {
        Folder one;
        // For "" tsj_job_write answers MISSING_VERSION, where the table's false would ask for
        // BAD_VERSION.
        if (c.text[0] == '\0') continue;  // the missing version, above
        job.current_version = c.text;
        EXPECT_EQ(tsj_job_is_version(c.text), c.valid ? 1 : 0) << c.text;
        EXPECT_EQ(tsj_job_write(one.path.string().c_str(), &job),
                  c.valid ? TSJ_JOB_OK : TSJ_JOB_BAD_VERSION)
            << c.text;
    }
}

// The flag keys, as the updater reads them: present only when asked for, and then exactly "1".
TEST(JobHeader, FlagKeysAreWrittenOnlyWhenAsked) {
    struct Flag {
        int tsj_job::*member;
        const char* line;  // the key's hex coding, "=31": "1"
    };
    const Flag flags[] = {{&tsj_job::quiet, "6D6F64655F325F7175696574=31\r\n"},
                          {&tsj_job::show_progress, "73686F775F325F70726F6772657373=31\r\n"}};
    for (const Flag& flag : flags) {
        for (const int asked : {0, 1}) {
            Folder folder;
            tsj_job job;
            tsj_job_init(&job);
            job.download_url = "http://h/app.exe";
            job.target_name = "app";
            job.*flag.member = asked;
            ASSERT_EQ(tsj_job_write(folder.path.string().c_str(), &job), TSJ_JOB_OK);
            const std::string text = read_all(folder.path / TSJ_JOB_FILE_NAME);
            EXPECT_EQ(text.find(flag.line) != std::string::npos, asked == 1) << text;
            for (const Flag& other : flags) {
                if (&other == &flag) continue;
                EXPECT_EQ(text.find(other.line), std::string::npos) << text;
            }
        }
    }
}

// --- the last result, from logs written by hand into the user's staging folder ------------

class LastResult : public ::testing::Test {
protected:
    // Finds the staging folder and picks the log name. The variable must be set before the folder
    // is asked for, or outside Windows the tests would write into the user's own data folder.
    void SetUp() override {
#ifndef _WIN32
        // The updater's own choice of folder follows XDG_DATA_HOME; so does the header's.
        const char* old = getenv("XDG_DATA_HOME");
        // Unset and set to nothing are kept apart so that TearDown can restore either. The text is
        // copied because setenv may invalidate what getenv returned.
        had_data_home_ = old != nullptr;
        if (had_data_home_) old_data_home_ = old;
        setenv("XDG_DATA_HOME", data_home_.path.string().c_str(), 1);
#endif
        char* folder = tsj_job_staging_folder();
        ASSERT_NE(folder, nullptr);
        staging_ = folder;
        free(folder);
        fs::create_directories(staging_);
        // A name of this test's own: under Wine the staging folder is the prefix's, shared
        // with whatever else runs there.
        name_ = "tsjlog" + std::to_string(process_id());
    }
    // Deletes this test's log but not the staging folder, which others may share on Windows.
    // data_home_ removes itself later, when the fixture is destroyed.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(log_path(), ignored);
#ifndef _WIN32
        if (had_data_home_)
            setenv("XDG_DATA_HOME", old_data_home_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
#endif
    }
    fs::path log_path() const { return fs::path(staging_) / (name_ + ".log"); }

    Folder data_home_;
    bool had_data_home_ = false;
    std::string old_data_home_, staging_, name_;
};

// The word comes from the last complete result line, provided no start line follows it. In "a last
// run still going" the result of 1 March is followed by the start of 2 March, so the answer is
// NO_RESULT and not "updated". A line needs its whole date and its line end to count.
TEST_F(LastResult, IsTheWordOfTheLastRunWhateverItsLineEnds) {
    const std::string one_run =
        "2025-03-01 10:00:00 start job tolvan_sj.ini\n"
        "2025-03-01 10:00:01 fetch http 200, 4096 of 4096 bytes\n"
        "2025-03-01 10:00:09 result updated\n";
    const struct {
        const char* what;
        std::string log;
        tsj_job_result result;
        const char* word;
    } cases[] = {
        {"one run, LF", one_run, TSJ_JOB_OK, "updated"},
        {"several runs, CR LF, the last one failed",
         "2025-03-01 10:00:00 start job\r\n2025-03-01 10:00:09 result updated\r\n"
         "2025-03-02 11:00:00 start job\r\n2025-03-02 11:00:02 sha256 mismatch\r\n"
         "2025-03-02 11:00:02 result hash_mismatch\r\n",
         TSJ_JOB_OK, "hash_mismatch"},
        {"details that hold the word result are no result line",
         "2025-03-01 10:00:00 start job\n2025-03-01 10:00:01 fetch body says result updated\n"
         "2025-03-01 10:00:01 result download_failed\n",
         TSJ_JOB_OK, "download_failed"},
        {"a first line cut by the 64 KiB bound is no step", "01 10:00:09 result updated\n",
         TSJ_JOB_NO_RESULT, ""},
        {"a run whose start was cut away still has its result",
         "e from 1024 of 2048 bytes\n2025-03-01 10:00:01 fetch cut short\n"
         "2025-03-01 10:00:01 result download_failed\n",
         TSJ_JOB_OK, "download_failed"},
        {"a last run still going is not the one before it",
         one_run + "2025-03-02 11:00:00 start job\n2025-03-02 11:00:01 fetch http 200\n",
         TSJ_JOB_NO_RESULT, ""},
        {"a result line still being written does not count",
         one_run + "2025-03-02 11:00:00 start job\n2025-03-02 11:00:09 result upd",
         TSJ_JOB_NO_RESULT, ""},
        {"an empty log", "", TSJ_JOB_NO_RESULT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(log_path(), c.log);
        // The old text shows that the call empties the buffer even when it has no result to give.
        char word[32] = "junk";
        EXPECT_EQ(tsj_job_last_result(name_.c_str(), word, sizeof word), c.result);
        EXPECT_STREQ(word, c.word);
    }
}

// Two applications of one name, in two folders, share the log; their runs may even overlap.
TEST_F(LastResult, EachFolderGetsItsOwnRunOfASharedName) {
    Folder one, two;
    char tag_one[9], tag_two[9];
    ASSERT_EQ(tsj_job_folder_tag(one.path.string().c_str(), name_.c_str(), tag_one), TSJ_JOB_OK);
    ASSERT_EQ(tsj_job_folder_tag(two.path.string().c_str(), name_.c_str(), tag_two), TSJ_JOB_OK);
    ASSERT_STRNE(tag_one, tag_two);
    const std::string a = std::string(" [") + tag_one + "]", b = std::string(" [") + tag_two + "]";
    // By tag, folder two starts at :01 and ends at :03, so it has a result although the log's last
    // line is folder one's. Folder one ends at :02 but starts again at :04, so it has none. "check
    // hash_mismatch" is a step, not a result.
    write_all(log_path(), "2025-03-01 10:00:00 start tolvan_sj in one" + a +
                              "\n"
                              "2025-03-01 10:00:01 start tolvan_sj in two" +
                              b +
                              "\n"
                              "2025-03-01 10:00:02 result updated" +
                              a +
                              "\n"
                              "2025-03-01 10:00:03 check hash_mismatch" +
                              b +
                              "\n"
                              "2025-03-01 10:00:03 result hash_mismatch" +
                              b +
                              "\n"
                              "2025-03-01 10:00:04 start tolvan_sj in one" +
                              a + "\n");
    char word[32];
    EXPECT_EQ(tsj_job_last_result_in(two.path.string().c_str(), name_.c_str(), word, sizeof word),
              TSJ_JOB_OK);
    EXPECT_STREQ(word, "hash_mismatch");
    EXPECT_EQ(tsj_job_last_result_in(one.path.string().c_str(), name_.c_str(), word, sizeof word),
              TSJ_JOB_NO_RESULT)
        << "its last run still goes on; the other folder's result is not its own";
    EXPECT_EQ(tsj_job_last_result(name_.c_str(), word, sizeof word), TSJ_JOB_NO_RESULT)
        << "the last run, of any folder";
    // The log exists but holds no line with this folder's tag: that is NO_RESULT, not NO_LOG.
    Folder three;
    EXPECT_EQ(tsj_job_last_result_in(three.path.string().c_str(), name_.c_str(), word, sizeof word),
              TSJ_JOB_NO_RESULT);
    EXPECT_EQ(tsj_job_last_result_in("", name_.c_str(), word, sizeof word), TSJ_JOB_NO_FOLDER);
}

TEST_F(LastResult, SaysWhenThereIsNoLogOrTheAnswerDoesNotFit) {
    char word[32] = "junk";
    EXPECT_EQ(tsj_job_last_result(name_.c_str(), word, sizeof word), TSJ_JOB_NO_LOG);
    EXPECT_STREQ(word, "");

    write_all(log_path(),
              "2025-03-01 10:00:00 start job\n2025-03-01 10:00:01 result download_failed\n");
    // One byte short of the word and its terminating NUL, then just enough.
    char small[sizeof "download_failed" - 1] = "junk";
    // The word has 15 letters, so 15 bytes lack room for the NUL and 16 are enough. The short
    // buffer comes back empty, not with a cut-off word that could be taken for an answer.
    EXPECT_EQ(tsj_job_last_result(name_.c_str(), small, sizeof small), TSJ_JOB_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "");
    char exact[sizeof "download_failed"];
    EXPECT_EQ(tsj_job_last_result(name_.c_str(), exact, sizeof exact), TSJ_JOB_OK);
    EXPECT_STREQ(exact, "download_failed");
}

TEST_F(LastResult, NeverReadsOutsideTheStagingFolderForARefusedName) {
    // A log one folder up, where "../<name>" would lead.
    const fs::path outside = fs::path(staging_).parent_path().parent_path() / (name_ + ".log");
    // The run is finished, so a call that followed the path would give OK and "updated"; the codes
    // below show that the name was refused instead.
    write_all(outside, "2025-03-01 10:00:00 start job\n2025-03-01 10:00:01 result updated\n");
    char word[32];
    EXPECT_EQ(tsj_job_last_result(("../" + name_).c_str(), word, sizeof word), TSJ_JOB_BAD_NAME);
    EXPECT_EQ(tsj_job_last_result((name_ + ".exe").c_str(), word, sizeof word),
              TSJ_JOB_NAME_HAS_EXE);
    // TearDown removes only the log inside the staging folder.
    fs::remove(outside);
}

// The updater makes "<key>.wait" before it starts the new build; the build's confirmation
// renames it, and makes nothing when no updater waits, however often it is called.
TEST_F(LastResult, ConfirmationRenamesTheWaitFileOnlyWhenAnUpdaterWaits) {
    const std::string folder = native_path("/opt/some app");
    // The key depends on the folder as well as the name, which keeps the wait files of two
    // programs of one name apart. The caller frees it, here once both paths are built.
    char* key = tsj_job_staging_key(folder.c_str(), name_.c_str());
    ASSERT_NE(key, nullptr);
    const fs::path waiting = fs::path(staging_) / (std::string(key) + ".wait");
    const fs::path started = fs::path(staging_) / (std::string(key) + ".started");
    free(key);
    // The answer is OK though there is nothing to rename, so a program can confirm without first
    // asking whether an updater waits.
    EXPECT_EQ(tsj_job_confirm_started_in(folder.c_str(), name_.c_str()), TSJ_JOB_OK);
    EXPECT_FALSE(fs::exists(started)) << "no updater waits: nothing is made";
    write_all(waiting, "");
    const std::string other = native_path("/opt/other");
    EXPECT_EQ(tsj_job_confirm_started_in(other.c_str(), name_.c_str()), TSJ_JOB_OK);
    EXPECT_TRUE(fs::exists(waiting))
        << "a program of the same name in another folder confirms nothing";
    // The same folder and name give the same key, so this call finds the file. The old name must
    // be gone afterwards; a copy would leave both.
    EXPECT_EQ(tsj_job_confirm_started_in(folder.c_str(), name_.c_str()), TSJ_JOB_OK);
    EXPECT_FALSE(fs::exists(waiting));
    EXPECT_TRUE(fs::exists(started));
    EXPECT_EQ(tsj_job_confirm_started_in(folder.c_str(), "../x"), TSJ_JOB_BAD_NAME);
    fs::remove(started);
}

// A run cut short in the middle of swapping a set leaves "<key>.swap" in the staging folder,
// under the key the updater forms for its own folder's target.
TEST_F(LastResult, SwapIsPendingOnlyWhileTheJournalOfThisFoldersTargetIsLeft) {
    Folder folder, other;
    const std::string at = folder.path.string();
    char* key = tsj_job_folder_key(at.c_str(), name_.c_str());
    ASSERT_NE(key, nullptr);
    const std::string journal_name = std::string(key) + ".swap";
    free(key);
#ifdef _WIN32
    const std::string updaters_path = native_path(at) + "\\" + name_ + ".exe";
#else
    const std::string updaters_path = fs::canonical(folder.path).string() + "\\" + name_ + ".exe";
#endif
    EXPECT_EQ(journal_name,
              name_ + "-" + tsj::path_tag(updaters_path, TSJ_JOB_FOLDS_CASE) + ".swap")
        << "the updater's own key";
    const fs::path journal = fs::path(staging_) / journal_name;
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), name_.c_str())) << "no journal";
    write_all(journal, "journal");
    EXPECT_TRUE(tsj_job_swap_pending_in(at.c_str(), name_.c_str()));
    EXPECT_TRUE(tsj_job_swap_pending_in((at + "/").c_str(), name_.c_str()));
    EXPECT_FALSE(tsj_job_swap_pending_in(other.path.string().c_str(), name_.c_str()))
        << "a program of the same name in another folder";
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), (name_ + "x").c_str())) << "another target";
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), (name_ + ".exe").c_str()));
    EXPECT_FALSE(tsj_job_swap_pending_in("", name_.c_str()));
    fs::remove(journal);
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), name_.c_str()));
#ifndef _WIN32
    // Without a staging folder the updater keeps its files in its own folder, the journal too.
    // (Under Wine the staging folder is the prefix's, which other tests share.)
    fs::remove_all(staging_);
    write_all(folder.path / journal_name, "journal");
    EXPECT_TRUE(tsj_job_swap_pending_in(at.c_str(), name_.c_str()));
    fs::create_directories(staging_);
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), name_.c_str()))
        << "the staging folder is back: the one in the program's folder is not the updater's";
#endif
}

// An updater that still runs for the target holds its lock and takes its journal away before
// it ends: the program that starts meanwhile waits for it instead of starting another run.
struct LateUnlock {
    std::string journal;
#ifdef _WIN32
    HANDLE lock = NULL;
    static DWORD WINAPI run(void* self) {
        auto* job = static_cast<LateUnlock*>(self);
        Sleep(500);
        DeleteFileA(job->journal.c_str());
        CloseHandle(job->lock);
        return 0;
    }
#else
    int lock = -1;
    static void* run(void* self) {
        auto* job = static_cast<LateUnlock*>(self);
        usleep(500000);
        unlink(job->journal.c_str());
        close(job->lock);
        return nullptr;
    }
#endif
};

TEST_F(LastResult, SwapPendingWaitsForTheUpdaterThatStillRunsForTheTarget) {
    Folder folder;
    const std::string at = folder.path.string();
    char* key = tsj_job_folder_key(at.c_str(), name_.c_str());
    ASSERT_NE(key, nullptr);
    const std::string key_text = key;
    free(key);
    LateUnlock updater;
    updater.journal = (fs::path(staging_) / (key_text + ".swap")).string();
    write_all(updater.journal, "journal");
#ifdef _WIN32
    updater.lock = CreateMutexA(NULL, TRUE, ("Local\\tolvan_sj-" + key_text).c_str());
    ASSERT_NE(updater.lock, (HANDLE)NULL);
    HANDLE thread = CreateThread(NULL, 0, LateUnlock::run, &updater, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
#else
    updater.lock =
        open((fs::path(staging_) / (key_text + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(updater.lock, 0);
    ASSERT_EQ(flock(updater.lock, LOCK_EX), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, LateUnlock::run, &updater), 0);
#endif
    EXPECT_FALSE(tsj_job_swap_pending_in(at.c_str(), name_.c_str()))
        << "the journal of the run that went on was its own";
#ifdef _WIN32
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_join(thread, nullptr);
    fs::remove(fs::path(staging_) / (key_text + ".lock"));
#endif
}

// --- the program's own folder and the updater written out ----------------------------

TEST(OwnFolder, IsTheFolderOfThisTestProgramWithoutTrailingSeparator) {
    // The test needs this variable in its environment, and its program must lie in tests/tools
    // below that folder.
    const char* build = getenv("TSJ_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string expected = native_path(std::string(build) + "/tests/tools");
    char folder[4096];
    ASSERT_EQ(tsj_own_folder(folder, sizeof folder), TSJ_JOB_OK);
#ifdef _WIN32
    EXPECT_EQ(lstrcmpiA(folder, expected.c_str()), 0) << folder << " vs " << expected;
#else
    // Resolves symbolic links on both sides, for a build folder reached through one.
    EXPECT_EQ(fs::canonical(folder), fs::canonical(expected));
#endif
    const std::size_t length = std::string(folder).size();
    // length leaves out the NUL, so length + 1 bytes just fit and length bytes are one too few.
    std::vector<char> exact(length + 1), short_by_one(length);
    EXPECT_EQ(tsj_own_folder(exact.data(), exact.size()), TSJ_JOB_OK);
    EXPECT_EQ(std::string(exact.data()), std::string(folder));
    EXPECT_EQ(tsj_own_folder(short_by_one.data(), short_by_one.size()), TSJ_JOB_BUFFER_TOO_SMALL);
}

TEST(UpdaterWrite, ReplacesAnOldCopyWholeAndLeavesNothingElse) {
    Folder folder;
    const fs::path updater = folder.path / TSJ_JOB_UPDATER_NAME;
    // The old copy has 100,000 bytes and the new one 16, so writing over it without cutting it
    // would leave a tail of 'o' for read_all to show.
    write_all(updater, std::string(100000, 'o'));
    const std::string fresh = "MZ fresh updater";
    ASSERT_EQ(tsj_updater_write(folder.path.string().c_str(), fresh.data(), fresh.size()),
              TSJ_JOB_OK);
    EXPECT_EQ(read_all(updater), fresh);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
#ifndef _WIN32
    EXPECT_NE(fs::status(updater).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
    // A size of 0 means there is no updater to write; the copy already in place must survive that.
    EXPECT_EQ(tsj_updater_write(folder.path.string().c_str(), fresh.data(), 0), TSJ_JOB_NO_UPDATER);
    EXPECT_EQ(read_all(updater), fresh);
}

TEST(UpdaterWrite, FailuresLeaveNoHalfWrittenFileBehind) {
    Folder folder;
    const std::string bytes = "MZ";
    const fs::path missing = folder.path / "missing";
    EXPECT_EQ(tsj_updater_write(missing.string().c_str(), bytes.data(), bytes.size()),
              TSJ_JOB_UPDATER_CANNOT_CREATE);
    // What cannot be replaced: a folder in the updater's place, on either platform.
    fs::create_directory(folder.path / TSJ_JOB_UPDATER_NAME);
    EXPECT_EQ(tsj_updater_write(folder.path.string().c_str(), bytes.data(), bytes.size()),
              TSJ_JOB_CANNOT_REPLACE);
    // The one entry is the folder made above. A second would be a leftover of the failed write, or
    // "missing" created after all.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

#ifdef _WIN32
// Plays the updater's self-removal batch: a thread deletes the file half a second after it starts
// and then sets done. The object must outlive the thread, which works on it through a pointer.
struct LateDelete {
    std::string path;
    volatile LONG done = 0;
    static DWORD WINAPI run(void* self) {
        auto* job = static_cast<LateDelete*>(self);
        Sleep(500);
        DeleteFileA(job->path.c_str());
        InterlockedExchange(&job->done, 1);
        return 0;
    }
};

TEST(UpdaterWrite, WaitsForTheLastRunsSelfRemovalToEnd) {
    // The batch would delete a copy written while it still runs.
    Folder folder;
    LateDelete batch;
    batch.path = (folder.path / "killself.bat").string();
    write_all(batch.path, ":del\r\n");
    HANDLE thread = CreateThread(NULL, 0, LateDelete::run, &batch, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
    const std::string bytes = "MZ";
    // EXPECT and not ASSERT: a return here would destroy batch while the thread still uses it. A
    // write that did not wait would come back before the 500 ms are over and find done at 0.
    EXPECT_EQ(tsj_updater_write(folder.path.string().c_str(), bytes.data(), bytes.size()),
              TSJ_JOB_OK);
    EXPECT_EQ(batch.done, 1) << "written while the batch was still there";
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(OwnVersion, IsTheFileVersionOfThisProgramsVersionResource) {
    char version[32];
    ASSERT_EQ(tsj_job_own_version(version, sizeof version), TSJ_JOB_OK);
    EXPECT_STREQ(version, "3.1.4.15") << "version_fixture.rc";
    char small[8];
    EXPECT_EQ(tsj_job_own_version(small, sizeof small), TSJ_JOB_BUFFER_TOO_SMALL);
}

// The updater resource of this test program holds the table of refused jobs, so the written file
// is compared with that table's own bytes.
TEST(UpdaterWrite, WritesTheResourceOfThisProgramByteForByte) {
    Folder folder;
    ASSERT_EQ(tsj_updater_write_resource(folder.path.string().c_str(), TSJ_UPDATER_RESOURCE),
              TSJ_JOB_OK);
    EXPECT_EQ(read_all(folder.path / TSJ_JOB_UPDATER_NAME),
              read_all(native_path(TSJ_REFUSED_JOBS)));
    // A resource name the program does not have gives the same result as an updater of size 0.
    EXPECT_EQ(tsj_updater_write_resource(folder.path.string().c_str(), "NO_SUCH_RESOURCE"),
              TSJ_JOB_NO_UPDATER);
}
#else
// Does the same as the resource test where there are no Windows resources: the table's bytes come
// from tsj_updater_bytes.
TEST(UpdaterWrite, WritesTheBytesThatThisProgramCarriesByteForByte) {
    Folder folder;
    ASSERT_EQ(tsj_updater_write(folder.path.string().c_str(), tsj_updater_bytes, tsj_updater_size),
              TSJ_JOB_OK);
    EXPECT_EQ(read_all(folder.path / TSJ_JOB_UPDATER_NAME),
              read_all(native_path(TSJ_REFUSED_JOBS)));
}
#endif

}  // namespace

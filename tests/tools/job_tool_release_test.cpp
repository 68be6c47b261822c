// `tolvan_sj_job release --folder` writes a feed that the updater's own reader takes, naming
// every file of the folder as the folder holds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "job/release_feed.h"
#include "tests/support/sha256.h"

namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(JobToolRelease, FolderFeedIsTakenByTheUpdatersReaderWithEveryFileAsTheFolderHoldsIt) {
    const fs::path work = fs::absolute("job_tool_release_folder");
    fs::remove_all(work);
    const struct {
        const char* path;
        std::string bytes;
    } files[] = {{"app.exe", "MZ the program"},
                 {"lib/core.dll", "core"},
                 {"lib/Plugins/a b#1.dll", std::string("with\0zero", 9)},
                 {"data/deep/er/empty.cfg", ""},
                 {"Z.txt", "upper case sorts first"}};
    for (const auto& f : files) write_all(work / "build" / f.path, f.bytes);
    fs::create_directories(work / "build" / "empty folder");
    const std::string command = "SOURCE_DATE_EPOCH=1798000000 '" + std::string(TSJ_JOB_TOOL) +
                                "' release --key '" + TSJ_TEST_KEYS +
                                "/signing_2048.pem' --folder '" + (work / "build").string() +
                                "' --base-url https://cdn.example.test/app/2.0.4 --version 2.0.4"
                                " --out '" +
                                (work / "app.feed").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string feed = read_all(work / "app.feed");
    std::string_view signed_part;
    tsj::Bytes signature;
    ASSERT_TRUE(tsj::split_signed_feed(feed, &signed_part, &signature)) << feed;
    tsj::ReleaseFeed read;
    ASSERT_TRUE(tsj::read_release_feed(signed_part, &read)) << feed;
    EXPECT_EQ(read.version, "2.0.4");
    EXPECT_EQ(read.base_url, "https://cdn.example.test/app/2.0.4/");
    EXPECT_EQ(read.published, 1798000000u);
    EXPECT_TRUE(read.url.empty());
    // Sorted by the paths' bytes, each with its own size and digest; no line for a folder.
    const int order[] = {4, 0, 3, 2, 1};
    ASSERT_EQ(read.files.size(), 5u) << feed;
    for (int i = 0; i < 5; ++i) {
        const auto& want = files[order[i]];
        EXPECT_EQ(read.files[i].path, want.path);
        EXPECT_EQ(read.files[i].size, want.bytes.size()) << want.path;
        EXPECT_EQ(read.files[i].sha256, tsj::sha256_hex_of(want.bytes)) << want.path;
    }
    fs::remove_all(work);
}

}  // namespace

// The Win32 host's files under Wine: the contracts of host/host.h for files, the job file,
// the staging folder, the swap of a running program, digests and images.
#include "host/ascii_text.h"
#include "host/win32/crypto_win32.h"
#include "tests/host/win32/win32_host_fixture.h"

namespace tsj::test {
namespace {

TEST_F(Win32HostTest, RunDirectoryIsTheExecutablesFolderAndTheCurrentDirectory) {
    Text expected = kHelper.substr(0, kHelper.rfind('\\'));
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    // Compared without regard to case, since Windows may spell the same folder in either case.
    EXPECT_EQ(lstrcmpiA(current, host.run_directory().c_str()), 0) << current;
    Text own(MAX_PATH, '\0');
    // GetModuleFileNameA returns the length without the ending zero, so the resize cuts the unused
    // rest of the buffer.
    own.resize(GetModuleFileNameA(nullptr, &own[0], MAX_PATH));
    EXPECT_EQ(host.run_directory(), own.substr(0, own.rfind('\\')));
    // Callers add the backslash themselves, so one here would double it.
    EXPECT_NE(host.run_directory().back(), '\\');
}

TEST_F(Win32HostTest, FileExistsSeesFilesAndFoldersWithoutBackslashAndNoPattern) {
    ASSERT_TRUE(put(folder / "app.exe", "x"));
    EXPECT_TRUE(host.file_exists(folder.path()));
    EXPECT_TRUE(host.file_exists(folder / "app.exe"));
    EXPECT_FALSE(host.file_exists(folder / "other.exe"));
    EXPECT_FALSE(host.file_exists(""));
    for (const char* pattern : {"*", "app.ex?", "*.exe", "a?p.exe"})
        EXPECT_FALSE(host.file_exists(folder / pattern)) << pattern << " is no pattern";
}

TEST_F(Win32HostTest, CreateDirectoryMakesOneLevelAndRefusesAnExistingOne) {
    EXPECT_TRUE(host.create_directory(folder / "one"));
    EXPECT_FALSE(host.create_directory(folder / "one"));
    // The parent is missing too, and it must not be made along the way.
    EXPECT_FALSE(host.create_directory(folder / "missing\\two"));
    EXPECT_TRUE(host.file_exists(folder / "one"));
}

TEST_F(Win32HostTest, RenameFileRefusesAnExistingTarget) {
    ASSERT_TRUE(put(folder / "old", "old"));
    ASSERT_TRUE(put(folder / "taken", "taken"));
    EXPECT_FALSE(host.rename_file(folder / "old", folder / "taken"));
    // A refused rename must leave the target as it was, not merely report failure.
    EXPECT_EQ(read_whole(folder / "taken"), "taken");
    EXPECT_TRUE(host.rename_file(folder / "old", folder / "new"));
    EXPECT_EQ(read_whole(folder / "new"), "old");
    EXPECT_TRUE(is_missing(folder / "old"));
}

TEST_F(Win32HostTest, WriteFileTruncatesWritesEveryByteAndRefusesAnEmptyPath) {
    // The explicit length keeps the zero bytes in; built from the bare literal, the text would
    // stop after "MZ". The CR LF pair and the zeros would show any text-mode translation or early
    // stop.
    const Bytes binary("MZ\0\x90\xff\r\n\0end", 10);
    ASSERT_TRUE(host.write_file(folder / "f", Bytes(100000, 'x')));
    EXPECT_TRUE(host.write_file(folder / "f", binary));
    EXPECT_EQ(read_whole(folder / "f"), binary);
    EXPECT_TRUE(host.write_file(folder / "f", Bytes()));
    EXPECT_EQ(read_whole(folder / "f"), Bytes());
    EXPECT_FALSE(host.write_file("", "x"));
    EXPECT_FALSE(host.write_file(folder / "missing\\f", "x"));
}

TEST_F(Win32HostTest, SetFileAttributesReplacesThemWithTheMaskedOnes) {
    ASSERT_TRUE(put(folder / "f", "x"));
    EXPECT_TRUE(host.set_file_attributes(folder / "f", kAttributeReadOnly | 0x100));
    // The 0x100 bit was asked for as well but must be masked off, so of the two bits tested only
    // read-only may be set.
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()) & (FILE_ATTRIBUTE_READONLY | 0x100),
              DWORD(FILE_ATTRIBUTE_READONLY));
    // DeleteFileA refuses a read-only file, which shows that the attribute took effect on disk.
    // Passing 0 next clears it, as the call replaces attributes and does not add to them.
    EXPECT_FALSE(DeleteFileA((folder / "f").c_str()));
    EXPECT_TRUE(host.set_file_attributes(folder / "f", 0));
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(host.set_file_attributes(folder / "missing", 0));
}

TEST_F(Win32HostTest, AppDataFolderEndsWithOneBackslashAndExists) {
    const Text app_data = host.special_folder(kAppDataFolder);
    // The size is asserted first because the checks below index the second last character and cut
    // off the last.
    ASSERT_GE(app_data.size(), 4u);
    EXPECT_EQ(app_data.back(), '\\');
    EXPECT_NE(app_data[app_data.size() - 2], '\\');
    EXPECT_TRUE(host.file_exists(app_data.substr(0, app_data.size() - 1)));
    // A folder number that the host does not know gives empty text, which a caller has to tell
    // from a path.
    EXPECT_EQ(host.special_folder(0x7777), "");
}

TEST_F(Win32HostTest, ReplaceFileOverwritesARunningProgramOnlyOnceItEnded) {
    // The process id gives the copy a name of its own, so that terminating it by name does not
    // reach a helper started by another run.
    const Text target =
        helper_copy(folder, "tsj_" + std::to_string(GetCurrentProcessId()) + "_target.exe");
    const Text fresh = folder / "target.tolvan_new";
    ASSERT_TRUE(host.write_file_durably(fresh, "new build"));
    EXPECT_EQ(read_whole(fresh), "new build");
    // The sleep of 60 seconds outlasts the passes below, at most 100 waits of 50 ms, so the
    // program ends by being terminated and not by itself.
    Child running("\"" + target + "\" sleep 60000");
    ASSERT_TRUE(running.started());
    EXPECT_FALSE(host.replace_file(fresh, target)) << "a running image cannot be replaced";
    // Under Wine a process still starting may not hold its image yet; the passes ask again.
    bool ended = false;
    for (int pass = 0; pass < 100 && !(ended = host.terminate_process(target)); ++pass) Sleep(50);
    EXPECT_TRUE(ended);
    ASSERT_TRUE(running.ended_within(5000));
    bool replaced = false;
    // The image file may stay in use for a moment after its process has ended, so the swap is
    // tried for up to 100 waits of 20 ms, about two seconds.
    for (int i = 0; i < 100 && !(replaced = host.replace_file(fresh, target)); ++i) Sleep(20);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read_whole(target), "new build");
    EXPECT_TRUE(is_missing(fresh));
}

TEST_F(Win32HostTest, HeldFileKeepsWritersOutAndNoticesAFileRenamedOverIt) {
    const Text path = folder / "app.tolvan_new";
    const Bytes checked(200000, 'c');  // more than one piece of the digest's reads
    ASSERT_TRUE(put(path, checked));
    EXPECT_EQ(host.held_file_sha256(), "") << "nothing held yet";
    EXPECT_FALSE(host.held_file_unchanged());
    Bytes data;
    ASSERT_TRUE(host.hold_file(path, &data));
    EXPECT_EQ(data, checked);
    // The writer itself shares reading, writing and deleting, so a refusal can come only from what
    // the held handle does not share.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "no one may write the held file";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(checked));
    EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(checked)) << "read again from the start";
    EXPECT_TRUE(host.held_file_unchanged());
    ASSERT_TRUE(put(folder / "evil", "other bytes"));
    // Wine refuses to rename over a file that is open; where it is allowed, the held file
    // must tell that its name now leads to another file.
    if (MoveFileExA((folder / "evil").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        EXPECT_EQ(host.held_file_sha256(), "") << "the name leads to another file now";
        EXPECT_FALSE(host.held_file_unchanged());
    } else {
        // A refused rename must not disturb the hold: same bytes, same name, still unchanged.
        EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(checked));
        EXPECT_TRUE(host.held_file_unchanged());
    }
    host.release_held_file();
    EXPECT_EQ(host.held_file_sha256(), "");
    EXPECT_FALSE(host.held_file_unchanged());
    ASSERT_TRUE(host.hold_file(path, nullptr)) << "held without being read";
    EXPECT_FALSE(host.held_file_sha256().empty());
}

// The stage writes the build held and renames it while held, never reading it back: no
// moment between write and hold lets a writer in, and the rename must work.
TEST_F(Win32HostTest, WrittenHeldFileKeepsWritersOutAndCanBeRenamedWhileHeld) {
    const Text path = folder / "app.tolvan", staged = folder / "app.exe";
    Bytes build;
    for (int i = 0; i < 700000; ++i) build += char(i * 7 + i / 4096);
    // A longer file is written first, so that the build has an old tail to cut off. The next call
    // then meets a file that is hidden and still held by this same host.
    ASSERT_TRUE(host.write_held_file(path, Bytes(900000, 'x'), kAttributeHidden, false));
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN,
              DWORD(FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(host.write_held_file(path, build, kAttributeHidden, true));
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "no one may write the held file";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_TRUE(host.held_file_unchanged()) << "held from the write on, no digest needed";
    EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(build))
        << "what reached the file, a longer one truncated";
    // Windows needs delete access for a rename, and an open handle that does not share deletion
    // blocks it. The hold must therefore keep writers out yet let this through.
    EXPECT_TRUE(host.rename_file(path, staged));
    host.release_held_file();
    EXPECT_EQ(read_whole(staged), build);

    EXPECT_TRUE(host.write_held_file(folder / "empty", Bytes(), 0, false));
    EXPECT_TRUE(host.held_file_unchanged());
    // The empty file is still held when the first bad path is tried, so a failed write must also
    // give up the earlier hold. Otherwise held_file_unchanged would answer for a file the caller
    // did not mean.
    for (const Text& bad : {Text(), folder / "missing\\f"}) {
        EXPECT_FALSE(host.write_held_file(bad, "x", 0, true)) << bad;
        EXPECT_FALSE(host.held_file_unchanged()) << "nothing is held after a failure: " << bad;
    }
}

TEST_F(Win32HostTest, AttributesFolderIdentityLockAndLeadBytes) {
    const Text path = folder / "f.bin";
    EXPECT_EQ(host.file_attributes(path), kNoAttributes);
    ASSERT_TRUE(put(path, "x"));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(host.file_attributes(path) & kAttributeReadOnly, kAttributeReadOnly);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    Folder other{temp_folder()};
    // These spellings differ as text but lead to one folder, so the answer has to come from the
    // folder's identity and not from comparing paths.
    EXPECT_TRUE(host.same_folder(folder.path(), folder.path() + "\\."));
    Text upper = folder.path();
    CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
    EXPECT_TRUE(host.same_folder(folder.path(), upper));
    EXPECT_FALSE(host.same_folder(folder.path(), other.path()));
    EXPECT_FALSE(host.same_folder(path, path)) << "a file is no folder";

    // The process id keeps this lock apart from one taken by another run of the tests at the same
    // time.
    const Text key = "app-" + std::to_string(GetCurrentProcessId());
    // A second host in the same process plays the other updater. The lock must therefore belong to
    // the host object; one granted to the process as a whole would be taken twice.
    Win32Host second;
    EXPECT_EQ(host.take_update_lock("", key), UpdateLock::taken);
    EXPECT_EQ(second.take_update_lock("", key), UpdateLock::held_elsewhere)
        << "one updater per target";
    EXPECT_EQ(second.take_update_lock("", key + "-other"), UpdateLock::taken);
    // The expected answer follows the system's code page. In GBK the second byte of a pair can be
    // 0x5C, the backslash, so code that looks for separators has to know where pairs begin.
    EXPECT_EQ(host.is_lead_byte(0x81), GetACP() == 936) << "GBK opens a pair with 0x81";
    EXPECT_FALSE(host.is_lead_byte('\\'));
}

TEST_F(Win32HostTest, Sha256HexOfKnownTexts) {
    EXPECT_EQ(host.sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(host.sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes are exactly 15625 blocks of 64, so the padding has to fill a further block
    // of its own.
    EXPECT_EQ(host.sha256_hex(Bytes(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The digest is the host's own where the processor has SHA instructions: every length up to
// five blocks, each padding case among them, must give CryptoAPI's digest, of the data and of
// the held file read back in pieces.
std::string crypto_api_sha256(const Bytes& data) {
    // Declared before the hash, so it is destroyed after it: a CryptoAPI hash must not outlive its
    // provider.
    const CryptoProvider provider = aes_provider();
    const CryptoHash hash = new_hash(provider.get(), CALG_SHA_256);
    BYTE digest[32];
    DWORD length = sizeof digest;
    // Any failure gives empty text, which cannot equal a digest of 64 digits, so the comparing
    // test fails instead of passing by accident.
    if (!hash.get() ||
        !CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()),
                       0) ||
        !CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0))
        return std::string();
    return lower_hex(digest, sizeof digest);
}

TEST_F(Win32HostTest, Sha256HexGivesCryptoApisDigestAtEveryLengthAndReadInPieces) {
    Bytes data;
    // Padding adds one byte and an eight-byte length: 55 bytes still fit one block of 64, while 56
    // need a second. Lengths from 0 to 320 cross that edge in each of the five blocks.
    for (int length = 0; length <= 5 * 64; ++length) {
        ASSERT_EQ(host.sha256_hex(data), crypto_api_sha256(data)) << length << " bytes";
        data += char(length * 131 + 7);
    }
    // 16384 bytes are 256 whole blocks. With 57 more, the rest and its nine bytes of padding make
    // 66 and spill into another block. 70001 leaves 49 bytes, whose padding fits.
    for (std::size_t length :
         {std::size_t(16 * 1024), std::size_t(16 * 1024 + 57), std::size_t(70001)}) {
        Bytes file;
        // The term i / 977 breaks the 256-byte repeat of i * 31, so pieces read twice or out of
        // order change the digest.
        for (std::size_t i = 0; i < length; ++i) file += char(i * 31 + i / 977);
        const Text path = folder / ("digest" + std::to_string(length));
        ASSERT_TRUE(host.write_held_file(path, file, 0, false));
        EXPECT_EQ(host.held_file_sha256(), crypto_api_sha256(file)) << length << " bytes held";
        host.release_held_file();
    }
}

TEST_F(Win32HostTest, ExecutableImageIsRecognisedAndAnythingElseIsNot) {
    const Bytes helper = read_whole(kHelper);
    EXPECT_TRUE(host.is_executable_image(helper));
    // 0x40 bytes are just the DOS header: "MZ" is there, but the PE header it points to lies past
    // the end. The check must notice that and not read beyond the data.
    EXPECT_FALSE(host.is_executable_image(helper.substr(0, 0x40)));
    // An error page delivered in place of a build must not pass for a program.
    EXPECT_FALSE(host.is_executable_image("<html>not found</html>"));
}

}  // namespace
}  // namespace tsj::test

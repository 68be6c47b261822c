// `tolvan_sj_job read` reads job files as the updater does: every case of the shared table,
// through the program itself (under Wine for the Windows build).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/ini_cases.h"

namespace {

#ifdef _WIN32
// Wine maps drive Z: to the Linux root, where the build put the program.
std::string program_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

bool make_folder(const std::string& path) { return _mkdir(path.c_str()) == 0; }

// What the program writes to its standard output; its errors are dropped.
std::string output_of(const std::string& program, const std::string& file) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return "<no pipe>";
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + program + "\" read \"" + file + "\"";
    const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(write_end);
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (started && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(read_end);
    if (!started) return "<not started>";
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return output;
}
#else
std::string program_path(const std::string& path) { return path; }

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

std::string output_of(const std::string& program, const std::string& file) {
    FILE* pipe = popen(("'" + program + "' read '" + file + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return "<not started>";
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}
#endif

// The printed line for key: each line starts with the key, then '=' or " (".
std::string line_for(const std::string& output, const std::string& key) {
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.compare(0, key.size() + 1, key + "=") == 0 ||
            line.compare(0, key.size() + 2, key + " (") == 0)
            return line;
        start = end + 1;
    }
    return "<no line for " + key + ">";
}

TEST(JobToolRead, PrintsEveryCaseOfTheSharedTableAsTheUpdaterReadsIt) {
    // In the test's working folder, under the build tree; a relative name works for both
    // platforms, since the program inherits that folder.
    const std::string folder = "job_tool_read_cases";
    make_folder(folder);
    const std::string program = program_path(TSJ_JOB_TOOL);
    const auto& cases = tsj_test::ini_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string file = folder + "/case" + std::to_string(i) + ".ini";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << cases[i].file;
            ASSERT_TRUE(bool(out)) << file;
        }
        EXPECT_EQ(line_for(output_of(program, file), cases[i].key),
                  tsj_test::tool_read_line(cases[i].key, cases[i].present, cases[i].value))
            << cases[i].name;
        std::remove(file.c_str());
    }
#ifdef _WIN32
    _rmdir(folder.c_str());
#else
    rmdir(folder.c_str());
#endif
}

}  // namespace

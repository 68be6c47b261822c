/*
 * Walks /proc once and stops at the first process whose name answers to the wanted one, signalling
 * nothing. Each numeric entry goes through the reads in a fixed order: stat to pass over what
 * cannot match, then the exe link, then comm where the link gives nothing. One text buffer serves
 * all three, so a result must be used up before the next read.
 */
#include "bench/remover/bare_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tsj_bench {

namespace {

// Reads a /proc file to its end as the host does (until read gives 0), into a fixed buffer.
bool read_whole(const char* path, char* buffer, std::size_t size, std::size_t& length) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    length = 0;
    for (;;) {
        // One byte is held back for the terminator: a 4096-byte buffer takes at most 4095 bytes,
        // and the rest of a longer file is left unread.
        const ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got <= 0) break;
        length += std::size_t(got);
        if (length == size - 1) break;
    }
    buffer[length] = '\0';
    close(fd);
    return true;
}

// Besides an equal name, a wanted "app.exe" (7 characters) answers to a file "app", compared over
// its first 3. A bare ".exe" has nothing before the suffix and so matches only itself.
bool answers_to(const char* wanted, const char* file_name) {
    if (strcasecmp(wanted, file_name) == 0) return true;
    const std::size_t length = std::strlen(wanted);
    return length > 4 && strcasecmp(wanted + length - 4, ".exe") == 0 &&
           std::strlen(file_name) == length - 4 && strncasecmp(wanted, file_name, length - 4) == 0;
}

}  // namespace

bool bare_pass(const char* name) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    const long self = long(getpid());
    bool found = false;
    char path[64], text[4096];
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        std::size_t length = 0;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        if (!read_whole(path, text, sizeof text, length)) continue;
        // Zombies and kernel threads are passed over, as the host passes them over.
        const char* close_paren = std::strrchr(text, ')');
        if (!close_paren || close_paren[1] == '\0' || close_paren[2] == 'Z' ||
            close_paren[2] == 'X')
            continue;
        // Six steps lead from the state letter to the flags: in "S 1 12 12 0 -1 4194560" they end
        // on 4194560, which lacks the kernel thread bit, so that process stays in.
        const char* p = close_paren + 2;
        for (int field = 0; field < 6 && *p; ++field) {
            while (*p && *p != ' ') ++p;
            while (*p == ' ') ++p;
        }
        if (std::strtoul(p, nullptr, 10) & 0x00200000) continue;
        std::snprintf(path, sizeof path, "/proc/%ld/exe", pid);
        // readlink writes no terminator, hence the spare byte and the one set below.
        const ssize_t link = readlink(path, text, sizeof text - 1);
        const char* file_name = text;
        if (link > 0) {
            text[link] = '\0';
            if (const char* slash = std::strrchr(text, '/')) file_name = slash + 1;
        } else {
            // The link cannot be read for every process, such as another user's; comm still gives
            // a name, though the kernel cuts it to 15 characters.
            std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
            if (!read_whole(path, text, sizeof text, length)) continue;
            if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
        }
        if (answers_to(name, file_name)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace tsj_bench

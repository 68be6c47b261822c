#include "tests/http/fetch_env.h"

#include "host/posix/http_posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tsj::test {

Bytes fetch(const Text& url, const FetchBounds& bounds, bool pinned, PartialBody* part) {
    return http_fetch_posix(url, pinned, bounds, part);
}

Text summary() { return http_summary_posix(); }

bool under_wine() { return false; }

Text local_path(const Text& unix_path) { return unix_path; }

void trust_ca(const Text& pem_path, bool trusted) {
    if (trusted)
        setenv("SSL_CERT_FILE", pem_path.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

void use_proxy(const Text& host_port, const Text& bypass) {
    // Clears both spellings first, so that no bypass from an earlier call or from the surrounding
    // shell survives.
    for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
    if (host_port.empty()) {
        unsetenv("http_proxy");
        return;
    }
    setenv("http_proxy", ("http://" + host_port).c_str(), 1);
    if (!bypass.empty()) {
        Text list = bypass;
        // The variable takes commas: "a.test;b.test" becomes "a.test,b.test".
        for (char& c : list)
            if (c == ';') c = ',';
        setenv("no_proxy", list.c_str(), 1);
    }
}

ChildFetch fetch_in_new_process(const Text& url) {
    ChildFetch result;
    char out_template[] = "/tmp/tsj-fetch-once.XXXXXX";
    // Creates the file and writes its unique name into the template; the child gets only the name.
    const int fd = mkstemp(out_template);
    if (fd < 0) return result;
    close(fd);
    const Text out = out_template;
    char* argv[] = {const_cast<char*>(TSJ_FETCH_ONCE_PATH), const_cast<char*>(url.c_str()),
                    const_cast<char*>(out.c_str()), nullptr};
    pid_t child;
    int status = 0;
    // The files are read only after the child was reaped and exited normally with 0; otherwise ran
    // stays false.
    if (posix_spawn(&child, TSJ_FETCH_ONCE_PATH, nullptr, nullptr, argv, environ) == 0 &&
        waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream body(out, std::ios::binary), line(out + ".summary", std::ios::binary);
        result.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        result.summary.assign(std::istreambuf_iterator<char>(line),
                              std::istreambuf_iterator<char>());
        result.ran = true;
    }
    unlink(out.c_str());
    unlink((out + ".summary").c_str());
    return result;
}

}  // namespace tsj::test

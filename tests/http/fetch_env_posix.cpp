#include "tests/http/fetch_env.h"

#include "host/posix/http_posix.h"

#include <cstdlib>

namespace tsj::test {

Bytes fetch(const Text& url) { return http_fetch_posix(url); }

bool under_wine() { return false; }

Text local_path(const Text& unix_path) { return unix_path; }

void trust_ca(const Text& pem_path, bool trusted) {
    if (trusted)
        setenv("SSL_CERT_FILE", pem_path.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

void use_proxy(const Text& host_port) {
    for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
    if (host_port.empty())
        unsetenv("http_proxy");
    else
        setenv("http_proxy", ("http://" + host_port).c_str(), 1);
}

void set_timeouts(unsigned long connect_ms, unsigned long idle_ms) {
    set_http_timeouts_for_tests(static_cast<long>(connect_ms), static_cast<long>(idle_ms));
}

}  // namespace tsj::test

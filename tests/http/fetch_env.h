// What the HTTP tests need from their platform, beside the fetch under test: where the test
// server's log is, how to trust the run's test CA, how to configure a proxy the way a user
// of the platform would, and a fetch in a process of its own (which reads the proxy
// settings afresh, as the updater does when it starts).
#pragma once

#include "host/host.h"
#include "host/http_transfer.h"

namespace tsj::test {

// pinned as the download stage passes it for a job whose build a digest or a key binds; part
// as http_read_file carries it.
Bytes fetch(const Text& url, const FetchBounds& bounds = FetchBounds(), bool pinned = false,
            PartialBody* part = nullptr);
// The last fetch's one-line summary.
Text summary();
// True when the Windows build runs under Wine, whose WinINet leaves some things undone.
bool under_wine();
// A path the test program's file functions can open for a Unix path from the test run.
Text local_path(const Text& unix_path);
// Adds the test CA (PEM file) to where the platform's fetch takes its trusted roots from, or
// takes it away again.
void trust_ca(const Text& pem_path, bool trusted);
// host_port ("127.0.0.1:8080") becomes the user's proxy for http, with bypass (host names,
// ';'-separated) the hosts reached without it; the empty text removes it.
void use_proxy(const Text& host_port, const Text& bypass = Text());
// Runs tests/http/fetch_once.cpp's program on url in a new process: the body's size and the
// fetch's summary, or the empty text when the program could not be run.
struct ChildFetch {
    bool ran = false;
    Bytes body;
    Text summary;
};
ChildFetch fetch_in_new_process(const Text& url);

}  // namespace tsj::test

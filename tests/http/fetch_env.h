// What the HTTP tests need from their platform, beside the fetch under test: where the test
// server's log is, how to trust the run's test CA and how to configure a proxy the way a
// user of the platform would.
#pragma once

#include "host/host.h"

namespace tsj::test {

Bytes fetch(const Text& url);
// True when the Windows build runs under Wine, whose WinINet leaves some things undone.
bool under_wine();
// A path the test program's file functions can open for a Unix path from the test run.
Text local_path(const Text& unix_path);
// Adds the test CA (PEM file) to where the platform's fetch takes its trusted roots from, or
// takes it away again.
void trust_ca(const Text& pem_path, bool trusted);
// host_port ("127.0.0.1:8080") becomes the user's proxy for http; the empty text removes it.
void use_proxy(const Text& host_port);
// Bounds for the connect and the silence of a stalled server, in milliseconds; 0 restores
// the product's own.
void set_timeouts(unsigned long connect_ms, unsigned long idle_ms);

}  // namespace tsj::test

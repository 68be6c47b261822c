// The HTTP fetch of the POSIX host, on libcurl, as a free function so that it can be built and
// tested without the rest of the host.
#pragma once

#include "host/host.h"

namespace tsj {

// PosixHost::http_read_file's whole work; host.h holds the contract.
Bytes http_fetch_posix(const Text& url);

// Test seam: shorter bounds for the connect and for the silence between received bytes, so
// a test of a stalling server ends in a second. The product never calls it. Zero restores a
// default. libcurl counts the silence in whole seconds, so idle_ms is rounded up.
void set_http_timeouts_for_tests(long connect_ms, long idle_ms);

}  // namespace tsj

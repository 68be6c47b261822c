// The HTTP fetch of the Win32 host, on WinINet, as free functions so that it can be built and
// tested without the rest of the host.
#pragma once

#include "host/host.h"

namespace tsj {

// Win32Host::http_read_file's whole work; host.h holds the contract. Its bounds are those of
// fetch_bounds (host/http_transfer.h), which tests may shorten.
Bytes http_fetch_win32(const Text& url);

// Win32Host::last_fetch_summary's.
Text http_summary_win32();

// The read chunk size for a response: content_length is the Content-Length header's text,
// or null when the query for it failed. The text is read as a signed 32-bit decimal number
// (leading white space, an optional sign, digits up to the first other character).
unsigned read_chunk_size(const char* content_length);

// Test seams; the product never calls them.
// Makes the next opening of the process's Internet handle fail as a null InternetOpenA would.
void fail_next_internet_open_for_tests();
struct HttpFetchTrace {
    int internet_open_calls = 0;  // in the whole process
    unsigned chunk_size = 0;      // of the last fetch that read, else 0
    unsigned reads = 0;           // InternetReadFile calls of the last fetch
};
HttpFetchTrace http_trace_for_tests();

}  // namespace tsj

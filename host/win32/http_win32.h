// The HTTP fetch of the Win32 host, on WinINet, as free functions so that it can be built and
// tested without the rest of the host.
#pragma once

#include "host/host.h"
#include "host/http_transfer.h"

namespace tsj {

// What a fetch did that its caller cannot see from the body.
struct HttpFetchTrace {
    bool opened_internet = false;  // tried to open the process's Internet handle
    unsigned chunk_size = 0;       // of the read, else 0
    unsigned reads = 0;            // InternetReadFile calls
};

// How a fetch is made. The host passes the defaults, which is why nothing below reaches the
// shipped program's fetches; the fetch's own tests shorten the bounds, make the opening of
// the Internet handle fail as a null InternetOpenA would, and read the trace back.
struct Win32FetchOptions {
    FetchBounds bounds;
    bool fail_internet_open = false;
    HttpFetchTrace* trace = nullptr;
    // A feed fetch (host.h, http_read_feed); null for any other.
    FeedFetch* feed = nullptr;
    // The part that http_read_file carries (host.h); null for none.
    PartialBody* part = nullptr;
};

// Win32Host::http_read_file's whole work; host.h holds the contract.
// pinned as http_read_file's.
Bytes http_fetch_win32(const Text& url, bool pinned = false,
                       const Win32FetchOptions& options = Win32FetchOptions());

// Win32Host::last_fetch_summary's.
Text http_summary_win32();

// The read chunk size for a response: content_length is the Content-Length header's text,
// or null when the query for it failed. The text is read as a signed 32-bit decimal number
// (leading white space, an optional sign, digits up to the first other character).
unsigned read_chunk_size(const char* content_length);

}  // namespace tsj

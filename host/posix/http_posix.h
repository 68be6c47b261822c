// The HTTP fetch of the POSIX host, on libcurl, as a free function so that it can be built and
// tested without the rest of the host.
#pragma once

#include "host/host.h"
#include "host/http_transfer.h"

namespace tsj {

// PosixHost::http_read_file's whole work; host.h holds the contract. The host keeps the
// default bounds; the fetch's tests shorten them.
Bytes http_fetch_posix(const Text& url, bool pinned = false,
                       const FetchBounds& bounds = FetchBounds(), PartialBody* part = nullptr);

// PosixHost::last_fetch_summary's.
Text http_summary_posix();

}  // namespace tsj

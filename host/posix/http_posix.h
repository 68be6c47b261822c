// The HTTP fetch of the POSIX host, on libcurl, as a free function so that it can be built and
// tested without the rest of the host.
#pragma once

#include "host/host.h"

namespace tsj {

// PosixHost::http_read_file's whole work; host.h holds the contract. Its bounds are those of
// fetch_bounds (host/http_transfer.h), which tests may shorten.
Bytes http_fetch_posix(const Text& url);

// PosixHost::last_fetch_summary's.
Text http_summary_posix();

}  // namespace tsj

// The one rule of what a web address is, for the job file, the feed, both fetches and the
// job header (tools/tolvan_sj_job.h), whose function it is.
#pragma once

#include <string_view>

namespace tsj {

// True for an http or https address with something after "//": the only addresses a build
// or a feed is fetched from and the shell may open as the download page, so that a job file
// can neither have the shell run a local program or open a file, nor name a bare scheme that
// reaches no server.
bool is_web_address(std::string_view address);

}  // namespace tsj

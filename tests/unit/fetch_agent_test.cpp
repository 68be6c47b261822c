// The User-Agent a run's fetches carry: the fixed text unless the publisher set one, and then
// the running build's version as a product token the publisher's server can count.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/update_run.h"
#include "host/http_transfer.h"
#include "host/publisher_names.h"
#include "job/file_remover.h"
#include "job/job_file.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

TEST(FetchAgent, DefaultTextIsSentAsItIsAndThePublishersCarriesTheVersion) {
    struct Case {
        const char *publisher, *target, *version, *agent;
    } cases[] = {
        {"", "app", "2.0.3", kAgent},
        {"", "app", "", kAgent},
        {"AcmeWriter-Updater/1.2", "writer", "", "AcmeWriter-Updater/1.2"},
        {"AcmeWriter-Updater/1.2", "writer", "2.0.3", "AcmeWriter-Updater/1.2 writer/2.0.3"},
        // A blank, a separator and the bytes of a non-ASCII name are no token's.
        {"Acme", "my app(1)\xE5\x86\x99", "2", "Acme my_app_1____/2"},
        {"Acme", "a!#$%&'*+-.^_`|~z", "1.0", "Acme a!#$%&'*+-.^_`|~z/1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetch_agent(c.publisher, c.target, c.version), c.agent)
            << c.publisher << c.target;
}

TEST(FetchAgent, RunSetsTheAgentBeforeItsFirstFetch) {
    FakeHost host;
    host.add_file("C:\\app\\tolvan_sj.ini",
                  job_file_text({{"site_2_down", "http://example.test/app.exe"},
                                 {"name_2_write_noext", "app"}}));
    run_update(host);
    const auto set = std::find(host.calls.begin(), host.calls.end(), "set_fetch_agent");
    const auto fetch = std::find_if(host.calls.begin(), host.calls.end(), [](const Text& call) {
        return call.rfind("http_read_file", 0) == 0;
    });
    ASSERT_NE(fetch, host.calls.end());
    EXPECT_LT(set, fetch);
    EXPECT_EQ(host.fetch_agent, fetch_agent(kPublisherAgent, "app", ""));
}

}  // namespace
}  // namespace tsj

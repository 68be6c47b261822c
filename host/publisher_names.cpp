#include "host/publisher_names.h"

#include "host/http_transfer.h"

#include "tsj_settings.h"

namespace tsj {

const char kStagingFolderName[] = TSJ_STAGING_FOLDER_SETTING;
const char kOldBuildSuffix[] = TSJ_OLD_BUILD_SUFFIX_SETTING;
const char kPublisherAgent[] = TSJ_AGENT_SETTING;

namespace {

// RFC 9110's tchar: what a product token's name may hold beside letters and digits.
bool is_token_byte(char c) {
    static const char kMarks[] = "!#$%&'*+-.^_`|~";
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char* mark = kMarks; *mark; ++mark)
        if (c == *mark) return true;
    return false;
}

}  // namespace

Text fetch_agent(const char* publisher_agent, const Text& target_name, const Text& version) {
    if (!*publisher_agent) return kAgent;
    Text agent = publisher_agent;
    if (version.empty()) return agent;
    agent += ' ';
    for (const char c : target_name) agent += is_token_byte(c) ? c : '_';
    return agent + "/" + version;
}

}  // namespace tsj

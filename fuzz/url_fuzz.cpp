// Any download address, through the POSIX fetch up to libcurl (a recording stand-in): only
// an http or https address reaches the client, with libcurl held to those two schemes for
// redirects too (to https alone from an unpinned https address), with no blank left and no
// fragment sent. And the address the run logs has no user name or password left in its
// authority.
#include <cstdint>

#include "fuzz/curl_stub.h"
#include "fuzz/property.h"
#include "host/posix/http_posix.h"
#include "job/run_log.h"

namespace {

using tsj::Text;

// What the wire should carry: no fragment, every blank as %20, and nothing after a zero byte,
// which ends the C string that libcurl takes.
Text expected_request(const Text& url) {
    Text out;
    for (const char c : tsj::up_to_zero(url.substr(0, url.find('#'))))
        out += c == ' ' ? Text("%20") : Text(1, c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    const Text url(reinterpret_cast<const char*>(data), size);
    CurlRecord& record = curl_record();
    record = CurlRecord();

    if (!http_fetch_posix(url).empty())
        property_failed("a body from a server that never answered", url);
    if (!is_http_address(url)) {
        if (record.performed || !record.urls.empty())
            property_failed("a non-http address reached libcurl", url);
    } else {
        if (record.performed != 1) property_failed("an http address was not fetched once", url);
        // The scheme alone: with its fragment or a zero byte cut off, "http://#x" leaves no
        // more than "http://", which reaches no server.
        if (!starts_with_ignoring_case(record.performed_url, "http://") &&
            !starts_with_ignoring_case(record.performed_url, "https://"))
            property_failed("libcurl was handed a non-http address", record.performed_url);
        if (!record.protocols_before_perform)
            property_failed("libcurl was not held to http and https", url);
        // Unpinned, as here: an https address may not be redirected to http.
        if (starts_with_ignoring_case(url, "https:") && record.redirect_protocols != "https")
            property_failed("an unpinned https fetch may follow a redirect to http", url);
        if (record.performed_url != expected_request(url))
            property_failed("the request's address", record.performed_url);
    }

    const Text logged = without_credentials(url);
    const std::size_t scheme = logged.find("://");
    if (scheme != Text::npos) {
        const std::size_t start = scheme + 3, end = logged.find_first_of("/?#", start);
        if (logged.substr(start, end == Text::npos ? Text::npos : end - start).find('@') !=
            Text::npos)
            property_failed("the logged address keeps its credentials", logged);
    }
    return 0;
}

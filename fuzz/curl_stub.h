// A stand-in for libcurl that records what the fetch hands it and fails each transfer at
// once, as an unreachable server would, so that a target sees exactly which addresses would
// reach the network.
#pragma once

#include <string>
#include <vector>

struct CurlRecord {
    std::vector<std::string> urls;  // each CURLOPT_URL in order
    std::string protocols, redirect_protocols;
    int performed = 0;
    std::string performed_url;  // the URL set when a transfer was made
    bool protocols_before_perform = false;
};

CurlRecord& curl_record();

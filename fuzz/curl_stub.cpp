/*
 * Implements the libcurl calls on one process-wide record, with no network behind them. Setting
 * options stores the URL and protocol lists, and performing a transfer notes what was set by then
 * and reports that it could not connect. The record carries over from one handle to the next, so
 * options set earlier still count until something resets it.
 */
#include "fuzz/curl_stub.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// The two variadic functions keep libcurl's own signatures, whose last named parameter is an
// enum; its values are ints, which is what the caller passes.
#pragma clang diagnostic ignored "-Wvarargs"

namespace {

// Only its address matters: it gives every caller the same non-null handle, with nothing to free.
char the_handle;

}  // namespace

CurlRecord& curl_record() {
    static CurlRecord record;
    return record;
}

extern "C" {

CURLcode curl_global_init(long) { return CURLE_OK; }

CURL* curl_easy_init() { return reinterpret_cast<CURL*>(&the_handle); }

void curl_easy_cleanup(CURL*) {}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    curl_slist* item = static_cast<curl_slist*>(std::malloc(sizeof(curl_slist)));
    // On this failure the caller's list is left as it was and still belongs to the caller.
    if (!item) return nullptr;
    item->data = strdup(text);
    item->next = nullptr;
    if (!list) return item;
    curl_slist* last = list;
    while (last->next) last = last->next;
    last->next = item;
    return list;
}

void curl_slist_free_all(curl_slist* list) {
    while (list) {
        // Read before the item that holds it is freed.
        curl_slist* next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

CURLcode curl_easy_setopt(CURL*, CURLoption option, ...) {
    CurlRecord& record = curl_record();
    va_list args;
    va_start(args, option);
    if (option == CURLOPT_URL)
        record.urls.push_back(va_arg(args, const char*));
    else if (option == CURLOPT_PROTOCOLS_STR)
        record.protocols = va_arg(args, const char*);
    else if (option == CURLOPT_REDIR_PROTOCOLS_STR)
        record.redirect_protocols = va_arg(args, const char*);
    va_end(args);
    return CURLE_OK;
}

CURLcode curl_easy_perform(CURL*) {
    CurlRecord& record = curl_record();
    ++record.performed;
    // With several URLs set, the last one counts, as a later setting replaces an earlier one.
    record.performed_url = record.urls.empty() ? std::string() : record.urls.back();
    // Judged afresh at each transfer and by exact text: "https,http" would not pass.
    record.protocols_before_perform =
        record.protocols == "http,https" &&
        (record.redirect_protocols == "http,https" || record.redirect_protocols == "https");
    return CURLE_COULDNT_CONNECT;
}

// Nothing was received: no status, no length, no redirect.
CURLcode curl_easy_getinfo(CURL*, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    // The type bits of info tell which kind of pointer the caller passed; an unhandled type leaves
    // the caller's variable untouched.
    switch (info & CURLINFO_TYPEMASK) {
        case CURLINFO_LONG:
            *va_arg(args, long*) = 0;
            break;
        case CURLINFO_OFF_T:
            *va_arg(args, curl_off_t*) = -1;
            break;
        case CURLINFO_STRING:
            *va_arg(args, char**) = nullptr;
            break;
        default:
            break;
    }
    va_end(args);
    return CURLE_OK;
}

}  // extern "C"

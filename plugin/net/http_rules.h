// What every HTTP request of the plug-in shares, whichever command or check makes it:
// libcurl's one-time set-up, the redirect rule, and the header list handed to curl.
// Needs: libcurl.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"

namespace hs {

// libcurl initialised once for the process; false when it cannot be.
bool curl_ready();

// Schemes a redirect of the request to `url` may lead to: a secure request stays
// secure (https is never redirected down to plain http), a plain one may move up to https.
const char* http_redirect_schemes(GbkView url);

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The header lines as curl takes them, in order; null when curl cannot hold them.
HeaderList header_list(const std::vector<std::string>& lines);

}  // namespace hs

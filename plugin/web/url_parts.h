// The three parts of a request URL as the web fetch connects with them: host (lower
// case, no scheme, port or path), port (explicit, else 443 for https and 80 for http)
// and path (from the first "/" after the host, query included, case kept; "/" when
// there is none). A URL without a scheme is taken as http.
// Needs: nothing.
#pragma once
#include "base/gbk.h"

namespace hs {

Gbk url_host(GbkView url);
int url_port(GbkView url);
Gbk url_path(GbkView url);

// Whether the request goes out over TLS: the first five bytes, lower-cased, are "https".
bool url_is_secure(GbkView url);

}  // namespace hs

// One HTTP/1.1 request at a time out of a connection's bytes, with bounds: the request
// line and headers, the body (Content-Length only; chunked bodies are refused) and
// the number of headers. A request that breaks a bound or the syntax gets a fixed
// status and reason, and the connection is then closed.
// Needs: nothing.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hs {

struct IncomingRequest {
  std::string method;
  std::string path;                                          // the target up to "?"
  std::string query;                                         // after "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  bool keep_alive = true;

  // The first header of that (lower-case) name, "" when absent.
  std::string_view header(std::string_view name) const;
};

struct HttpLimits {
  size_t head_bytes = 16 * 1024;  // request line and headers
  size_t body_bytes = 64 * 1024;
  size_t header_count = 64;
};

class HttpReader {
 public:
  enum class State { NeedMore, Ready, Bad };

  explicit HttpReader(HttpLimits limits = {}) : limits_(limits) {}

  // Takes more bytes and says what the buffer holds now.
  State feed(std::string_view data);
  // The complete request (State::Ready); the bytes after it stay for the next one.
  IncomingRequest take();
  // For State::Bad: the status (400, 413, 431, 501, 505) and its reason.
  int bad_status() const { return bad_status_; }
  const std::string& bad_reason() const { return bad_reason_; }

 private:
  State parse();
  State fail(int status, std::string reason);

  HttpLimits limits_;
  std::string buffer_;
  IncomingRequest parsed_;
  size_t head_end_ = 0;  // bytes of the head once parsed, 0 before
  size_t body_length_ = 0;
  State state_ = State::NeedMore;
  int bad_status_ = 0;
  std::string bad_reason_;
};

}  // namespace hs

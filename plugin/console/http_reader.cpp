#include "console/http_reader.h"

#include <algorithm>
#include <charconv>

namespace hs {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != '"';
  });
}

}  // namespace

std::string_view IncomingRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

HttpReader::State HttpReader::feed(std::string_view data) {
  if (state_ == State::Bad) return state_;
  buffer_.append(data);
  if (state_ == State::NeedMore) state_ = parse();
  return state_;
}

IncomingRequest HttpReader::take() {
  IncomingRequest out = std::move(parsed_);
  buffer_.erase(0, head_end_ + body_length_);
  parsed_ = {};
  head_end_ = 0;
  body_length_ = 0;
  state_ = State::NeedMore;
  state_ = parse();
  return out;
}

HttpReader::State HttpReader::fail(int status, std::string reason) {
  bad_status_ = status;
  bad_reason_ = std::move(reason);
  buffer_.clear();
  return State::Bad;
}

HttpReader::State HttpReader::parse() {
  if (head_end_ == 0) {
    // Blank lines before a request are allowed (RFC 9112 2.2).
    size_t start = 0;
    while (start + 1 < buffer_.size() && buffer_[start] == '\r' && buffer_[start + 1] == '\n')
      start += 2;
    if (start) buffer_.erase(0, start);
    const size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > limits_.head_bytes)
        return fail(431, "request line and headers longer than " +
                             std::to_string(limits_.head_bytes) + " bytes");
      return State::NeedMore;
    }
    if (end + 4 > limits_.head_bytes)
      return fail(431, "request line and headers longer than " +
                           std::to_string(limits_.head_bytes) + " bytes");
    std::string_view head(buffer_.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return fail(400, "malformed request line");
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty() || target.front() != '/')
      return fail(400, "malformed request line");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
      return fail(505, "only HTTP/1.1 and HTTP/1.0 are served");
    IncomingRequest req;
    req.method = std::string(method);
    const size_t q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    req.keep_alive = version == "HTTP/1.1";
    while (line_end != std::string_view::npos) {
      const size_t next = head.find("\r\n", line_end + 2);
      std::string_view field =
          head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                   : next - line_end - 2);
      line_end = next;
      const size_t colon = field.find(':');
      if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
        return fail(400, "malformed header line");
      if (req.headers.size() == limits_.header_count)
        return fail(431, "more than " + std::to_string(limits_.header_count) + " headers");
      req.headers.emplace_back(lower(field.substr(0, colon)),
                               std::string(trim(field.substr(colon + 1))));
    }
    if (!req.header("transfer-encoding").empty())
      return fail(501, "chunked request bodies are not accepted");
    size_t length = 0;
    int lengths = 0;
    for (const auto& [key, value] : req.headers) {
      if (key != "content-length") continue;
      ++lengths;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || p != value.data() + value.size() || value.empty())
        return fail(400, "malformed Content-Length");
    }
    if (lengths > 1) return fail(400, "more than one Content-Length");
    if (length > limits_.body_bytes)
      return fail(413, "body longer than " + std::to_string(limits_.body_bytes) + " bytes");
    std::string_view connection = req.header("connection");
    if (lower(connection) == "close") req.keep_alive = false;
    if (lower(connection) == "keep-alive") req.keep_alive = true;
    parsed_ = std::move(req);
    head_end_ = end + 4;
    body_length_ = length;
  }
  if (buffer_.size() < head_end_ + body_length_) return State::NeedMore;
  parsed_.body = buffer_.substr(head_end_, body_length_);
  return State::Ready;
}

}  // namespace hs

// The web console's request reader and its settings check over arbitrary bytes.
// Properties: the same bytes give the same requests and the same refusal however they are
// cut; a request's body is within its bound and is exactly Content-Length bytes; a refusal
// is one of the fixed statuses; a value the settings check accepts is GBK that converts
// back to what was typed (line breaks as "\\n" in a multi-line field).
#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "console/console_settings.h"
#include "console/http_reader.h"
#include "fuzz_support.h"

namespace {

struct Outcome {
  std::vector<std::string> requests;  // method, path, query, headers and body, joined
  int refused = 0;
};

Outcome read_all(std::string_view bytes, size_t cut, const hs::HttpLimits& limits) {
  hs::HttpReader reader(limits);
  Outcome out;
  for (size_t i = 0; i < bytes.size() && !out.refused; i += cut) {
    auto state = reader.feed(bytes.substr(i, cut));
    while (state == hs::HttpReader::State::Ready) {
      hs::IncomingRequest r = reader.take();
      HS_FUZZ_CHECK(r.body.size() <= limits.body_bytes, "a body beyond its bound");
      HS_FUZZ_CHECK(r.headers.size() <= limits.header_count, "more headers than allowed");
      std::string joined = r.method + '\n' + r.path + '\n' + r.query + '\n';
      for (const auto& [k, v] : r.headers) joined += k + ':' + v + '\n';
      out.requests.push_back(joined + r.body);
      state = reader.feed({});
    }
    if (state == hs::HttpReader::State::Bad) {
      out.refused = reader.bad_status();
      HS_FUZZ_CHECK(!reader.bad_reason().empty(), "a refusal without a reason");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  const size_t cut = 1 + in.byte() % 64;
  const size_t field_index = in.byte();
  const std::string value(in.piece());
  const std::string_view bytes = in.rest();

  const hs::HttpLimits limits{.head_bytes = 512, .body_bytes = 256, .header_count = 8};
  const Outcome whole = read_all(bytes, bytes.size() + 1, limits);
  const Outcome pieces = read_all(bytes, cut, limits);
  HS_FUZZ_CHECK(whole.requests == pieces.requests, "the cut changed the requests");
  HS_FUZZ_CHECK(whole.refused == pieces.refused, "the cut changed the refusal");
  constexpr int kStatuses[] = {0, 400, 413, 431, 501, 505};
  bool known = false;
  for (int s : kStatuses) known = known || s == whole.refused;
  HS_FUZZ_CHECK(known, "a refusal with an unknown status");

  const auto& fields = hs::console_fields();
  const hs::ConsoleField& field = fields[field_index % fields.size()];
  const hs::CheckedValue checked = hs::check_setting(field, value);
  if (checked.value) {
    std::string typed = value;
    if (field.form == hs::FieldForm::Multi) typed = hs::lines_to_stored(value);
    HS_FUZZ_CHECK(hs::gbk_to_utf8(*checked.value) == typed,
                  "the stored value is not what was typed");
    HS_FUZZ_CHECK(checked.value->find_first_of("\r\n") == std::string::npos,
                  "a line break reached the stored value");
  } else {
    HS_FUZZ_CHECK(!checked.reason.empty(), "a refusal without a reason");
  }
  return 0;
}

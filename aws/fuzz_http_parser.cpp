// Fuzzes the transport's HTTP/1.1 response reader (status line, header
// fields, Content-Length and chunked bodies). The first byte chooses how
// the rest is cut into reads, so framing is tested across read boundaries.
// Any bytes must end in a response within the limits or an error with a
// text, and the same bytes must give the same result however they arrive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aws/http_parser.hpp"

namespace {

constexpr std::size_t kHeaderLimit = 4096;
constexpr std::size_t kBodyLimit = 65536;

aws::ResponseParser Parse(std::string_view in, std::size_t step, bool bodyless) {
  aws::ResponseParser p(kHeaderLimit, kBodyLimit, bodyless);
  for (std::size_t i = 0; i < in.size() && p.state() == aws::ResponseParser::State::kMore;
       i += step) {
    p.Feed(in.substr(i, step));
  }
  p.Finish();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  const bool bodyless = (data[0] & 0x80) != 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = Parse(in, in.size() + 1, bodyless);
  auto pieces = Parse(in, step, bodyless);
  using State = aws::ResponseParser::State;
  if (whole.state() == State::kMore) std::abort();  // Finish always decides
  if (whole.state() != pieces.state() || whole.fault() != pieces.fault()) std::abort();
  if (whole.state() == State::kError && whole.error().empty()) std::abort();
  if (whole.state() == State::kDone) {
    const auto& r = whole.response();
    if (r.body.size() > kBodyLimit || r.status < 100 || r.status > 999) std::abort();
    if (r.body != pieces.response().body || r.headers != pieces.response().headers) std::abort();
  }
  return 0;
}

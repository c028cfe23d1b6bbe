/*
 * Tests ResponseParser by feeding it literal responses and checking the state, fault, error text
 * and parsed result. A table of framing cases runs through FeedAll twice, whole and bytewise, with
 * small limits so that short inputs can exceed them. The other tests feed a parser directly and
 * cover header fields, answers without a body, and the wording of errors, including how server
 * text is masked and escaped in them.
 */
#include "aws/http_parser.hpp"

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

using State = ResponseParser::State;
using Fault = ResponseParser::Fault;

// For a case that wants kError, `status` and `body` are not compared; they are checked only when
// the parser is expected to finish.
struct Case {
  const char* name;
  std::string input;
  bool closeAfter;  // the peer closes after sending `input`
  State want;
  Fault fault;
  long status;
  std::string body;
};

// Feeds `input` in pieces of `step` bytes (0: all at once), then closes
// when asked.
State FeedAll(ResponseParser& p, const std::string& input, std::size_t step, bool closeAfter) {
  // One more than the size gives a single pass for any input, and keeps the step above zero for an
  // empty one.
  if (step == 0) step = input.size() + 1;
  // Stops feeding as soon as the parser has finished or failed, so in the bytewise run the bytes
  // after a complete body are not fed at all. The run that feeds everything at once is the one
  // that tests ignoring them.
  for (std::size_t i = 0; i < input.size() && p.state() == State::kMore; i += step) {
    p.Feed(std::string_view(input).substr(i, step));
  }
  // Harmless after kDone or kError, where Finish returns the state as it is. In kMore it decides
  // between a body that ends with the connection, a truncated response and an empty reply.
  if (closeAfter) p.Finish();
  return p.state();
}

TEST(AwsResponseParser, FramesStatusHeadersAndBodies) {
  // 40 bytes, above the body limit of 32 used below. In the chunked case the size line says 28,
  // which is 40 in hex, so the size line alone already fails.
  const std::string big(40, 'z');
  // The sizes in the chunked case are hex: 5 gives "hello", 1 gives a blank and A gives the ten
  // digits, 16 bytes together. The case with eighteen f digits is malformed rather than over the
  // body limit, because the digit count is tested before the value is computed.
  const Case cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello", false,
       State::kDone, Fault::kNone, 200, "hello"},
      {"bytes after the body are ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiEXTRA",
       false, State::kDone, Fault::kNone, 200, "hi"},
      {"bare line feeds", "HTTP/1.0 404 Not Found\nContent-Length: 3\n\nnop", false, State::kDone,
       Fault::kNone, 404, "nop"},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", false, State::kDone, Fault::kNone, 204, ""},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n "
       "\r\nA\r\n0123456789\r\n"
       "0\r\nX-Trailer: t\r\n\r\n",
       false, State::kDone, Fault::kNone, 200, "hello 0123456789"},
      {"chunked wins over content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, State::kDone, Fault::kNone, 200, "ok"},
      {"body to the end of the connection", "HTTP/1.0 200 OK\r\n\r\nuntil close", true,
       State::kDone, Fault::kNone, 200, "until close"},
      {"interim answers are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 302 "
       "Found\r\n"
       "Location: /x\r\nContent-Length: 0\r\n\r\n",
       false, State::kDone, Fault::kNone, 302, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false,
       State::kDone, Fault::kNone, 304, ""},
      {"repeated equal lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\nContent-Length: 1\r\n\r\nx", false, State::kDone,
       Fault::kNone, 200, "x"},
      {"body limit by length", "HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\n", false,
       State::kError, Fault::kBodyLimit, 200, ""},
      {"body limit by chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + big,
       false, State::kError, Fault::kBodyLimit, 200, ""},
      {"body limit to close", "HTTP/1.1 200 OK\r\n\r\n" + big, false, State::kError,
       Fault::kBodyLimit, 200, ""},
      {"header limit", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'h') + "\r\n\r\n", false,
       State::kError, Fault::kHeaderLimit, 200, ""},
      {"header limit without a line end", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'h'),
       false, State::kError, Fault::kHeaderLimit, 200, ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, State::kError, Fault::kMalformed, 0, ""},
      {"bad status", "HTTP/1.1 20x OK\r\n\r\n", false, State::kError, Fault::kMalformed, 0, ""},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::kError, Fault::kMalformed, 0, ""},
      {"field without a colon", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", false, State::kError,
       Fault::kMalformed, 200, ""},
      {"space before the colon", "HTTP/1.1 200 OK\r\nBad : x\r\n\r\n", false, State::kError,
       Fault::kMalformed, 200, ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       false, State::kError, Fault::kMalformed, 200, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::kError,
       Fault::kMalformed, 200, ""},
      {"gzip transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
       State::kError, Fault::kMalformed, 200, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       State::kError, Fault::kMalformed, 200, ""},
      {"huge chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", false,
       State::kError, Fault::kMalformed, 200, ""},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX", false, State::kError,
       Fault::kMalformed, 200, ""},
      {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true,
       State::kError, Fault::kTruncated, 200, ""},
      {"closed inside the chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", true, State::kError,
       Fault::kTruncated, 200, ""},
      {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-", true, State::kError,
       Fault::kTruncated, 200, ""},
      {"closed before anything", "", true, State::kError, Fault::kEmpty, 0, ""},
  };
  for (const Case& c : cases) {
    // Whole, and one byte at a time: framing must not depend on how the
    // bytes arrive.
    for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
      // At most 200 header bytes and 32 body bytes: a Content-Length of 33 is one too many, and a
      // field with 300 characters of value breaks the header limit with or without its line end.
      ResponseParser p(200, 32);
      State got = FeedAll(p, c.input, step, c.closeAfter);
      // The trace names the case and the way it was fed, since both runs share the expectations
      // below.
      SCOPED_TRACE(std::string(c.name) + (step == 1 ? " (bytewise)" : ""));
      EXPECT_EQ(got, c.want) << p.error();
      EXPECT_EQ(p.fault(), c.fault) << p.error();
      if (c.want == State::kDone) {
        EXPECT_EQ(p.response().status, c.status);
        EXPECT_EQ(p.response().body, c.body);
      } else {
        EXPECT_FALSE(p.error().empty());
      }
    }
  }
}

TEST(AwsResponseParser, KeepsHeaderFieldsInOrderAndTrimmed) {
  ResponseParser p(1024, 1024);
  // Blanks around a value go while the one inside "a b" stays, and an empty value is kept as a
  // field. The folded line is trimmed and joined to the previous value by one blank, giving "first
  // second".
  ASSERT_EQ(p.Feed("HTTP/1.1 200 OK\r\nX-One:  a b \r\nx-two:\r\nX-Fold: first\r\n  second\r\n"
                   "Content-Length: 0\r\n\r\n"),
            State::kDone);
  const Headers want = {
      {"X-One", "a b"}, {"x-two", ""}, {"X-Fold", "first second"}, {"Content-Length", "0"}};
  EXPECT_EQ(p.response().headers, want);
  // Fields keep the letter case they were sent with, while the lookup ignores it.
  EXPECT_EQ(p.response().Header("x-one"), "a b");
}

TEST(AwsResponseParser, BodylessAnswersEndWithTheirHeader) {
  // A CONNECT's 200 opens a tunnel; what follows is no body.
  ResponseParser p(1024, 0, /*bodyless=*/true);
  // The body limit is 0 in both parsers, so treating anything as a body would show up as an error.
  EXPECT_EQ(p.Feed("HTTP/1.1 200 Connection established\r\n\r\n"), State::kDone);
  ResponseParser head(1024, 0, /*bodyless=*/true);
  // Without `bodyless` the announced 500 bytes would break the limit of 0; here the length is not
  // even looked at.
  EXPECT_EQ(head.Feed("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"), State::kDone);
}

TEST(AwsResponseParser, ErrorTextsNameTheLimit) {
  ResponseParser p(1024, 10);
  // The announced length, one above the limit, is enough; no body byte is sent.
  p.Feed("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n");
  EXPECT_EQ(p.error(), "response larger than 10 bytes");
  ResponseParser h(20, 10);
  // The status line takes 17 bytes with its CR LF and fits into 20. The field adds 19, and 36 is
  // over the limit.
  h.Feed("HTTP/1.1 200 OK\r\nX-Long: 123456789\r\n");
  EXPECT_EQ(h.error(), "response header larger than 20 bytes");
  ResponseParser e(20, 10);
  // Finish without any Feed stands for a connection closed before the first byte.
  e.Finish();
  EXPECT_EQ(e.error(), "empty reply from server");
}

TEST(AwsResponseParser, ServerTextInErrorsIsRedactedAndEscaped) {
  const std::string secret = "FQoGZXIvYXdzEXAMPLETOKEN//+=";
  // Must be alive while the parsers run, because the "secret" case expects the value to be masked
  // as one the process holds.
  const awstest::ScopedSecret remembered(secret);
  // Inputs with a NUL are built with an explicit length, as a plain literal would end at the NUL:
  // 17 bytes of status line, 19 of field name, colon and blank, and 5 of value make 41. The bare
  // CR in that value survives because only a CR right before the line feed is stripped.
  struct TextCase {
    const char* name;
    std::string head;  // the status line and header fields, without the blank line
    std::string err;
  } cases[] = {
      // The status line's text is never shown.
      {"status line with a secret and an escape", "HTTP/1.1 2\x1b[2J " + secret,
       "not an HTTP/1.x response"},
      {"status line with NUL", std::string("HTTP/1.1 200\0OK", 15), "not an HTTP/1.x response"},
      // A header value is.
      {"escape sequence", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\x1b[31m",
       "unsupported Transfer-Encoding \"gzip\\x1b[31m\""},
      {"NUL and a bare CR", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: a\0b\rc", 41),
       "unsupported Transfer-Encoding \"a\\x00b\\rc\""},
      {"secret", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-" + secret,
       "unsupported Transfer-Encoding \"x-<sensitive>\""},
      {"quote", "HTTP/1.1 200 OK\r\nTransfer-Encoding: a\"b",
       "unsupported Transfer-Encoding \"a\\\"b\""},
      {"long value", "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + std::string(300, 'x'),
       "unsupported Transfer-Encoding \"" + std::string(128, 'x') + "...\""},
  };
  for (const auto& c : cases) {
    ResponseParser p(4096, 4096);
    // The added line ends close the last field and then the header. The Transfer-Encoding is
    // judged only at that blank line, whereas a bad status line fails as soon as its own line
    // ends.
    EXPECT_EQ(p.Feed(c.head + "\r\n\r\n"), State::kError) << c.name;
    // Compares the whole text, so the quotes, the escapes and the cut at 128 characters followed
    // by "..." are all pinned.
    EXPECT_EQ(p.error(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace aws

/*
 * Turns the bytes of one HTTP/1.x response, arriving in pieces of whatever size, into a status,
 * header fields and a body. Feed appends each piece to buffer_ and loops over step_, consuming
 * lines or runs of body bytes until the data runs out or state_ leaves kMore. The blank line after
 * the header fields leads to HeadComplete, which picks the body's framing from them. Once state_
 * is kDone or kError, Feed and Finish return it unchanged. A body without a stated length can end
 * well only through Finish, so the caller must report the close.
 */
#include "aws/http_parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Lower;

// A chunk-size line is a hex number and optional extensions; nothing
// legitimate comes near this.
constexpr std::size_t kMaxChunkLine = 4096;

// HTTP's optional white space is space and tab alone.
std::string_view Trim(std::string_view s) { return text::Trim(s, text::kBlank); }

// Field names may hold these characters alone, so a blank before the colon, as in "Bad : x", makes
// the field malformed.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "HTTP/1.x DDD reason": the status, or -1.
long ParseStatusLine(std::string_view line) {
  // The length test comes first because the code below indexes up to line[11]. "HTTP/2 200" has 10
  // characters and already fails here.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' ||
      line[8] != ' ') {
    return -1;
  }
  long status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    status = status * 10 + (line[i] - '0');
  }
  // The character after the three digits must be a blank or the end of the line: "HTTP/1.1 204"
  // passes, "HTTP/1.1 2000" does not.
  if (status < 100 || (line.size() > 12 && line[12] != ' ')) return -1;
  return status;
}

}  // namespace

ResponseParser::ResponseParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes, bool bodyless)
    : maxHeaderBytes_(maxHeaderBytes), maxBodyBytes_(maxBodyBytes), bodyless_(bodyless) {}

// Clearing buffer_ invalidates every view into it, so callers return at once and `error` must be a
// string of its own.
ResponseParser::State ResponseParser::Fail(Fault fault, std::string error) {
  state_ = State::kError;
  fault_ = fault;
  error_ = std::move(error);
  buffer_.clear();
  pos_ = 0;
  return state_;
}

// Without a line feed pos_ stays put, so the next call scans the same line again from its start.
// The view in *line points into buffer_ and holds only until buffer_ changes.
bool ResponseParser::TakeLine(std::string_view* line) {
  std::size_t nl = buffer_.find('\n', pos_);
  if (nl == std::string::npos) return false;
  std::string_view l(buffer_.data() + pos_, nl - pos_);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  *line = l;
  pos_ = nl + 1;
  return true;
}

ResponseParser::State ResponseParser::AppendBody(std::string_view data) {
  // Checked before appending, so the body never exceeds maxBodyBytes_. The subtraction in the
  // kChunkSize step of Feed relies on that.
  if (response_.body.size() + data.size() > maxBodyBytes_) {
    return Fail(Fault::kBodyLimit, fmt::format("response larger than {} bytes", maxBodyBytes_));
  }
  response_.body.append(data);
  return state_;
}

ResponseParser::State ResponseParser::HeadComplete() {
  const long status = response_.status;
  // 101 is excluded because no further HTTP response follows it; it ends with its header below.
  // headerBytes_ is not reset here, so all interim answers and the final header share one limit.
  if (status >= 100 && status < 200 && status != 101) {
    // An interim answer (100 Continue, 103 Early Hints): the real one follows.
    statusSeen_ = false;
    response_.status = 0;
    response_.headers.clear();
    return state_;
  }
  // Must precede the look at the framing fields: a 304 or an answer to HEAD may carry a
  // Content-Length for a body that is not sent, and waiting for it would stall.
  if (bodyless_ || status < 200 || status == 204 || status == 304) {
    step_ = Step::kDone;
    return state_;
  }
  bool chunked = false;
  bool haveLength = false;
  std::size_t length = 0;
  for (const auto& [name, value] : response_.headers) {
    const std::string n = Lower(name);
    if (n == "transfer-encoding") {
      // The whole value is compared, so a list such as "gzip, chunked" is refused rather than
      // delivered still compressed.
      if (Lower(Trim(value)) != "chunked") {
        return Fail(Fault::kMalformed,
                    fmt::format("unsupported Transfer-Encoding {}",
                                ClipServerText(value, 128, TextQuoting::kQuoted)));
      }
      chunked = true;
    } else if (n == "content-length") {
      // Repeated values (as separate fields or a list) must agree.
      std::string_view rest = value;
      while (true) {
        std::string_view item = Trim(rest.substr(0, rest.find(',')));
        // 19 digits stay below 10^19, which fits a 64-bit size_t, so the sum below cannot
        // overflow. An empty item, as after the comma in "1,", is refused too.
        if (item.empty() || item.size() > 19 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return Fail(Fault::kMalformed, "bad Content-Length");
        }
        std::size_t v = 0;
        for (char c : item) v = v * 10 + static_cast<std::size_t>(c - '0');
        if (haveLength && v != length) return Fail(Fault::kMalformed, "conflicting Content-Length");
        haveLength = true;
        length = v;
        auto comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
  }
  // Chunked framing is tested first and so wins over a Content-Length, whose value is then
  // ignored.
  if (chunked) {
    step_ = Step::kChunkSize;
  } else if (haveLength) {
    // A body announced as too long fails before any of it is read.
    if (length > maxBodyBytes_) {
      return Fail(Fault::kBodyLimit, fmt::format("response larger than {} bytes", maxBodyBytes_));
    }
    remaining_ = length;
    step_ = length == 0 ? Step::kDone : Step::kLengthBody;
  } else {
    step_ = Step::kUntilClose;
  }
  return state_;
}

ResponseParser::State ResponseParser::Feed(std::string_view data) {
  if (state_ != State::kMore) return state_;
  if (!data.empty()) sawAnyByte_ = true;
  buffer_.append(data);
  while (state_ == State::kMore) {
    std::string_view line;
    switch (step_) {
      case Step::kHead: {
        std::size_t before = pos_;
        if (!TakeLine(&line)) {
          // The unfinished line counts as well; otherwise a peer that sends no line feed could
          // grow buffer_ without bound.
          if (headerBytes_ + (buffer_.size() - pos_) > maxHeaderBytes_) {
            return Fail(Fault::kHeaderLimit,
                        fmt::format("response header larger than {} bytes", maxHeaderBytes_));
          }
          goto more;
        }
        headerBytes_ += pos_ - before;
        if (headerBytes_ > maxHeaderBytes_) {
          return Fail(Fault::kHeaderLimit,
                      fmt::format("response header larger than {} bytes", maxHeaderBytes_));
        }
        if (!statusSeen_) {
          long status = ParseStatusLine(line);
          if (status < 0) return Fail(Fault::kMalformed, "not an HTTP/1.x response");
          response_.status = status;
          statusSeen_ = true;
        } else if (line.empty()) {
          // The result can be dropped: a failure is in state_, which the loop condition tests
          // next.
          HeadComplete();
        } else if (line.front() == ' ' || line.front() == '\t') {
          // An obsolete folded continuation of the previous field.
          if (response_.headers.empty()) return Fail(Fault::kMalformed, "bad header field");
          auto& value = response_.headers.back().second;
          value += ' ';
          value += Trim(line);
        } else {
          auto colon = line.find(':');
          if (colon == 0 || colon == std::string_view::npos ||
              !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                           IsTokenChar)) {
            return Fail(Fault::kMalformed, "bad header field");
          }
          response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(Trim(line.substr(colon + 1))));
        }
        break;
      }
      case Step::kLengthBody: {
        // Takes what has arrived, up to the end of the body, so bytes beyond Content-Length are
        // not appended.
        std::size_t n = std::min(remaining_, buffer_.size() - pos_);
        if (n == 0) goto more;
        if (AppendBody(std::string_view(buffer_).substr(pos_, n)) != State::kMore) return state_;
        pos_ += n;
        remaining_ -= n;
        if (remaining_ == 0) step_ = Step::kDone;
        break;
      }
      case Step::kChunkSize: {
        if (!TakeLine(&line)) {
          if (buffer_.size() - pos_ > kMaxChunkLine)
            return Fail(Fault::kMalformed, "bad chunk size");
          goto more;
        }
        if (line.size() > kMaxChunkLine) return Fail(Fault::kMalformed, "bad chunk size");
        std::string_view digits = Trim(line.substr(0, line.find(';')));
        // 16 hex digits are exactly 64 bits, so the shift-like sum below cannot overflow a 64-bit
        // size_t.
        if (digits.empty() || digits.size() > 16) return Fail(Fault::kMalformed, "bad chunk size");
        std::size_t size = 0;
        for (char c : digits) {
          int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
          if (d < 0) return Fail(Fault::kMalformed, "bad chunk size");
          size = size * 16 + static_cast<std::size_t>(d);
        }
        // Written as a subtraction because adding a huge size to the body length could wrap. With
        // a limit of 32 and an empty body, "28" is 40 and fails here.
        if (size > maxBodyBytes_ - response_.body.size()) {
          return Fail(Fault::kBodyLimit,
                      fmt::format("response larger than {} bytes", maxBodyBytes_));
        }
        remaining_ = size;
        step_ = size == 0 ? Step::kTrailer : Step::kChunkData;
        break;
      }
      case Step::kChunkData: {
        std::size_t n = std::min(remaining_, buffer_.size() - pos_);
        if (n == 0) goto more;
        if (AppendBody(std::string_view(buffer_).substr(pos_, n)) != State::kMore) return state_;
        pos_ += n;
        remaining_ -= n;
        if (remaining_ == 0) step_ = Step::kChunkEnd;
        break;
      }
      case Step::kChunkEnd:
        if (!TakeLine(&line)) {
          std::string_view rest = std::string_view(buffer_).substr(pos_);
          // Only a lone CR can still become a valid line end. Anything else fails now instead of
          // waiting for a line feed that may not come.
          if (rest.size() >= 2 || (rest.size() == 1 && rest[0] != '\r')) {
            return Fail(Fault::kMalformed, "bad chunk end");
          }
          goto more;
        }
        if (!line.empty()) return Fail(Fault::kMalformed, "bad chunk end");
        step_ = Step::kChunkSize;
        break;
      case Step::kTrailer: {
        std::size_t before = pos_;
        bool complete = TakeLine(&line);
        // An incomplete trailer line is tested against the limit but not added to headerBytes_,
        // since the next Feed counts it again from the same pos_.
        std::size_t taken = complete ? pos_ - before : buffer_.size() - pos_;
        if (headerBytes_ + taken > maxHeaderBytes_) {
          return Fail(Fault::kHeaderLimit,
                      fmt::format("response header larger than {} bytes", maxHeaderBytes_));
        }
        if (!complete) goto more;
        headerBytes_ += taken;
        if (line.empty()) step_ = Step::kDone;  // trailer fields are read and dropped
        break;
      }
      case Step::kUntilClose: {
        std::string_view rest = std::string_view(buffer_).substr(pos_);
        if (AppendBody(rest) != State::kMore) return state_;
        pos_ = buffer_.size();
        goto more;
      }
      case Step::kDone:
        // Reached on one more pass after a step sets kDone; this is where surplus bytes are
        // dropped.
        state_ = State::kDone;
        buffer_.clear();
        pos_ = 0;
        return state_;
    }
  }
more:
  // Drops the consumed bytes once per call rather than per line, leaving just the unfinished rest
  // for the next Feed.
  if (state_ == State::kMore && pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  return state_;
}

ResponseParser::State ResponseParser::Finish() {
  if (state_ != State::kMore) return state_;
  if (step_ == Step::kUntilClose) {
    state_ = State::kDone;
    return state_;
  }
  // Must come before the kHead test, because a parser that has seen nothing is in kHead too.
  if (!sawAnyByte_) return Fail(Fault::kEmpty, "empty reply from server");
  if (step_ == Step::kHead)
    return Fail(Fault::kTruncated, "connection closed inside the response header");
  return Fail(
      Fault::kTruncated,
      fmt::format("connection closed after {} bytes of the response body", response_.body.size()));
}

}  // namespace aws

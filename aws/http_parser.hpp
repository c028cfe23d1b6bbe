// The HTTP/1.1 response reader of the transport: status line, header fields
// and a body framed by Content-Length, chunked transfer coding or the end of
// the connection. It only parses bytes; the transport feeds it what arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "aws/http.hpp"

namespace aws {

class ResponseParser {
 public:
  enum class State { kMore, kDone, kError };
  enum class Fault {
    kNone,
    kMalformed,    // not an HTTP/1.x response, or bad framing
    kHeaderLimit,  // status line and header fields above maxHeaderBytes
    kBodyLimit,    // body above maxBodyBytes
    kTruncated,    // the connection ended before the response did
    kEmpty,        // the connection ended before any byte arrived
  };

  // `bodyless`: the request was HEAD, or a CONNECT whose 2xx answer opens a
  // tunnel; such answers end with their header fields.
  ResponseParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes, bool bodyless = false);

  // Consumes `data`. kDone once a whole final response (interim 1xx answers
  // are skipped) has been read; bytes after it are ignored. kError with
  // fault() and error() set.
  State Feed(std::string_view data);
  // The peer closed the connection: kDone for a body that runs to the end
  // of the connection, else kError (kTruncated or kEmpty).
  State Finish();

  State state() const { return state_; }
  Fault fault() const { return fault_; }
  const std::string& error() const { return error_; }
  // Body bytes received so far (after chunk decoding).
  std::size_t bodyBytes() const { return response_.body.size(); }
  HttpResponse& response() { return response_; }

 private:
  enum class Step {
    kHead,
    kLengthBody,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailer,
    kUntilClose,
    kDone
  };

  State Fail(Fault fault, std::string error);
  State HeadComplete();
  // One line from buffer_ starting at pos_ without its CR LF (or LF), or
  // false when none is complete yet.
  bool TakeLine(std::string_view* line);
  State AppendBody(std::string_view data);

  std::size_t maxHeaderBytes_;
  std::size_t maxBodyBytes_;
  bool bodyless_;
  State state_ = State::kMore;
  Fault fault_ = Fault::kNone;
  std::string error_;
  Step step_ = Step::kHead;
  std::string buffer_;  // bytes not consumed yet
  std::size_t pos_ = 0;
  std::size_t headerBytes_ = 0;
  bool sawAnyByte_ = false;
  bool statusSeen_ = false;
  std::size_t remaining_ = 0;  // of a Content-Length body or a chunk
  HttpResponse response_;
};

}  // namespace aws

// HttpResponseReader: reads one HTTP/1.1 response from the bytes of a
// connection, with Beast's parser: a Content-Length, chunked or
// close-delimited body, at most kMaxBody bytes of body and 64 KiB of header.
// Interim 1xx answers are skipped. It keeps no more than one header's worth
// of unread bytes. [any] thread, one reader per response.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace hv::plugin {

class HttpResponseReader {
 public:
  static constexpr size_t kMaxBody = 1048576;
  enum class State { kNeedMore, kDone, kTooLarge, kMalformed };

  HttpResponseReader();
  ~HttpResponseReader();
  HttpResponseReader(const HttpResponseReader&) = delete;
  HttpResponseReader& operator=(const HttpResponseReader&) = delete;

  // Reads the next bytes of the connection. Once the state is not
  // kNeedMore, later calls change nothing.
  State feed(std::string_view bytes);
  // The connection ended: completes a close-delimited body, else the
  // response was cut short (kMalformed).
  State finish();

  State state() const { return state_; }
  // The status once the header is read, else 0.
  int status() const;
  // The whole body, once the state is kDone.
  std::string takeBody();

 private:
  struct Parser;
  State parse();
  std::unique_ptr<Parser> parser_;
  std::string pending_;
  State state_ = State::kNeedMore;
};

}  // namespace hv::plugin

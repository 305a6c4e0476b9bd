#include "plugin/service/src/http_response_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace hv::plugin {

namespace http = boost::beast::http;

namespace {

constexpr size_t kMaxHeader = 65536;

// Beast takes any three digits; an answer's status is 100 to 599.
bool plausibleStatus(unsigned status) { return status >= 100 && status <= 599; }

}  // namespace

struct HttpResponseReader::Parser {
  Parser() {
    parser.eager(true);
    parser.header_limit(kMaxHeader);
    parser.body_limit(kMaxBody);
  }
  http::response_parser<http::string_body> parser;
};

HttpResponseReader::HttpResponseReader() : parser_(std::make_unique<Parser>()) {}

HttpResponseReader::~HttpResponseReader() = default;

HttpResponseReader::State HttpResponseReader::feed(std::string_view bytes) {
  if (state_ != State::kNeedMore) return state_;
  if (pending_.size() + bytes.size() > kMaxHeader + kMaxBody) return state_ = State::kMalformed;
  pending_.append(bytes);
  return state_ = parse();
}

HttpResponseReader::State HttpResponseReader::parse() {
  while (!pending_.empty()) {
    // Beast 1.81 asserts on a final chunk handed over again with under five
    // bytes; every chunk header up to the end of the body is at least that
    // long, so waiting for five loses nothing.
    auto& beast = parser_->parser;
    if (beast.is_header_done() && beast.chunked() && !beast.is_done() && pending_.size() < 5) {
      return State::kNeedMore;
    }
    boost::system::error_code ec;
    const size_t used = parser_->parser.put(boost::asio::buffer(pending_), ec);
    pending_.erase(0, used);
    if (ec == http::error::need_more) return State::kNeedMore;
    if (ec == http::error::body_limit) return State::kTooLarge;
    if (ec) return State::kMalformed;
    if (parser_->parser.is_header_done() && !plausibleStatus(parser_->parser.get().result_int())) {
      return State::kMalformed;
    }
    if (!parser_->parser.is_done()) continue;
    const int status = parser_->parser.get().result_int();
    // An interim answer (100 Continue and the like) comes before the real one.
    if (status >= 100 && status < 200 && status != 101) {
      parser_ = std::make_unique<Parser>();
      continue;
    }
    return State::kDone;
  }
  return parser_->parser.is_done() ? State::kDone : State::kNeedMore;
}

HttpResponseReader::State HttpResponseReader::finish() {
  if (state_ != State::kNeedMore) return state_;
  // Beast reads an end only after some of the answer (a header cut short is never "some").
  if (!parser_->parser.got_some()) return state_ = State::kMalformed;
  boost::system::error_code ec;
  parser_->parser.put_eof(ec);
  if (ec == http::error::body_limit) return state_ = State::kTooLarge;
  return state_ = (!ec && parser_->parser.is_done()) ? State::kDone : State::kMalformed;
}

int HttpResponseReader::status() const {
  if (!parser_->parser.is_header_done()) return 0;
  const unsigned status = parser_->parser.get().result_int();
  return plausibleStatus(status) ? static_cast<int>(status) : 0;
}

std::string HttpResponseReader::takeBody() {
  if (state_ != State::kDone) return {};
  return std::move(parser_->parser.get().body());
}

}  // namespace hv::plugin

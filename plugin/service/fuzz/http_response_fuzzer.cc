// HTTP answers as the plug-in's HTTPS request reads them, in pieces of any
// size: no crash, and a finished read never holds more than the body limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/service/src/http_response_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hv::plugin::HttpResponseReader;
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  HttpResponseReader reader;
  for (size_t at = 0; at < wire.size() && reader.state() == HttpResponseReader::State::kNeedMore; at += step) {
    reader.feed(wire.substr(at, step));
  }
  const auto state = reader.finish();
  const int status = reader.status();
  const std::string body = reader.takeBody();
  if (body.size() > HttpResponseReader::kMaxBody) std::abort();
  if (state != HttpResponseReader::State::kDone && !body.empty()) std::abort();
  if (state == HttpResponseReader::State::kDone && (status < 100 || status > 599)) std::abort();
  return 0;
}

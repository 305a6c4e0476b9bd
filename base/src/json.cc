#include "base/json.h"

#include <nlohmann/json.hpp>

namespace hv {
namespace {

struct TooDeep {};

template <class J>
Result<J, std::string> parse(std::string_view text, int max_depth) {
  try {
    typename J::parser_callback_t cb = [max_depth](int depth, nlohmann::detail::parse_event_t event, J&) {
      if ((event == nlohmann::detail::parse_event_t::object_start ||
           event == nlohmann::detail::parse_event_t::array_start) &&
          depth >= max_depth) {
        throw TooDeep{};
      }
      return true;
    };
    return J::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true);
  } catch (const TooDeep&) {
    return Unexpected(std::string("nesting too deep"));
  } catch (const std::exception& e) {
    return Unexpected(std::string(e.what()));
  }
}

}  // namespace

Result<nlohmann::json, std::string> json_parse(std::string_view text, int max_depth) {
  return parse<nlohmann::json>(text, max_depth);
}
Result<nlohmann::ordered_json, std::string> json_parse_ordered(std::string_view text, int max_depth) {
  return parse<nlohmann::ordered_json>(text, max_depth);
}

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string json_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hv

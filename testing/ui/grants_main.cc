// hv-ui-grants: prints the command bridge's grants as JSON, window label to
// the commands it may call, for the browser tests' program double.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/bridge/core/command_table.h"

int main() {
  nlohmann::json grants = nlohmann::json::object();
  for (std::string_view window : hv::bridge::kWindowLabels) {
    nlohmann::json names = nlohmann::json::array();
    const auto table = hv::bridge::command_table();
    for (size_t i = 0; i < table.size(); ++i) {
      if (hv::bridge::window_granted(window, i)) names.push_back(std::string(table[i].name));
    }
    grants[std::string(window)] = std::move(names);
  }
  std::puts(grants.dump().c_str());
  return 0;
}

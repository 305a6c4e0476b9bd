// Writers of the report keys and the relay probe entries.
#include <nlohmann/json.hpp>

#include "desktop/records/relay_probe.h"
#include "desktop/records/report_keys.h"

namespace hv::records {

nlohmann::json report_keys_serialize(const ReportKeys& k) {
  // Started as an explicit array so that an empty list is written as [] and not as null.
  nlohmann::json frames = nlohmann::json::array();
  // nlohmann makes an object from a list whose elements are all pairs led by a string, so each
  // entry becomes an object with these keys.
  for (const auto& f : k.frames) frames.push_back({{"kid", f.kid}, {"ctr", f.ctr}, {"meta", f.meta}, {"f", f.f}});
  nlohmann::json manifests = nlohmann::json::array();
  for (const auto& m : k.manifests) manifests.push_back({{"leaf", m.leaf}, {"m", m.m}});
  nlohmann::json slots = nlohmann::json::array();
  for (const auto& s : k.slots) slots.push_back({{"kid", s.kid}, {"slot", s.slot}, {"key", s.key}});
  nlohmann::json out = nlohmann::json::object();
  out["v"] = k.v;
  out["sid"] = k.sid;
  out["gen"] = k.gen;
  out["ticket"] = k.ticket;
  out["key"] = k.key;
  out["frames"] = std::move(frames);
  out["manifests"] = std::move(manifests);
  out["slots"] = std::move(slots);
  return out;
}

// Keeps the order of the probes and stops at max_count: of 5 probes with a limit of 3, the first
// three are written.
std::vector<nlohmann::json> relay_probe_list_serialize(std::span<const RelayProbe> probes, size_t max_count) {
  std::vector<nlohmann::json> out;
  for (size_t i = 0; i < probes.size() && i < max_count; ++i) {
    nlohmann::json o = nlohmann::json::object();
    o["relay"] = probes[i].relay;
    o["ok"] = probes[i].ok;
    // A failed probe has no handshake_ms member at all, so readers must not expect the key when ok
    // is false.
    if (probes[i].ok) o["handshake_ms"] = probes[i].handshake_ms;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace hv::records

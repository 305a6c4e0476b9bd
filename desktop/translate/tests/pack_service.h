// The service side of language-pack tests: the service double on loopback
// with a client that reaches it, and a publisher that signs a pack with a key
// of its own and serves its manifest, signature and files.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/update/build_settings.h"
#include "desktop/update/pack_manifest.h"
#include "testing/update/sig_fixtures.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace hv::translate::trtest {

inline const hv::testing::TestCa& pack_test_ca() {
  static const hv::testing::TestCa ca;
  return ca;
}

struct PackService {
  PackService()
      : client(*service::ApiClient::create(
            "https://hv.test", hv::testing::service_test_net("hv.test", service.port(), 0, pack_test_ca().ca_pem()))) {}

  // Signs and serves `files` (relative path -> bytes) as pack `version`.
  // Returns the manifest's bytes.
  std::string publish(uint32_t version, const std::map<std::string, std::string>& files,
                      const std::string& min_app = "0.4.0") {
    std::string list;
    for (const auto& [path, bytes] : files) {
      if (!list.empty()) list += ",";
      list += R"({"path":")" + path + R"(","sha256":")" + update::testing::sha256_hex(bytes) + R"(","size":)" +
              std::to_string(bytes.size()) + R"(,"licence":"MIT"})";
      service.reply("GET", base + std::to_string(version) + "/" + path, {200, bytes, "application/octet-stream"});
    }
    const std::string manifest = R"({"pack":"translate-en-ru","version":)" + std::to_string(version) +
                                 R"(,"min_app":")" + min_app + R"(","files":[)" + list + "]}";
    service.reply("GET", base + "pack.json", {200, manifest, "application/json"});
    service.reply("GET", base + "pack.json.sig",
                  {200, key.sign(as_bytes(manifest), std::string(update::pack_namespace())), "text/plain"});
    return manifest;
  }


  const std::string base = "/session/packs/translate-en-ru/";
  update::testing::SecurityKey key;
  hv::testing::ServiceDouble service{pack_test_ca(), "hv.test"};
  std::shared_ptr<const service::ApiClient> client;
};

}  // namespace hv::translate::trtest

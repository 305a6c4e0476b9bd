// hv-dev-service: the local stand-in of the outside service for trying the
// programs on one machine. Starts the service double and the relay double on
// loopback with a test CA made at start, prints their addresses and the CA,
// and runs until standard input closes or the process is interrupted.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  const std::string domain = argc > 1 ? argv[1] : "hv.test";
  hv::testing::TestCa ca;
  hv::testing::ServiceDouble service(ca, domain);
  hv::testing::RelayDoubleOptions options;
  options.cert_hosts = {"relay1." + domain, "*." + domain};
  hv::testing::RelayDouble relay(ca, options);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("service https://%s -> 127.0.0.1:%u\n", domain.c_str(), unsigned(service.port()));
  std::printf("relay   wss://relay1.%s/session/ws -> 127.0.0.1:%u\n", domain.c_str(), unsigned(relay.port()));
  std::printf("test CA (trust it only for this service):\n%s", ca.ca_pem().c_str());
  std::printf("press Ctrl-D or Ctrl-C to stop\n");
  std::fflush(stdout);
  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
  }
  return 0;
}

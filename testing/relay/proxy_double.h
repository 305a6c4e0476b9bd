// ProxyDouble: an HTTP CONNECT proxy on loopback. It records each request
// head and answers with a scripted reply: by default "HTTP/1.0 200
// Connection established" and a tunnel to `target_port` on 127.0.0.1;
// otherwise any head (a 407 refusal, an oversized head), sent whole or one
// byte at a time with a pause, optionally followed by extra bytes before the
// tunnel starts. Runs its own thread; methods may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hv::testing {

struct ProxyScript {
  std::string head = "HTTP/1.0 200 Connection established\r\n\r\n";
  bool tunnel = true;  // after the head, relay bytes to the target
  std::chrono::milliseconds byte_pause{0};  // pause between the head's bytes
  std::string after_head;  // sent in the same write as the head (whole heads only)
};

class ProxyDouble {
 public:
  explicit ProxyDouble(uint16_t target_port);
  ~ProxyDouble();
  ProxyDouble(const ProxyDouble&) = delete;
  ProxyDouble& operator=(const ProxyDouble&) = delete;

  uint16_t port() const { return port_; }
  void set_script(ProxyScript script);
  // Request heads received so far, in order.
  std::vector<std::string> requests() const;
  // Connections accepted so far, whether or not they sent a head.
  size_t connection_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace hv::testing

// AppLinkDouble: the desktop program's side of the app link for the
// plug-in's tests. It listens on 127.0.0.1, writes "applink.json" (port and
// secret) into a data folder, reads one request line per connection, records
// it, closes without a reply on a wrong secret, and answers each operation
// with its scripted reply line, or one of the faults: stall (never answer),
// trickle (a byte every `trickle_gap`), early close. Every method may be
// called from the test's thread; the destructor ends every connection.
//
// An "e2e_watch" request needs no secret and gets no reply from the double:
// its connection goes to the watch handler, as the desktop hands it to its
// end-to-end watch; without a handler it is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hv::testing {

class AppLinkDouble {
 public:
  enum class Fault { kNone, kStall, kTrickle, kCloseEarly };
  struct Script {
    std::string reply_line = R"({"status":200})";  // "\n" is added
    Fault fault = Fault::kNone;
  };

  // Writes `data_dir`/applink.json; the folder is created.
  explicit AppLinkDouble(std::filesystem::path data_dir);
  ~AppLinkDouble();
  AppLinkDouble(const AppLinkDouble&) = delete;
  AppLinkDouble& operator=(const AppLinkDouble&) = delete;

  uint16_t port() const { return port_; }
  const std::string& secret() const { return secret_; }
  void script(const std::string& op, Script s);
  // Takes over an "e2e_watch" connection on the double's serving thread: the
  // socket (the handler closes it), the request line and any bytes read past it.
  using WatchHandler = std::function<void(int fd, const std::string& line, const std::string& rest)>;
  void on_watch(WatchHandler handler);
  std::chrono::milliseconds trickle_gap{100};

  size_t connections() const;
  // The request lines received, without their "\n", in arrival order.
  std::vector<std::string> lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::string secret_;
};

}  // namespace hv::testing

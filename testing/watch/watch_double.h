// WatchDouble: the desktop program's end of the key watch link for the
// plug-in's tests, on the desktop's own watch-line crypto, reached through
// the app-link double's "e2e_watch" hand-off. Per connection: the challenge
// (or a scripted fault in it), the plug-in's proof, the hello, then the
// greeting lines (key statements) sealed; afterwards whatever the test sends,
// pings while they are on, and a record of every line the plug-in sent.
// Every method may be called from the test's thread; connections are served
// on the app-link double's threads and end when the double is destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/applink/app_link_double.h"

namespace hv::testing {

class WatchDouble {
 public:
  enum class Challenge { kGood, kWrongMac, kShortNonce, kLongNonce, kShortMac, kNoAnswer };

  // Writes `data_dir`/applink.json for the app-link double it owns.
  explicit WatchDouble(std::filesystem::path data_dir);
  ~WatchDouble();
  WatchDouble(const WatchDouble&) = delete;
  WatchDouble& operator=(const WatchDouble&) = delete;

  AppLinkDouble& app_link() { return link_; }
  const std::string& secret() const { return link_.secret(); }

  void set_challenge(Challenge c);
  // Plain JSON lines sealed to each new connection right after its hello.
  void set_greeting(std::vector<std::string> lines);
  // {"t":"ping"} every `every` while on (on, every second, by default).
  void set_pings(bool on, std::chrono::milliseconds every = std::chrono::seconds(1));
  // One sealed line to every connection past its hello (or, while there
  // is none, to the next one), in upper-case hex when asked.
  void send(std::string json, bool upper_case = false);
  // Bytes as they are, not sealed: a line that does not open.
  void send_raw(std::string text);
  // Ends every connection past its hello without a word.
  void drop();

  int connections() const;  // watch connections handed over
  int hellos() const;       // connections that reached the hello
  int ended() const;        // connections that ended
  // Every line the plug-in sent after its proof, opened, in order; a line
  // that did not open is recorded as "<bad line>".
  std::vector<std::string> received() const;
  std::vector<std::string> received(std::string_view type) const;  // those whose "t" is `type`
  // Waits until `pred` holds, checked on each change and every 20 ms.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  AppLinkDouble link_;
};

}  // namespace hv::testing

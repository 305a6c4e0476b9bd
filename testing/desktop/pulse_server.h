// PulseServer: a private PulseAudio daemon for tests, with one 48 kHz stereo
// null sink ("hv_null") and a socket in its own runtime folder, reached as
// server(); children that should play on it get child_env(). Stopped (and
// waited for) when the object goes.
//
// The sink starts suspended: running with no stream, it renders 2 s ahead,
// and its monitor gives nothing until that has played out. run_sink() once
// the players are connected runs it at the latency they ask for.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "unix:<folder>/native".
  const std::string& server() const { return server_; }
  // PULSE_SERVER, HOME and XDG_RUNTIME_DIR for a client of this server.
  EnvOverrides child_env() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Resumes the null sink; false when the server refused.
  bool run_sink();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string server_;
  std::string error_;
};

}  // namespace hv::testing

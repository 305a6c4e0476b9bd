// hv-file-manager-double: a file manager on the session bus for the
// end-to-end runs. Owns org.freedesktop.FileManager1, prints "ready" once
// it does, then "shown URI" a line for each address ShowItems asks it to
// show, until it is interrupted or terminated.
#include <csignal>
#include <cstdio>

#include "testing/dbus/file_manager_double.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the loop's thread starts, so that it inherits the mask
  hv::testing::FileManagerDouble manager([](const std::string& uri) {
    std::printf("shown %s\n", uri.c_str());
    std::fflush(stdout);
  });
  if (const std::string failed = manager.start(); !failed.empty()) {
    std::fprintf(stderr, "hv-file-manager-double: %s\n", failed.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

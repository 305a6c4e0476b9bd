// A program that logs while the process's static objects are destroyed: the
// object below is made before the log's first record, so its destructor runs
// after every static the log made for itself, as a thread still running at
// exit would log.
#include "base/log.h"

namespace {

struct LogsAtExit {
  ~LogsAtExit() { hv::log_info("hv_test::exit", "exit: late record"); }
};

}  // namespace

int main() {
  static LogsAtExit late;
  hv::log_info("hv_test::exit", "exit: first record");
  return 0;
}

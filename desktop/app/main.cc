// HalvernSession: the desktop program. Builds the program's ports -- the
// platform layers of this machine and the layers above the shell -- and
// hands control to app_main, which returns once the program's threads have
// been joined.

#include <string>
#include <vector>

#include "desktop/app/program_ports.h"
#include "desktop/shell/app_main.h"

int main(int argc, char** argv) {
  return hv::shell::app_main(std::vector<std::string>(argv, argv + argc), hv::app::program_ports());
}

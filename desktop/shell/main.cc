/*
 * Exits with the self-check's result, or with 2 after a usage line.
 */
#include <cstdio>
#include <string_view>

#include "desktop/shell/self_check.h"

int main(int argc, char** argv) {
  // Arguments after the first are ignored.
  if (argc > 1 && std::string_view(argv[1]) == "--self-check") return hv::shell::run_self_check();
  std::fprintf(stderr, "usage: HalvernSession --self-check\n");
  return 2;
}

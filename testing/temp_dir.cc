/*
 * Makes the folder with mkdtemp, which writes the unique name over the X's in place, and ignores
 * removal errors so that the destructor does not throw.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <string>

#include "base/check.h"

namespace hv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "hv-test-XXXXXX").string();
  HV_CHECK(::mkdtemp(tmpl.data()) != nullptr);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace hv::testing

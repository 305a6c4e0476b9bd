/*
 * Saves two environment variables, redirects them for a DataFolder's lifetime, and separately
 * builds an App on fakes.
 */
#include "desktop/shell/tests/shell_fixture.h"

#include <cstdlib>

#include "base/env.h"

namespace hv::shell::testing {
namespace {

void restore(const char* name, const std::optional<std::string>& value) {
  // A variable that was unset is removed again, not left as an empty string.
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

DataFolder::DataFolder() : old_appdata_(env_get("APPDATA")), old_home_(env_get("HOME")) {
  ::setenv("APPDATA", tmp_.path().c_str(), 1);
  ::setenv("HOME", tmp_.path().c_str(), 1);
}

// The body runs before tmp_ is destroyed, so neither variable outlives the folder it names.
DataFolder::~DataFolder() {
  restore("APPDATA", old_appdata_);
  restore("HOME", old_home_);
}

std::filesystem::path DataFolder::data() const { return tmp_.path() / kAppIdentifier; }

TestApp make_test_app(std::optional<Settings> settings) {
  TestApp t;
  AppParts parts;
  parts.settings = settings.value_or(settings_default());
  // Shared with the returned TestApp, so a test can reach the App's own store.
  parts.ports.credentials = t.store;
  parts.ports.keys = t.keys->source();
  t.app = std::make_shared<App>(std::move(parts));
  return t;
}

}  // namespace hv::shell::testing

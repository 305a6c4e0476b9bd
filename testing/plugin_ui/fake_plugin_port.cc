/*
 * Backs the port's less trivial operations with plain fields: the link, session, parameter and
 * UI-value calls log themselves and update what the getters later return. Link calls are logged
 * before any refusal, so a failed attempt still shows up in the log.
 */
#include "testing/plugin_ui/fake_plugin_port.h"

#include "plugin/ui/root_view.h"

#include <algorithm>


namespace hv::testing {

FakePluginPort::FakePluginPort() {
  params = {{0, 0, 1, 0, 1}, {1, 0, 2, 1, 1}, {320, 128, 510, 320, 1}, {1, 0, 1, 1, 1},
            {450, 100, 1500, 450, 1}, {0, -60, 6, 0, 0.1}};
}

plugin::EngineStatus FakePluginPort::engineStatus() {
  // The copy is taken before the reset, so a peak is reported once and then reads 0 until it is
  // set again.
  plugin::EngineStatus out = status;
  status.peakLeft = 0;
  status.peakRight = 0;
  return out;
}

void FakePluginPort::setParamFromUi(int index, double value) {
  plugin::hui::ParamView& p = params.at(static_cast<size_t>(index));
  p.value = std::clamp(value, p.min, p.max);
  // Logs the raw value, not the clamped one: 600 against a max of 510 stores 510 but logs 600.000.
  record("setParamFromUi " + std::to_string(index) + " " + plugin::hui::formatText("%.3f", value));
}

bool FakePluginPort::pasteLink(const std::string& text, std::string& error) {
  record("pasteLink " + text);
  if (!pasteError.empty()) {
    error = pasteError;
    return false;
  }
  link = text;
  return true;
}

bool FakePluginPort::joinLink(const std::string& text, std::string& error) {
  record("joinLink " + text);
  // A refusal leaves error untouched and wins over pasteError.
  if (joinRefused) return false;
  if (!pasteError.empty()) {
    error = pasteError;
    return false;
  }
  link = text;
  joined = true;
  return true;
}

void FakePluginPort::joinSession(const std::string& id, bool remember) {
  record("joinSession " + id + (remember ? " remember" : ""));
  sid = id;
  savedSid.clear();
}

std::string FakePluginPort::uiValue(const std::string& key, const std::string& fallback) {
  const auto it = uiFile.find(key);
  return it == uiFile.end() ? fallback : it->second;
}

void FakePluginPort::saveUiValue(const std::string& key, const std::string& value) {
  record("saveUiValue " + key + "=" + value);
  uiFile[key] = value;
}

}  // namespace hv::testing

/*
 * Compares a model's declared tensors with the wanted ones by name and words the first difference
 * as text for an error message. Inputs are checked in both directions, outputs only from the
 * wanted side.
 */
#include "voice-translate/src/model_interface.h"

#include <algorithm>

#include "voice-translate/src/ort_api.h"

namespace hv::vt {
namespace {

std::string type_text(int element_type) {
  switch (element_type) {
    case ort::kElementFloat: return "float";
    case ort::kElementInt32: return "32-bit integer";
    case ort::kElementInt64: return "64-bit integer";
    default: return "element type " + std::to_string(element_type);
  }
}

std::string shape_text(const std::vector<int64_t>& dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) s += ",";
    // Negative sizes are open and print as "?": {1, -1, 80} becomes "[1,?,80]".
    s += dims[i] < 0 ? "?" : std::to_string(dims[i]);
  }
  return s + "]";
}

bool dims_fit(const std::vector<int64_t>& declared, const std::vector<int64_t>& wanted) {
  if (declared.size() != wanted.size()) return false;
  for (size_t i = 0; i < declared.size(); ++i) {
    // A size open on either side fits whatever the other says. Declared {-1, 80} fits wanted {1,
    // -1}, while {2, 1, 64} does not fit {2, 1, 128}.
    if (declared[i] >= 0 && wanted[i] >= 0 && declared[i] != wanted[i]) return false;
  }
  return true;
}

const TensorSpec* find(const std::vector<TensorSpec>& tensors, const std::string& name) {
  auto it = std::find_if(tensors.begin(), tensors.end(), [&](const TensorSpec& t) { return t.name == name; });
  return it == tensors.end() ? nullptr : &*it;
}

std::optional<std::string> tensor_mismatch(const char* kind, const TensorSpec& declared, const TensorSpec& wanted) {
  const std::string what = std::string(kind) + " \"" + wanted.name + "\"";
  // Type 0 stands for something other than a tensor, so it is tested first; type_text would only
  // report it as a number.
  if (declared.element_type == 0) return what + " is not a tensor";
  if (declared.element_type != wanted.element_type) {
    return what + " is " + type_text(declared.element_type) + ", not " + type_text(wanted.element_type);
  }
  if (wanted.dims && declared.dims && !dims_fit(*declared.dims, *wanted.dims)) {
    return what + " has shape " + shape_text(*declared.dims) + ", not " + shape_text(*wanted.dims);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> interface_mismatch(const ModelInterface& declared, const ModelInterface& wanted) {
  for (const TensorSpec& w : wanted.inputs) {
    const TensorSpec* d = find(declared.inputs, w.name);
    if (!d) return "no input \"" + w.name + "\"";
    if (auto why = tensor_mismatch("input", *d, w)) return why;
  }
  // An input the engine does not know would stay unfed at every run, so an extra one is refused.
  // Extra outputs need no such loop, since a run asks for its outputs by name.
  for (const TensorSpec& d : declared.inputs) {
    if (!find(wanted.inputs, d.name)) return "input \"" + d.name + "\" is not one the engine feeds";
  }
  for (const TensorSpec& w : wanted.outputs) {
    const TensorSpec* d = find(declared.outputs, w.name);
    if (!d) return "no output \"" + w.name + "\"";
    if (auto why = tensor_mismatch("output", *d, w)) return why;
  }
  return std::nullopt;
}

}  // namespace hv::vt

// What the engine feeds a model and reads from it, and the check of a model's
// declared tensors against that, so that a model built for other names or
// shapes is refused when it is loaded instead of failing every run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv::vt {

// A size the engine leaves open (a length that varies from run to run). A
// model declares its own open sizes as negative values.
inline constexpr int64_t kAnyDim = -1;

struct TensorSpec {
  std::string name;
  int element_type = 0;  // ort::kElement*
  // Without dims only the element type counts: the engine reads the data
  // whatever its shape.
  std::optional<std::vector<int64_t>> dims;
};

// Dimensions for TensorSpec::dims: shape({2, 1, 128}); shape({}) is a scalar.
inline std::optional<std::vector<int64_t>> shape(std::initializer_list<int64_t> dims) {
  return std::vector<int64_t>(dims);
}
// The same from dimensions the engine also uses to shape its tensors.
inline std::optional<std::vector<int64_t>> shape_of(std::span<const int64_t> dims) {
  return std::vector<int64_t>(dims.begin(), dims.end());
}
inline constexpr std::nullopt_t kAnyShape = std::nullopt;

// A model's inputs (all of them, in any order) and the outputs the engine reads.
struct ModelInterface {
  std::vector<TensorSpec> inputs;
  std::vector<TensorSpec> outputs;
};

// The first difference between what a model declares and what the engine
// needs of it, naming the tensor; nothing when the model fits. The model must
// take exactly the inputs the engine feeds and give every output it reads
// (others are ignored); element types and ranks must be equal, and a size
// fixed on both sides must be the same.
std::optional<std::string> interface_mismatch(const ModelInterface& declared, const ModelInterface& wanted);

}  // namespace hv::vt

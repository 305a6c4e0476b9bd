// One event read from the translation engine's output, as the translator
// sees it; EngineEnd stands for the end of that output. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hv::translate {

struct EngineReady {
  bool operator==(const EngineReady&) const = default;
};
struct EngineLoaded {
  bool operator==(const EngineLoaded&) const = default;
};
struct EngineVad {
  std::vector<float> p;  // speech probabilities
  uint64_t end = 0;      // 16 kHz sample position
  bool operator==(const EngineVad&) const = default;
};
struct EngineAsr {
  uint64_t id = 0;
  std::string text;
  bool operator==(const EngineAsr&) const = default;
};
struct EnginePartial {
  std::string text;
  bool operator==(const EnginePartial&) const = default;
};
struct EngineFinal {
  uint64_t id = 0;
  std::string text;
  bool operator==(const EngineFinal&) const = default;
};
struct EngineMt {
  uint64_t id = 0;
  std::vector<std::string> hyps;
  bool operator==(const EngineMt&) const = default;
};
struct EngineError {
  std::optional<uint64_t> id;
  std::string code;
  std::string message;
  bool operator==(const EngineError&) const = default;
};
struct EngineEnd {
  bool operator==(const EngineEnd&) const = default;
};

using EngineEvent = std::variant<EngineReady, EngineLoaded, EngineVad, EngineAsr, EnginePartial, EngineFinal,
                                 EngineMt, EngineError, EngineEnd>;

}  // namespace hv::translate

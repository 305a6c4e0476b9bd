// Reading the translation engine's output: one JSON object a line, kept as
// an EngineEvent when its kind is one the translator uses and its fields are
// there with their types; every other line is dropped. Pure, [any].
#pragma once

#include <optional>
#include <string_view>

#include "desktop/translate/rules/engine_event.h"

namespace hv::translate {

// Longest output line read; a longer one is skipped unread.
inline constexpr size_t kEngineLineMax = 1 << 20;

std::optional<EngineEvent> translate_engine_reader(std::string_view line);

// Whether the engine's error says the streaming recogniser cannot be used.
bool is_streaming_model_error(std::string_view code, std::string_view message);

}  // namespace hv::translate

// The process-wide refinement switches, read from the environment once:
// "HV_REFINE" ("0" switches refinement off) and "HV_REFINE_QP" (a signed
// decimal QP ceiling used while refinement is on). [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hv::video {

// On unless the value is exactly "0".
bool refine_switch_parse(std::optional<std::string_view> value);
// A signed 32-bit decimal with an optional sign, nothing else; the encoder
// clamps it to its own QP range.
std::optional<int32_t> refine_qp_parse(std::optional<std::string_view> value);

bool refine_enabled();
std::optional<int32_t> refine_qp_ceiling();

}  // namespace hv::video

// Small H.264 pictures made at test time with OpenH264, and a reader of the
// boxes of a finished movie.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace hv::recording::testing {

struct TestPicture {
  Bytes access_unit;  // Annex B, parameter sets in front of every keyframe
  bool keyframe = false;
};

// `count` pictures of a moving gradient, a keyframe every `key_every` pictures.
std::vector<TestPicture> encode_test_pictures(int width, int height, int count, int key_every);

// The payload of the box at `path` ("moov/trak/mdia/mdhd"); `skip` picks a
// later match in file order (1: the second track's box). Empty when missing.
std::optional<ByteSpan> find_box(ByteSpan file, std::string_view path, int skip = 0);

// The big-endian 32-bit number at `at` (0, and a test failure, past the end).
uint32_t be32(ByteSpan bytes, size_t at);

}  // namespace hv::recording::testing

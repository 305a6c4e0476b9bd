// Box writing shared by the recording movie and the clip file: boxes append
// to one growing buffer and get their 32-bit size when their body is done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"

namespace hv::recording {

inline constexpr uint16_t kLanguageUnd = 0x55C4;

// Appends boxes to one growing buffer; each box's size is patched when its
// body is complete.
class BoxBuilder {
 public:
  explicit BoxBuilder(Bytes& out) : out_(out), w_(out) {}

  ByteWriter& w() { return w_; }
  bool ok() const { return ok_ && w_.ok(); }

  template <class F>
  void box(std::string_view type, F&& body) {
    // The header goes straight into the buffer (the writer only ever
    // appends to it); its size is patched below.
    const size_t at = out_.size();
    out_.resize(at + 8);
    std::memcpy(out_.data() + at + 4, type.data(), 4);
    body();
    const size_t len = out_.size() - at;
    if (len > std::numeric_limits<uint32_t>::max()) {
      ok_ = false;
      return;
    }
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(len >> (24 - 8 * i));
  }

  template <class F>
  void full_box(std::string_view type, uint32_t flags, F&& body) {
    box(type, [&] {
      w_.write_u32_be(flags & 0xFFFFFF);  // version 0, then 24 bits of flags
      body();
    });
  }

  void matrix() {
    const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) w_.write_u32_be(v);
  }
  void counted_string(std::string_view s) {
    w_.write_u8(static_cast<uint8_t>(s.size()));
    w_.write(as_bytes(s));
  }
  void handler(std::string_view type, std::string_view subtype, std::string_view name) {
    full_box("hdlr", 0, [&] {
      w_.write(as_bytes(type));
      w_.write(as_bytes(subtype));
      w_.write_zeros(12);  // manufacturer, flags, flags mask
      counted_string(name);
    });
  }
  // One data reference of type `entry` ("alis" in QuickTime, "url " in
  // MP4) with flag 1: the media is in this same file.
  void data_information(std::string_view entry = "alis") {
    box("dinf", [&] {
      full_box("dref", 0, [&] {
        w_.write_u32_be(1);
        full_box(entry, 1, [] {});
      });
    });
  }
  void track_header(uint32_t track_id, uint32_t duration, uint16_t volume, uint32_t width,
                    uint32_t height) {
    full_box("tkhd", 3, [&] {  // enabled, in movie
      w_.write_u32_be(0);
      w_.write_u32_be(0);
      w_.write_u32_be(track_id);
      w_.write_u32_be(0);
      w_.write_u32_be(duration);
      w_.write_zeros(8);
      w_.write_u16_be(0);  // layer
      w_.write_u16_be(0);  // alternate group
      w_.write_u16_be(volume);
      w_.write_u16_be(0);
      matrix();
      w_.write_u32_be(width << 16);
      w_.write_u32_be(height << 16);
    });
  }
  // "stts": runs of equal consecutive sample durations as {count, duration}.
  void time_to_sample(const std::vector<uint32_t>& durations) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t d : durations) {
      if (!runs.empty() && runs.back().second == d) {
        ++runs.back().first;
      } else {
        runs.push_back({1, d});
      }
    }
    full_box("stts", 0, [&] {
      w_.write_u32_be(static_cast<uint32_t>(runs.size()));
      for (const auto& [count, duration] : runs) {
        w_.write_u32_be(count);
        w_.write_u32_be(duration);
      }
    });
  }
  void media_header(uint32_t timescale, uint64_t duration) {
    full_box("mdhd", 0, [&] {
      w_.write_u32_be(0);
      w_.write_u32_be(0);
      w_.write_u32_be(timescale);
      w_.write_u32_be(static_cast<uint32_t>(std::min<uint64_t>(duration, 0xFFFFFFFF)));
      w_.write_u16_be(kLanguageUnd);
      w_.write_u16_be(0);  // quality
    });
  }

 private:
  Bytes& out_;
  ByteWriter w_;
  bool ok_ = true;
};

}  // namespace hv::recording

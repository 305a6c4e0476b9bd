// The screen share's refinement seam: what the session's encoder thread asks
// of the refinement of still areas. TileRefiner keeps the real tile state;
// NullRefiner keeps nothing. [encoder]
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/video/refine/damage_map.h"
#include "desktop/video/refine/src/refine_state.h"

namespace hv::video {

class Refiner {
 public:
  virtual ~Refiner() = default;
  // Forgets every tile (refinement switched on or off).
  virtual void reset() = 0;
  // Takes the tile contents of a frame that is waiting to be encoded.
  virtual void snapshot(ByteSpan pixels, uint64_t stride, uint64_t width, uint64_t height) = 0;
  virtual void update_geometry(ByteSpan pixels, uint64_t stride, const RefineGeometry& geometry,
                               bool snapshot_taken) = 0;
  // The changed-area map of the picture `frame_id`, when one is kept.
  virtual std::optional<DamageMap> track_damage(uint32_t frame_id, bool key, Clock::TimePoint now) = 0;
  virtual bool tiles_ready(Clock::TimePoint now) = 0;
  // Tile message bodies within `budget` bytes, each at most `max_len` bytes
  // with its media header.
  virtual std::vector<Bytes> build_tiles(Clock::TimePoint now, uint64_t budget, size_t max_len, ByteSpan pixels,
                                         uint64_t stride) = 0;
  // Tiles not yet refined since they last changed.
  virtual uint64_t pending_tiles() = 0;
};

class TileRefiner final : public Refiner {
 public:
  void reset() override;
  void snapshot(ByteSpan pixels, uint64_t stride, uint64_t width, uint64_t height) override;
  void update_geometry(ByteSpan pixels, uint64_t stride, const RefineGeometry& geometry,
                       bool snapshot_taken) override;
  std::optional<DamageMap> track_damage(uint32_t frame_id, bool key, Clock::TimePoint now) override;
  bool tiles_ready(Clock::TimePoint now) override;
  std::vector<Bytes> build_tiles(Clock::TimePoint now, uint64_t budget, size_t max_len, ByteSpan pixels,
                                 uint64_t stride) override;
  uint64_t pending_tiles() override;

  const RefineState& state() const { return state_; }

 private:
  RefineState state_;
};

class NullRefiner final : public Refiner {
 public:
  void reset() override {}
  void snapshot(ByteSpan, uint64_t, uint64_t, uint64_t) override {}
  void update_geometry(ByteSpan, uint64_t, const RefineGeometry&, bool) override {}
  std::optional<DamageMap> track_damage(uint32_t, bool, Clock::TimePoint) override { return std::nullopt; }
  bool tiles_ready(Clock::TimePoint) override { return false; }
  std::vector<Bytes> build_tiles(Clock::TimePoint, uint64_t, size_t, ByteSpan, uint64_t) override { return {}; }
  uint64_t pending_tiles() override { return 0; }
};

}  // namespace hv::video

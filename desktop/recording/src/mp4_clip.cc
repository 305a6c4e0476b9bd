/*
 * Builds a complete MP4 in memory from buffered H.264 pictures and Opus packets, with the "moov"
 * box ahead of the media. clip_build_mp4 takes a pruned copy of the buffer and puts both tracks on
 * one 90 kHz clock; mp4_ftyp_mdat then converts the pictures, chooses the common start and
 * assembles the file. The "moov" box is written twice, first to learn its length and then with the
 * real media offsets. All pictures lie in one chunk and all packets in the next, so a track needs
 * a single offset, and the order in "mdat" must match the order assumed in the tables.
 */
#include "desktop/recording/src/mp4_clip.h"

#include <algorithm>
#include <chrono>

#include "desktop/recording/src/h264_access_unit.h"
#include "desktop/recording/src/box_builder.h"

namespace hv::recording {
namespace {

constexpr uint32_t kVideoTimescale = 90000;
constexpr uint32_t kSoundTimescale = 48000;
constexpr uint32_t kMaxSampleTicks = 900000;
// 100 ms, the time a clip's only picture is shown.
constexpr uint32_t kLoneSampleTicks = 9000;
// Four bytes of size, eight of type and major brand, four of minor version and sixteen of
// compatible brands.
constexpr size_t kFtypLen = 32;

// Multiplies before dividing and rounds down: 3003 ticks are 33 ms.
uint64_t ms_of_ticks(uint64_t ticks) { return ticks * 1000 / kVideoTimescale; }

// All in milliseconds: vo and so are the delays of pictures and sound after the common start, vl
// and sl their lengths, and movie is the later of the two ends. A missing track leaves its values
// at zero.
struct Spans {
  uint64_t vo = 0, vl = 0, so = 0, sl = 0;
  uint64_t movie = 0;
};

// The start must not lie after either track's first time, or the unsigned differences wrap;
// mp4_ftyp_mdat passes the earlier one.
Spans spans(const PreparedVideo* v, const ClipSoundTrack* s, uint64_t start) {
  Spans t;
  if (v) {
    t.vo = ms_of_ticks(v->first_time - start);
    t.vl = ms_of_ticks(v->total_duration);
    t.movie = t.vo + t.vl;
  }
  if (s) {
    t.so = ms_of_ticks(s->start - start);
    // A packet counts as 960 samples, or 20 ms at 48 kHz, so 50 packets last 1000 ms.
    t.sl = uint64_t{s->packets.size()} * 960 * 1000 / kSoundTimescale;
    t.movie = std::max(t.movie, t.so + t.sl);
  }
  return t;
}

// Limits a value to what a 32-bit field holds rather than letting it wrap.
uint32_t u32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFF)); }

void edit_list(BoxBuilder& b, uint64_t offset, uint64_t length) {
  // A track that begins with the movie needs no edit list. Otherwise an offset of 250 and a length
  // of 2000 give two edits: 250 ms of nothing, then 2000 ms from media time 0.
  if (offset == 0) return;
  ByteWriter& w = b.w();
  b.box("edts", [&] {
    b.full_box("elst", 0, [&] {
      w.write_u32_be(2);
      w.write_u32_be(u32(offset));
      w.write_u32_be(0xFFFFFFFF);  // an empty edit delays the track
      w.write_u32_be(0x10000);
      w.write_u32_be(u32(length));
      w.write_u32_be(0);
      w.write_u32_be(0x10000);
    });
  });
}

// The MP4 form of the handler box: the field before the type is zero and the name ends with a zero
// byte, where QuickTime has a component type and a counted name.
void mp4_handler(BoxBuilder& b, std::string_view type, std::string_view name) {
  ByteWriter& w = b.w();
  b.full_box("hdlr", 0, [&] {
    w.write_u32_be(0);
    w.write(as_bytes(type));
    w.write_zeros(12);
    w.write(as_bytes(name));
    w.write_u8(0);
  });
}

// Describes all samples as one chunk at the given offset, so they must lie in the file back to
// back and in the order of the sizes.
void sizes_and_chunk(BoxBuilder& b, const std::vector<uint32_t>& sizes, uint32_t offset) {
  ByteWriter& w = b.w();
  b.full_box("stsz", 0, [&] {
    w.write_u32_be(0);
    w.write_u32_be(static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) w.write_u32_be(s);
  });
  b.full_box("stsc", 0, [&] {
    // One run: from chunk 1 on, all samples in the chunk, description 1.
    w.write_u32_be(1);
    w.write_u32_be(1);
    w.write_u32_be(static_cast<uint32_t>(sizes.size()));
    w.write_u32_be(1);
  });
  b.full_box("stco", 0, [&] {
    w.write_u32_be(1);
    w.write_u32_be(offset);
  });
}

void video_trak(BoxBuilder& b, const PreparedVideo& v, const Spans& t, uint32_t offset) {
  ByteWriter& w = b.w();
  b.box("trak", [&] {
    b.track_header(1, u32(t.vo + t.vl), 0, v.width, v.height);
    edit_list(b, t.vo, t.vl);
    b.box("mdia", [&] {
      b.media_header(kVideoTimescale, v.total_duration);
      mp4_handler(b, "vide", "VideoHandler");
      b.box("minf", [&] {
        b.full_box("vmhd", 1, [&] { w.write_zeros(8); });
        b.data_information("url ");
        b.box("stbl", [&] {
          b.full_box("stsd", 0, [&] {
            w.write_u32_be(1);
            b.box("avc1", [&] {
              w.write_zeros(6);
              w.write_u16_be(1);
              // Version, revision, vendor and both quality fields, which are zero in MP4.
              w.write_zeros(16);
              w.write_u16_be(v.width);
              w.write_u16_be(v.height);
              // 72 dpi as 16.16 fixed point, for both directions.
              w.write_u32_be(0x00480000);
              w.write_u32_be(0x00480000);
              w.write_u32_be(0);
              w.write_u16_be(1);
              // An empty compressor name, which still takes its fixed 32 bytes.
              w.write_zeros(32);
              w.write_u16_be(0x0018);
              w.write_u16_be(0xFFFF);
              b.box("avcC", [&] { w.write(v.avcc); });
            });
          });
          b.time_to_sample(v.durations);
          // The list begins with 1, because mp4_prepare_video starts at a keyframe.
          b.full_box("stss", 0, [&] {
            w.write_u32_be(static_cast<uint32_t>(v.sync.size()));
            for (uint32_t n : v.sync) w.write_u32_be(n);
          });
          std::vector<uint32_t> sizes;
          for (const auto& s : v.samples) sizes.push_back(static_cast<uint32_t>(s.size()));
          sizes_and_chunk(b, sizes, offset);
        });
      });
    });
  });
}

void sound_trak(BoxBuilder& b, const ClipSoundTrack& s, const Spans& t, uint32_t track_id, uint32_t offset) {
  ByteWriter& w = b.w();
  // The media length in 48 kHz samples. It agrees with the duration table only if the packets'
  // durations are 960, as clip_build_mp4 sets them.
  const uint64_t n = uint64_t{s.packets.size()} * 960;
  b.box("trak", [&] {
    b.track_header(track_id, u32(t.so + t.sl), 0x0100, 0, 0);
    edit_list(b, t.so, t.sl);
    b.box("mdia", [&] {
      b.media_header(kSoundTimescale, n);
      mp4_handler(b, "soun", "SoundHandler");
      b.box("minf", [&] {
        b.full_box("smhd", 0, [&] { w.write_zeros(4); });
        b.data_information("url ");
        b.box("stbl", [&] {
          b.full_box("stsd", 0, [&] {
            w.write_u32_be(1);
            b.box("Opus", [&] {
              w.write_zeros(6);
              w.write_u16_be(1);
              w.write_zeros(8);
              w.write_u16_be(s.channels);
              w.write_u16_be(16);
              w.write_zeros(4);
              w.write_u32_be(kSoundTimescale << 16);
              // The Opus header in its MP4 form, with big-endian fields. The last byte is channel
              // mapping family 0, which covers only mono and stereo; mp4_ftyp_mdat drops sound
              // with other channel counts.
              b.box("dOps", [&] {
                w.write_u8(0);
                w.write_u8(static_cast<uint8_t>(s.channels));
                w.write_u16_be(s.pre_skip);
                w.write_u32_be(kSoundTimescale);
                w.write_u16_be(0);
                w.write_u8(0);
              });
            });
          });
          std::vector<uint32_t> durations;
          std::vector<uint32_t> sizes;
          for (const auto& p : s.packets) {
            durations.push_back(p.duration);
            sizes.push_back(static_cast<uint32_t>(p.bytes.size()));
          }
          b.time_to_sample(durations);
          sizes_and_chunk(b, sizes, offset);
        });
      });
    });
  });
}

uint64_t ticks_since(Clock::TimePoint t, Clock::TimePoint start) {
  // A time at or before the start becomes 0 instead of a negative count turned into a huge
  // unsigned one.
  if (t <= start) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
  // A microsecond is 0.09 ticks; multiplying first keeps the precision, so 33333 us give 2999
  // ticks.
  return static_cast<uint64_t>(us) * 9 / 100;
}

}  // namespace

// The samples are converted copies, separate from the track's own bytes, so they are released here
// while clip_build_mp4 releases the originals.
PreparedVideo::~PreparedVideo() {
  for (auto& s : samples) clip_release(s);
}

// Decoding can only begin at a keyframe whose parameter sets are known, so pictures before the
// first such one are dropped. The configuration is taken from that picture alone; parameter sets
// in later pictures stay inside their samples.
std::optional<PreparedVideo> mp4_prepare_video(const ClipVideoTrack& track) {
  PreparedVideo v;
  size_t first = 0;
  for (; first < track.samples.size(); ++first) {
    if (!track.samples[first].key) continue;
    if (auto config = avc_config_from_access_unit(track.samples[first].bytes)) {
      v.avcc = std::move(*config);
      break;
    }
  }
  if (first == track.samples.size()) return std::nullopt;
  std::vector<uint64_t> times;
  for (size_t i = first; i < track.samples.size(); ++i) {
    const ClipVideoSample& s = track.samples[i];
    // Compares with the last picture kept, so durations cannot be zero or negative: of times 0,
    // 3000, 3000, 6000 the second 3000 is dropped.
    if (!times.empty() && s.time <= times.back()) continue;
    Bytes converted = annexb_to_length_prefixed(s.bytes);
    // Tested before anything is stored, which keeps times and samples the same length.
    if (converted.empty()) continue;
    times.push_back(s.time);
    // Sample numbers count from 1 and the picture is not yet stored, hence the size plus one.
    if (s.key) v.sync.push_back(static_cast<uint32_t>(v.samples.size() + 1));
    v.samples.push_back(std::move(converted));
  }
  if (v.samples.empty()) return std::nullopt;
  for (size_t i = 0; i + 1 < times.size(); ++i) {
    v.durations.push_back(static_cast<uint32_t>(std::min<uint64_t>(times[i + 1] - times[i], kMaxSampleTicks)));
  }
  if (times.size() == 1) {
    v.durations.push_back(kLoneSampleTicks);
  } else {
    // At least two times exist here, so a duration to repeat is present.
    v.durations.push_back(std::max<uint32_t>(v.durations.back(), 1));
  }
  for (uint32_t d : v.durations) v.total_duration += d;
  // This can be later than the first picture in the track, since leading ones may have been
  // dropped; the difference becomes the track's delay.
  v.first_time = times.front();
  v.width = track.width;
  v.height = track.height;
  return v;
}

// The offset and video_len only affect fixed-width fields, so the box has the same length whatever
// their values. mp4_ftyp_mdat relies on this when it measures the box with an offset of 0.
Bytes mp4_moov_writer(const PreparedVideo* video, const ClipSoundTrack* sound, uint64_t start, uint64_t video_len,
                      uint32_t media_offset) {
  Bytes out;
  BoxBuilder b(out);
  ByteWriter& w = b.w();
  const Spans t = spans(video, sound, start);
  const uint32_t tracks = (video ? 1 : 0) + (sound ? 1 : 0);
  b.box("moov", [&] {
    b.full_box("mvhd", 0, [&] {
      w.write_u32_be(0);
      w.write_u32_be(0);
      w.write_u32_be(1000);
      w.write_u32_be(u32(t.movie));
      w.write_u32_be(0x10000);
      w.write_u16_be(0x100);
      w.write_zeros(10);
      b.matrix();
      w.write_zeros(24);
      w.write_u32_be(tracks + 1);
    });
    if (video) video_trak(b, *video, t, media_offset);
    // The sound's chunk begins right behind the last picture.
    if (sound) sound_trak(b, *sound, t, video ? 2 : 1, static_cast<uint32_t>(media_offset + video_len));
  });
  return out;
}

std::optional<Bytes> mp4_ftyp_mdat(const ClipVideoTrack* video, const ClipSoundTrack* sound) {
  std::optional<PreparedVideo> v;
  if (video) v = mp4_prepare_video(*video);
  // Unusable sound is treated as absent, so the clip can still be built from its pictures.
  if (sound && (sound->packets.empty() || sound->channels < 1 || sound->channels > 2)) sound = nullptr;
  if (!v && !sound) return std::nullopt;
  const PreparedVideo* pv = v ? &*v : nullptr;
  uint64_t start = 0;
  if (pv && sound) {
    // The earlier track starts the movie and the other gets a delay: pictures from 4500 ticks and
    // sound from 0 delay the pictures by 50 ms.
    start = std::min(pv->first_time, sound->start);
  } else {
    start = pv ? pv->first_time : sound->start;
  }
  uint64_t vb = 0, ab = 0;
  if (pv) {
    for (const auto& s : pv->samples) vb += s.size();
  }
  if (sound) {
    for (const auto& p : sound->packets) ab += p.bytes.size();
  }
  const size_t moov_len = mp4_moov_writer(pv, sound, start, vb, 0).size();
  // Media begins after "ftyp", "moov" and the 8-byte "mdat" header: a "moov" of 1500 bytes puts it
  // at 1540.
  const auto media_offset = static_cast<uint32_t>(kFtypLen + moov_len + 8);
  const Bytes moov = mp4_moov_writer(pv, sound, start, vb, media_offset);

  Bytes out;
  out.reserve(media_offset + vb + ab);
  ByteWriter w(out);
  w.write_u32_be(kFtypLen);
  w.write(as_bytes("ftypisom"));
  w.write_u32_be(512);
  w.write(as_bytes("isomiso2avc1mp41"));
  w.write(moov);
  // The size includes the box's own 8-byte header.
  w.write_u32_be(static_cast<uint32_t>(8 + vb + ab));
  w.write(as_bytes("mdat"));
  // Pictures must come before packets, as the sound's offset was computed as the media offset plus
  // the length of the pictures.
  if (pv) {
    for (const auto& s : pv->samples) w.write(s);
  }
  if (sound) {
    for (const auto& p : sound->packets) w.write(p.bytes);
  }
  return out;
}

std::optional<Bytes> clip_build_mp4(const ClipBuffer& store, Clock::TimePoint now) {
  ClipBuffer copy(store);  // wiped when it goes
  clip_buffer_prune(copy, now);
  if (copy.gops.empty() && copy.packets.empty()) return std::nullopt;
  Clock::TimePoint start = Clock::TimePoint::max();
  // The zero of the clip's clock is the earlier of the first frame and the first packet. A group
  // kept in the buffer must hold at least one frame.
  if (!copy.gops.empty()) start = copy.gops.front().frames.front().time;
  if (!copy.packets.empty()) start = std::min(start, copy.packets.front().time);

  std::optional<ClipVideoTrack> video;
  if (!copy.gops.empty()) {
    video.emplace();
    video->width = copy.width;
    video->height = copy.height;
    for (auto& g : copy.gops) {
      // The bytes are moved out of the copy, so its own cleanup no longer reaches them; they are
      // released by hand once the file is built.
      for (auto& f : g.frames) video->samples.push_back({std::move(f.bytes), ticks_since(f.time, start), f.key});
    }
  }
  std::optional<ClipSoundTrack> sound;
  if (!copy.packets.empty()) {
    sound.emplace();
    sound->start = ticks_since(copy.packets.front().time, start);
    sound->channels = copy.channels;
    // Only the first packet's time is used; the others follow it at 960 samples each.
    for (auto& p : copy.packets) sound->packets.push_back({std::move(p.bytes), 960});
  }
  auto file = mp4_ftyp_mdat(video ? &*video : nullptr, sound ? &*sound : nullptr);
  if (video) {
    for (auto& s : video->samples) clip_release(s.bytes);
  }
  if (sound) {
    for (auto& p : sound->packets) clip_release(p.bytes);
  }
  return file;
}

}  // namespace hv::recording

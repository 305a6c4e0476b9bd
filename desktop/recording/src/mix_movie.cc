/*
 * Turns the tables of a finished recording into a QuickTime "moov" box and completes the movie
 * file with it. The file starts with a fixed header whose "mdat" size is still zero; media follows
 * it, and rec_mix_writer puts the box behind the media before filling in that size.
 * build_movie_box works purely in memory: it sums the sound, picks the movie's duration, then
 * nests the video and sound tracks through one BoxBuilder that appends to a single buffer.
 * Pictures and sound chunks are found by absolute file offsets, so the media itself is never read
 * or moved.
 */
#include "desktop/recording/mix_movie.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/byte_writer.h"
#include "desktop/recording/src/rec_error.h"
#include "desktop/recording/src/box_builder.h"

namespace hv::recording {
namespace {

// 90 ticks make one millisecond, which is why times are divided by 90 wherever they enter a field
// in the movie timescale.
constexpr uint32_t kVideoTimescale = 90000;
constexpr uint32_t kMovieTimescale = 1000;
constexpr uint64_t kMaxPictureTicks = 900000;  // a longer gap counts as 10 s

// An "mdat" size of 1 means that the real size is the 64-bit number after the type. Those eight
// bytes stay zero until rec_mix_writer fills them in.
constexpr uint8_t kFileHeader[kMediaStart] = {
    0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00, 'q', 't', ' ', ' ',
    0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};

// Each picture's duration in 90 kHz ticks.
std::vector<uint32_t> picture_durations(const std::vector<VideoSample>& v) {
  std::vector<uint32_t> d(v.size());
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    // The minimum is taken in 64 bits, so the cast cannot cut a long gap short. Times 0, 3000 and
    // 2000000 give 3000 and 900000, and the last picture then repeats 900000. Times must increase,
    // or the unsigned difference wraps and ends up at the cap.
    d[i] = static_cast<uint32_t>(std::min(v[i + 1].time - v[i].time, kMaxPictureTicks));
  }
  if (v.size() == 1) {
    // A lone picture has no neighbour to measure against and gets 1/30 s.
    d[0] = 3000;
  } else if (v.size() > 1) {
    // Nothing follows the last picture, so it repeats the duration before it, with at least one
    // tick so that it is shown at all.
    d.back() = std::max<uint32_t>(d[d.size() - 2], 1);
  }
  return d;
}

// "stsc" entries {first chunk, samples per chunk, description id}: a new entry
// wherever (samples per chunk, description id) differs from the one before.
void write_chunk_runs(BoxBuilder& b, const std::vector<std::pair<uint32_t, uint32_t>>& per_chunk) {
  // The entry count precedes the entries in the box, so the runs are collected first. Chunks
  // {1,1}, {1,1}, {1,2} become two runs: {1,1} from chunk 1 and {1,2} from chunk 3.
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> runs;
  for (size_t i = 0; i < per_chunk.size(); ++i) {
    if (runs.empty() || runs.back().second != per_chunk[i]) {
      runs.push_back({static_cast<uint32_t>(i + 1), per_chunk[i]});
    }
  }
  b.w().write_u32_be(static_cast<uint32_t>(runs.size()));
  for (const auto& [first, value] : runs) {
    b.w().write_u32_be(first);
    b.w().write_u32_be(value.first);
    b.w().write_u32_be(value.second);
  }
}

void avc1_entry(BoxBuilder& b, const SampleDescription& d) {
  ByteWriter& w = b.w();
  b.box("avc1", [&] {
    w.write_zeros(6);
    w.write_u16_be(1);  // data reference index
    w.write_u16_be(0);  // version
    w.write_u16_be(0);  // revision level
    w.write_u32_be(0);  // vendor
    w.write_u32_be(0);  // temporal quality
    w.write_u32_be(512);
    w.write_u16_be(d.width);
    w.write_u16_be(d.height);
    // Horizontal and vertical resolution, 72 dpi as 16.16 fixed point.
    w.write_u32_be(72 << 16);
    w.write_u32_be(72 << 16);
    w.write_u32_be(0);  // data size
    w.write_u16_be(1);  // frame count
    b.counted_string("H264");
    // Pads the compressor name to its fixed 32 bytes: one count byte, four letters and these 27
    // zeros.
    w.write_zeros(27);
    w.write_u16_be(24);      // depth
    w.write_u16_be(0xFFFF);  // no color table
    b.box("avcC", [&] { w.write(d.config); });
  });
}

// Needs at least one picture and one description, since it takes the front of both;
// build_movie_box checks this before the call.
void video_track(BoxBuilder& b, const MovieTables& t) {
  ByteWriter& w = b.w();
  const auto& v = t.pictures;
  const auto durations = picture_durations(v);
  uint64_t total = 0;
  for (uint32_t d : durations) total += d;
  const uint32_t start_ms = static_cast<uint32_t>(v.front().time / 90);
  const uint32_t length_ms = static_cast<uint32_t>(total / 90);
  b.box("trak", [&] {
    // The track's duration covers the initial delay as well as the pictures. Its size comes from
    // the first description, even if later ones differ.
    b.track_header(1, length_ms + start_ms, 0, t.descriptions.front().width,
                   t.descriptions.front().height);
    b.box("edts", [&] {
      b.full_box("elst", 0, [&] {
        // With a first picture at 45000 ticks, start_ms is 500 and two edits are written: 500 ms
        // of nothing (media time -1), then the pictures from media time 0. A start below one
        // millisecond rounds to 0 and needs only the second edit.
        w.write_u32_be(start_ms != 0 ? 2 : 1);
        if (start_ms != 0) {  // an empty edit delays the pictures to their real start
          w.write_u32_be(start_ms);
          w.write_u32_be(0xFFFFFFFF);
          w.write_u32_be(0x10000);
        }
        w.write_u32_be(length_ms);
        w.write_u32_be(0);
        w.write_u32_be(0x10000);
      });
    });
    b.box("mdia", [&] {
      b.media_header(kVideoTimescale, total);
      b.handler("mhlr", "vide", "Screen");
      b.box("minf", [&] {
        b.full_box("vmhd", 1, [&] { w.write_zeros(8); });
        b.handler("dhlr", "alis", "Halvern");
        b.data_information();
        b.box("stbl", [&] {
          b.full_box("stsd", 0, [&] {
            w.write_u32_be(static_cast<uint32_t>(t.descriptions.size()));
            // Written in table order, so the description at index i gets the id i + 1 that the
            // chunk runs refer to.
            for (const auto& d : t.descriptions) avc1_entry(b, d);
          });
          b.time_to_sample(durations);
          b.full_box("stss", 0, [&] {
            uint32_t count = 0;
            // The count comes before the list, hence two passes. Both must use the same test, or
            // the count would not match the entries.
            for (const auto& p : v) count += p.keyframe == 1;
            w.write_u32_be(count);
            for (size_t i = 0; i < v.size(); ++i) {
              if (v[i].keyframe == 1) w.write_u32_be(static_cast<uint32_t>(i + 1));
            }
          });
          b.full_box("stsc", 0, [&] {
            std::vector<std::pair<uint32_t, uint32_t>> per_chunk;
            per_chunk.reserve(v.size());
            // Each picture is a chunk of its own because sound may lie between any two pictures in
            // the file. This also makes the offset table one entry per picture.
            for (const auto& p : v) per_chunk.push_back({1, uint32_t{p.description} + 1});
            write_chunk_runs(b, per_chunk);
          });
          b.full_box("stsz", 0, [&] {
            // A zero here says that sizes vary and that a table with one size per picture follows.
            w.write_u32_be(0);
            w.write_u32_be(static_cast<uint32_t>(v.size()));
            for (const auto& p : v) w.write_u32_be(p.size);
          });
          // 64-bit offsets, so media beyond 4 GiB can still be addressed.
          b.full_box("co64", 0, [&] {
            w.write_u32_be(static_cast<uint32_t>(v.size()));
            for (const auto& p : v) w.write_u64_be(p.offset);
          });
        });
      });
    });
  });
}

// One stereo frame counts as one sample and the timescale is the sample rate, so a frame lasts
// exactly one tick.
void sound_track(BoxBuilder& b, const MovieTables& t, uint32_t track_id, uint64_t frames) {
  ByteWriter& w = b.w();
  const uint32_t rate = t.sample_rate;
  // The count fields below have 32 bits; a larger total stops at the maximum instead of wrapping.
  const uint32_t frames32 = static_cast<uint32_t>(std::min<uint64_t>(frames, 0xFFFFFFFF));
  b.box("trak", [&] {
    // The divisor is kept at 1 or more so that a rate of zero does not divide by zero. 0x0100 is
    // full volume in 8.8 fixed point, and a sound track has no width or height.
    b.track_header(track_id, static_cast<uint32_t>(frames * 1000 / std::max<uint32_t>(rate, 1)),
                   0x0100, 0, 0);
    b.box("mdia", [&] {
      b.media_header(rate, frames);
      b.handler("mhlr", "soun", "Mix");
      b.box("minf", [&] {
        b.full_box("smhd", 0, [&] { w.write_u32_be(0); });  // balance, reserved
        b.handler("dhlr", "alis", "Halvern");
        b.data_information();
        b.box("stbl", [&] {
          b.full_box("stsd", 0, [&] {
            w.write_u32_be(1);
            if (rate <= 0xFFFF) {
              b.box("sowt", [&] {  // signed 16-bit little-endian, version-1 sound description
                w.write_zeros(6);
                w.write_u16_be(1);  // data reference index
                w.write_u16_be(1);  // version
                w.write_u16_be(0);  // revision level
                w.write_u32_be(0);  // vendor
                w.write_u16_be(2);  // channels
                w.write_u16_be(16);
                w.write_u16_be(0);  // compression id
                w.write_u16_be(0);  // packet size
                // 16.16 fixed point: 48000 becomes 0xBB800000. The branch condition keeps the
                // shift within 32 bits.
                w.write_u32_be(rate << 16);
                w.write_u32_be(1);  // samples per packet
                w.write_u32_be(2);  // bytes per packet
                w.write_u32_be(4);  // bytes per frame
                w.write_u32_be(2);  // bytes per sample
              });
            } else {
              // The 16.16 rate field stops at 65535 Hz; the version-2 form
              // carries the rate as a 64-bit float.
              b.box("lpcm", [&] {
                w.write_zeros(6);
                w.write_u16_be(1);       // data reference index
                w.write_u16_be(2);       // version
                w.write_u16_be(0);       // revision level
                w.write_u32_be(0);       // vendor
                w.write_u16_be(3);       // always 3
                w.write_u16_be(16);      // always 16
                w.write_u16_be(0xFFFE);  // always -2
                w.write_u16_be(0);       // always 0
                w.write_u32_be(0x10000);  // always 65536
                w.write_u32_be(72);      // size of the description without extensions
                w.write_u64_be(std::bit_cast<uint64_t>(static_cast<double>(rate)));
                w.write_u32_be(2);           // channels
                w.write_u32_be(0x7F000000);  // always
                w.write_u32_be(16);          // bits per channel
                w.write_u32_be(0x0C);        // signed integer, packed, little-endian
                w.write_u32_be(4);           // bytes per packet (one stereo frame)
                w.write_u32_be(1);           // frames per packet
              });
            }
          });
          b.full_box("stts", 0, [&] {
            w.write_u32_be(1);
            w.write_u32_be(frames32);
            w.write_u32_be(1);
          });
          b.full_box("stsc", 0, [&] {
            std::vector<std::pair<uint32_t, uint32_t>> per_chunk;
            per_chunk.reserve(t.chunks.size());
            // A chunk's samples are its frames, and there is just one description, so neighbouring
            // chunks of equal length share a run.
            for (const auto& c : t.chunks) per_chunk.push_back({c.frames, 1});
            write_chunk_runs(b, per_chunk);
          });
          b.full_box("stsz", 0, [&] {
            // A nonzero size applies to all samples, so only the count follows and no table.
            w.write_u32_be(1);
            w.write_u32_be(frames32);
          });
          b.full_box("co64", 0, [&] {
            w.write_u32_be(static_cast<uint32_t>(t.chunks.size()));
            for (const auto& c : t.chunks) w.write_u64_be(c.offset);
          });
        });
      });
    });
  });
}

}  // namespace

// The view points at a constant, so it stays valid for the whole run of the program.
ByteSpan movie_file_header() { return kFileHeader; }

IoResult<Bytes> build_movie_box(const MovieTables& t) {
  uint64_t frames = 0;
  for (const auto& c : t.chunks) frames += c.frames;
  // Without a sample rate the sound's length cannot be expressed in milliseconds and counts as
  // zero.
  const uint32_t sound_ms =
      t.sample_rate == 0 ? 0 : static_cast<uint32_t>(frames * 1000 / t.sample_rate);
  const bool has_video = !t.pictures.empty() && !t.descriptions.empty();
  uint32_t duration = sound_ms;
  if (!t.pictures.empty()) {
    // The movie lasts as long as the longer of sound and pictures, with 33 ms allowed for the last
    // picture: one at 900000 ticks ends at 10033 ms.
    duration = std::max(duration, static_cast<uint32_t>(t.pictures.back().time / 90 + 33));
  }

  // Room for the fixed boxes and every table entry, so the tables of long
  // recordings are built without regrowing.
  Bytes out;
  // Only a size hint. For a sound chunk, 20 bytes are its 8-byte offset and a 12-byte run entry in
  // case no neighbour shares it.
  size_t estimate = 1024 + 28 * t.pictures.size() + 20 * t.chunks.size();
  for (const auto& d : t.descriptions) estimate += 100 + d.config.size();
  out.reserve(estimate);
  BoxBuilder b(out);
  ByteWriter& w = b.w();
  b.box("moov", [&] {
    b.full_box("mvhd", 0, [&] {
      w.write_u32_be(0);
      w.write_u32_be(0);
      w.write_u32_be(kMovieTimescale);
      w.write_u32_be(duration);
      w.write_u32_be(0x10000);  // preferred rate 1.0
      w.write_u16_be(0x0100);   // preferred volume 1.0
      w.write_zeros(10);
      b.matrix();
      w.write_zeros(24);  // preview, poster, selection and current times
      // The next free track id, which has to lie above the ids handed out below.
      w.write_u32_be(has_video ? 3 : 2);
    });
    if (has_video) video_track(b, t);
    if (!t.chunks.empty()) sound_track(b, t, has_video ? 2 : 1, frames);
  });
  // Checked once, after all nested boxes are closed, so a box that failed anywhere inside is not
  // returned.
  if (!b.ok()) return make_error_code(Error::kTooLarge);
  return out;
}

// The box is built before the file is touched, so a failed build leaves the file as it was.
// MovieWriter::finish flushes the media first and removes the index only after this succeeds,
// which leaves the repair something to work from if a write fails here.
IoStatus rec_mix_writer(RecFile& file, uint64_t media_data_offset, uint64_t end_offset,
                        const MovieTables& tables) {
  auto moov = build_movie_box(tables);
  if (!moov) return moov.error();
  if (auto s = file.seek(end_offset); !s) return s;
  if (auto s = file.write_all(*moov); !s) return s;
  // Skips the 32-bit size and the type of "mdat" to reach its 64-bit size. This is written last,
  // so a nonzero size implies that the box was written before it.
  if (auto s = file.seek(media_data_offset + 8); !s) return s;
  uint8_t size[8];
  // The size includes the 16 header bytes: media data starting at 20 and ending at 1036 gives
  // 1016.
  ByteWriter(MutableByteSpan(size)).write_u64_be(end_offset - media_data_offset);
  return file.write_all(size);
}

}  // namespace hv::recording

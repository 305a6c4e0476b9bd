// Reads arbitrary bytes as a recording index. Whatever is accepted must
// encode back to an index that reads as the same tables.
#include <cstdlib>

#include "desktop/recording/mix_movie.h"
#include "desktop/recording/recording_index.h"

using namespace hv;
using namespace hv::recording;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto tables = parse_recording_index(ByteSpan(data, size));
  if (!tables) return 0;
  Bytes again;
  ByteWriter w(again);
  encode_index_header(w, tables->sample_rate, tables->movie, tables->index_version);
  // Records in one valid order: every description before the pictures, the
  // first piece's digest before any piece.
  for (const auto& d : tables->descriptions) encode_description_record(w, d);
  if (tables->first_piece) encode_first_piece_record(w, *tables->first_piece);
  for (const auto& c : tables->chunks) encode_sound_record(w, c);
  for (const auto& v : tables->pictures) encode_video_record(w, v, v.keyframe);
  const auto reread = parse_recording_index(again);
  if (!reread || !(*reread == *tables)) std::abort();
  // The movie box of any accepted index can be built.
  if (!build_movie_box(*tables)) std::abort();
  return 0;
}

/*
 * Makes short H.264 streams and looks up boxes in finished movies for the recording tests.
 * Synthetic I420 pictures run in order through a single OpenH264 encoder, and an encoder failure
 * aborts the process. The box lookup descends one path segment per recursion and returns views
 * into the caller's bytes, which must outlive the result.
 */
#include "desktop/recording/tests/test_pictures.h"

#include <gtest/gtest.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/byte_reader.h"

namespace hv::recording::testing {

std::vector<TestPicture> encode_test_pictures(int width, int height, int count, int key_every) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) std::abort();
  SEncParamBase param{};
  param.iUsageType = SCREEN_CONTENT_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = 500000;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = 30;
  if (enc->Initialize(&param) != 0) std::abort();
  int format = videoFormatI420;
  enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

  Bytes yuv(static_cast<size_t>(width * height * 3 / 2));
  std::vector<TestPicture> out;
  for (int i = 0; i < count; ++i) {
    for (int y = 0; y < height; ++y) {
      // The cast wraps modulo 256, and each picture moves the gradient on by 4: the top left pixel
      // is 0, 4, 8 in the first three.
      for (int x = 0; x < width; ++x) yuv[y * width + x] = static_cast<uint8_t>(x + y + 4 * i);
    }
    std::fill(yuv.begin() + width * height, yuv.end(), static_cast<uint8_t>(128 + i));
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = width;
    pic.iPicHeight = height;
    pic.iStride[0] = width;
    pic.iStride[1] = pic.iStride[2] = width / 2;
    pic.pData[0] = yuv.data();
    pic.pData[1] = yuv.data() + width * height;
    pic.pData[2] = pic.pData[1] + width * height / 4;
    pic.uiTimeStamp = i * 33;
    if (i % key_every == 0) enc->ForceIntraFrame(true);
    SFrameBSInfo info{};
    if (enc->EncodeFrame(&pic, &info) != cmResultSuccess) std::abort();
    // A skipped picture carries no bitstream, so the result can hold fewer than `count` entries.
    if (info.eFrameType == videoFrameTypeSkip) continue;
    TestPicture p;
    p.keyframe = info.eFrameType == videoFrameTypeIDR;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t len = 0;
      for (int n = 0; n < layer.iNalCount; ++n) len += static_cast<size_t>(layer.pNalLengthInByte[n]);
      // The bitstream buffer belongs to the encoder, so the bytes are copied out before the next
      // EncodeFrame call.
      p.access_unit.insert(p.access_unit.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    out.push_back(std::move(p));
  }
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
  return out;
}

namespace {

// Boxes whose payload is only child boxes (after a fixed head for stsd and dref).
size_t children_offset(std::string_view type) {
  if (type == "stsd" || type == "dref") return 8;
  if (type == "avc1") return 78;
  if (type == "Opus") return 28;
  if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
      type == "dinf" || type == "edts") {
    return 0;
  }
  return std::string::npos;
}

// `skip` is a reference so that the count carries over from one parent box to the next. With
// "moov/trak/mdia/mdhd" and skip 1, the first track's mdhd lowers it to 0 and that branch returns
// nullopt; the second track's mdhd is then returned.
std::optional<ByteSpan> find_nth(ByteSpan file, std::string_view path, int& skip) {
  ByteReader in(file);
  const size_t slash = path.find('/');
  const std::string_view want = path.substr(0, slash);
  while (!in.empty()) {
    uint32_t size;
    ByteSpan type;
    if (!in.read_u32_be(size) || !in.read_span(4, type)) return std::nullopt;
    uint64_t len = size;
    size_t head = 8;
    if (size == 1) {
      if (!in.read_u64_be(len)) return std::nullopt;
      head = 16;
    }
    // A size below its own header, including the size 0 form, ends the search at this level.
    if (len < head) return std::nullopt;
    ByteSpan payload;
    if (!in.read_span(static_cast<size_t>(len - head), payload)) return std::nullopt;
    if (as_chars(type) != want) continue;
    if (slash == std::string_view::npos) {
      if (skip-- == 0) return payload;
      continue;
    }
    const size_t at = children_offset(want);
    if (at == std::string::npos || at > payload.size()) return std::nullopt;
    if (auto found = find_nth(payload.subspan(at), path.substr(slash + 1), skip)) return found;
  }
  return std::nullopt;
}

}  // namespace

uint32_t be32(ByteSpan bytes, size_t at) {
  // Clamping `at` keeps subspan in range; past the end the reader is empty and the read fails the
  // test.
  ByteReader r(bytes.subspan(std::min(at, bytes.size())));
  uint32_t v = 0;
  EXPECT_TRUE(r.read_u32_be(v));
  return v;
}

std::optional<ByteSpan> find_box(ByteSpan file, std::string_view path, int skip) {
  return find_nth(file, path, skip);
}

}  // namespace hv::recording::testing

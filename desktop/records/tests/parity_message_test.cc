/*
 * Tests parity messages from encoding to repair. Helpers build the fragment messages of a picture,
 * fec_encode_parity() turns them into parity messages, and parity_message_read() takes those apart
 * again. One test compares exact bytes, two rebuild lost fragments, the second of them through
 * VideoReassembler, and the rest probe limits and refusals. The read tests write message bodies by
 * hand, so they can break rules that the encoder keeps.
 */
#include "desktop/records/parity_message.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/byte_writer.h"
#include "desktop/fec/tests/codec_fixture.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_reassembler.h"
#include "testing/hex.h"

namespace hv::records {
namespace {

using hv::testing::from_hex;

// The defaults describe a one-fragment keyframe; picture() overrides index, count and seq.
struct FragmentSpec {
  uint32_t frame_id = 0x01020304;
  uint16_t index = 0;
  uint16_t count = 1;
  uint8_t format = 1;
  uint16_t width = 1920, height = 1080, generation = 3;
  uint8_t flags = kFlagKeyframe;
  MediaKind kind = MediaKind::kScreenVideo;
  uint32_t seq = 100;
  uint64_t sent_us = 0x1122334455667788;
};

// A media message with the 16-byte fragment header.
Bytes message(const FragmentSpec& s, ByteSpan payload) {
  Bytes out;
  ByteWriter w(out);
  media_header_write({s.sent_us, 0, s.seq, s.kind, s.flags}, w);
  video_header_write({s.frame_id, s.index, s.count, s.width, s.height, s.generation, s.format}, w);
  w.write(payload);
  return out;
}

// The fragment messages of a picture with payloads of the given lengths.
struct Picture {
  std::vector<Bytes> payloads;
  std::vector<Bytes> messages;
  // The spans point into messages, so the Picture must outlive them.
  std::vector<ByteSpan> spans() const { return {messages.begin(), messages.end()}; }
};

Picture picture(std::vector<size_t> lens) {
  Picture p;
  for (size_t i = 0; i < lens.size(); ++i) {
    p.payloads.push_back(fec::testing::make_shard(i, lens[i], 9));
    FragmentSpec s;
    s.index = static_cast<uint16_t>(i);
    s.count = static_cast<uint16_t>(lens.size());
    s.seq = static_cast<uint32_t>(100 + i);
    p.messages.push_back(message(s, p.payloads.back()));
  }
  return p;
}

TEST(ParityMessageTest, KnownAnswerForASingleFragmentPicture) {
  const Picture pic = picture({1001});
  uint32_t seq = 7;
  const auto out = fec_encode_parity(pic.spans(), 2, seq);
  ASSERT_EQ(out.size(), 2u);
  // One sequence number is used per parity message: 7 and 8 here, leaving 9 for the next.
  EXPECT_EQ(seq, 9u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The head is 20 bytes of media header, 16 of fragment header and 10 of parity fields. The
    // shard is 1002 bytes because 1001 is rounded up to an even size.
    ASSERT_EQ(out[i].size(), 46u + 1002u);
    // The sequence number and index are pasted in as one decimal digit after a 0, which works
    // while both stay below 10.
    const Bytes head = from_hex(
        "4d 01 0d 01  00000000  0" + std::to_string(7 + i) + "000000  8877665544332211"  // media header
        "04030201  0" + std::to_string(i) + "00  0100  01 00  8007  3804  0300"          // fragment header
        "01 01  0200  ea03  0000  e903");                                               // k 2, S 1002, F 0, C 1001
    EXPECT_EQ(Bytes(out[i].begin(), out[i].begin() + 46), head);
    // The expected parity is computed over the payload padded with one zero byte to the even shard
    // size.
    Bytes shard = pic.payloads[0];
    shard.push_back(0);
    const ByteSpan data[] = {shard};
    EXPECT_EQ(Bytes(out[i].begin() + 46, out[i].end()), fec::rs_encode(data, 2)[i]);
    // Skips the 20-byte media header, since the reader takes the message body.
    const auto read = parity_message_read(ByteSpan(out[i]).subspan(20));
    ASSERT_TRUE(read) << "a zero fragment_size is valid for one fragment";
    EXPECT_EQ(read->params, (fec::ParityParams{2, 1002, 0, 1001}));
    EXPECT_EQ(read->video, (VideoFragmentHeader{.frame_id = 0x01020304,
                                                          .index = static_cast<uint16_t>(i),
                                                          .count = 1,
                                                          .width = 1920,
                                                          .height = 1080,
                                                          .generation = 3,
                                                          .format = 1}));
    EXPECT_EQ(read->shard.size(), 1002u);
  }
}

TEST(ParityMessageTest, LostLastFragmentIsRebuiltFromParityMessages) {
  const Picture pic = picture({1100, 1100, 37});
  uint32_t seq = 0;
  const auto parity = fec_encode_parity(pic.spans(), 2, seq);
  ASSERT_EQ(parity.size(), 2u);
  std::vector<std::optional<Bytes>> data{pic.payloads[0], pic.payloads[1], std::nullopt};
  std::vector<std::optional<Bytes>> shards(2);
  std::optional<fec::ParityParams> params;
  for (const Bytes& m : parity) {
    const auto header = media_header_parse(m);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, MediaKind::kParity);
    const auto read = parity_message_read(media_body(m));
    ASSERT_TRUE(read);
    params = read->params;
    // Parity shard 0 is left out on purpose, so the rebuild uses two data shards and the second
    // parity shard, three for a count of three.
    if (read->video.index == 1) shards[1] = Bytes(read->shard.begin(), read->shard.end());
  }
  // The shard size is that of the longest fragment, already even. The last size of 37 tells
  // recovery where the short fragment ends.
  EXPECT_EQ(params, (fec::ParityParams{2, 1100, 1100, 37}));
  const auto out = fec::fec_recover(data, shards, *params);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pic.payloads);
}

// Sender to viewer: a key picture cut as for the QUIC path, two fragments
// lost, rebuilt by the reassembler from the parity messages alone.
TEST(ParityMessageTest, ReassemblerRebuildsAPictureFromParityMessages) {
  Bytes picture(5000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 131 + 7);
  uint32_t seq = 0, parity_seq = 0;
  const auto fragments = proto_fragment_encode(MediaKind::kScreenVideo, picture, 0, kFlagKeyframe,
                                                        1280, 720, 1, seq, 42, kQuicChunk);
  ASSERT_EQ(fragments.size(), 5u);
  const std::vector<ByteSpan> spans(fragments.begin(), fragments.end());
  const auto parity = fec_encode_parity(spans, 2, parity_seq);
  ASSERT_EQ(parity.size(), 2u);

  VideoReassembler r;
  const Clock::TimePoint now{};
  std::vector<CompletedPicture> out;
  // Fragments 1 and 3 are withheld. Three of five are held, so nothing can be delivered yet.
  for (size_t i : {0, 2, 4}) {
    const auto f = video_fragment_parse(fragments[i]);
    ASSERT_TRUE(f);
    out = video_rx_fragment(r, f->media, f->video, f->payload, now);
    EXPECT_TRUE(out.empty());
  }
  for (const Bytes& m : parity) {
    const auto media = media_header_parse(m);
    const auto read = parity_message_read(media_body(m));
    ASSERT_TRUE(media && read);
    // The first parity message brings the total to four shards, still too few; the second makes
    // five and sets off the rebuild and delivery.
    auto done = video_rx_parity(r, *media, read->video, read->params, read->shard, now);
    out.insert(out.end(), done.begin(), done.end());
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, picture);
  // No NACK was collected for this picture, which is a condition for repaired being set.
  EXPECT_TRUE(out[0].repaired);
  EXPECT_TRUE(out[0].keyframe);
  EXPECT_EQ(out[0].sent_us, 42u);
}

TEST(ParityMessageTest, CapsParityAtTheCodesMaximum) {
  const Picture pic = picture({1100, 1100, 500});
  // Close to the top of 32 bits: adding 256 wraps to 0xF0, and the last message carries 0xEF.
  uint32_t seq = 0xFFFFFFF0;
  const auto out = fec_encode_parity(pic.spans(), 300, seq);
  EXPECT_EQ(out.size(), 256u);
  EXPECT_EQ(seq, 0xFFFFFFF0u + 256u);  // wraps
  EXPECT_EQ(media_header_parse(out.back())->seq, 0xFFFFFFF0u + 255u);
}

TEST(ParityMessageTest, GivesNoParityForUnsuitablePictures) {
  const Picture good = picture({1100, 1100, 37});
  const struct {
    const char* name;
    // Changes one thing in a copy of the valid messages, so that each row stands alone.
    std::function<void(std::vector<Bytes>&)> spoil;
    size_t k = 2;
  } kCases[] = {
      {"a middle fragment of 1,099 bytes", [](auto& m) { m[1].pop_back(); }},
      {"a message of 36 bytes", [](auto& m) { m[2].resize(36); }},
      {"bad magic", [](auto& m) { m[1][0] = 0x4E; }},
      {"bad version", [](auto& m) { m[1][1] = 2; }},
      {"camera kind", [](auto& m) { m[0][2] = 4; }},
      {"flags differ", [](auto& m) { m[2][3] = 0; }},
      {"frame_id differs", [](auto& m) { m[1][20] ^= 1; }},
      {"fragments out of order", [](auto& m) { std::swap(m[0], m[1]); }},
      {"count other than n", [](auto& m) {
         // Byte 26 is the low byte of count: 20 header bytes, 4 of frame_id and 2 of index come
         // before it. The messages then agree on 4, but there are just 3.
         for (auto& x : m) x[26] = 4;
       }},
      {"index not below count", [](auto& m) {
         // With a count of 0 no index can be below it.
         for (auto& x : m) x[26] = 0;
       }},
      {"no parity asked", [](auto&) {}, 0},
      {"no fragments", [](auto& m) { m.clear(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> msgs = good.messages;
    c.spoil(msgs);
    const std::vector<ByteSpan> spans(msgs.begin(), msgs.end());
    uint32_t seq = 5;
    EXPECT_TRUE(fec_encode_parity(spans, c.k, seq).empty());
    // A refusal must not use up sequence numbers.
    EXPECT_EQ(seq, 5u);
  }
  // One more than the code's data shard limit; the spans may all show the same message, as the
  // number alone is tested.
  std::vector<ByteSpan> many(fec::kMaxDataShards + 1, ByteSpan(good.messages[0]));
  uint32_t seq = 0;
  EXPECT_TRUE(fec_encode_parity(many, 1, seq).empty()) << "513 fragments";
}

// A parity message body (after the media header) in table order.
struct BodySpec {
  uint16_t index = 0, count = 3;
  uint8_t marker1 = 1, marker2 = 1;
  uint16_t parity_count = 2, shard_size = 1100, fragment_size = 1100, last_size = 37;
  int extra_shard_bytes = 0;
};

Bytes body(const BodySpec& s) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32_le(9);
  w.write_u16_le(s.index);
  w.write_u16_le(s.count);
  // The rest of the fragment header, with width 1920, height 1080 and generation 1.
  w.write(from_hex("01 00 8007 3804 0100"));
  w.write_u8(s.marker1);
  w.write_u8(s.marker2);
  w.write_u16_le(s.parity_count);
  w.write_u16_le(s.shard_size);
  w.write_u16_le(s.fragment_size);
  w.write_u16_le(s.last_size);
  // The sum is taken as int, so an extra of -1 gives a shard one byte short of what shard_size
  // declares.
  w.write_zeros(static_cast<size_t>(s.shard_size + s.extra_shard_bytes));
  return out;
}

TEST(ParityMessageReadTest, AcceptsTheEdgesOfTheRules) {
  // Index 255 is the highest for 256 parity shards. The last row is 512 * 8192 = 4194304 bytes,
  // the largest picture allowed.
  const BodySpec kValid[] = {
      {},
      {.index = 255, .parity_count = 256},
      {.count = 1, .shard_size = 2, .fragment_size = 0, .last_size = 1},
      {.count = 1, .shard_size = 8194, .fragment_size = 8194, .last_size = 8194},
      {.count = 512, .shard_size = 8192, .fragment_size = 8192, .last_size = 8192},  // exactly 4 MiB
  };
  for (const auto& s : kValid) {
    const auto r = parity_message_read(body(s));
    ASSERT_TRUE(r) << s.count << " " << s.shard_size;
    EXPECT_EQ(r->params, (fec::ParityParams{s.parity_count, s.shard_size, s.fragment_size, s.last_size}));
    EXPECT_EQ(r->shard.size(), s.shard_size);
  }
}

TEST(ParityMessageReadTest, RejectsEveryBrokenRule) {
  // The rows start from the valid defaults. The oversized picture has 512 * 8194 = 4195328 bytes,
  // 1024 over the limit, although its shard size is accepted for a single fragment above.
  const struct {
    const char* name;
    BodySpec spec;
  } kCases[] = {
      {"count 0", {.count = 0}},
      {"count 513", {.count = 513}},
      {"marker 1", {.marker1 = 0}},
      {"marker 2", {.marker2 = 2}},
      {"parity_count 0", {.parity_count = 0}},
      {"parity_count 257", {.parity_count = 257}},
      {"index = parity_count", {.index = 2}},
      {"odd shard_size", {.shard_size = 1101, .fragment_size = 1100}},
      {"shard_size 0", {.shard_size = 0, .fragment_size = 0, .last_size = 0}},
      {"shard_size 8,196", {.shard_size = 8196}},
      {"fragment_size above shard_size", {.fragment_size = 1102}},
      {"last_size 0", {.last_size = 0}},
      {"last_size above shard_size", {.last_size = 1102}},
      {"fragment_size 0 for 3 fragments", {.fragment_size = 0}},
      {"shard one byte short", {.extra_shard_bytes = -1}},
      {"shard one byte long", {.extra_shard_bytes = 1}},
      {"picture above 4 MiB", {.count = 512, .shard_size = 8194, .fragment_size = 8194, .last_size = 8194}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parity_message_read(body(c.spec)));
  }
  const Bytes good = body({});
  // Tries all lengths that end inside the fragment header or parity fields, the empty body
  // included.
  for (size_t len = 0; len < kParityHeadLen - 20; ++len)
    EXPECT_FALSE(parity_message_read(ByteSpan(good).first(len))) << "cut to " << len;
}

}  // namespace
}  // namespace hv::records

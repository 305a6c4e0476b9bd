/*
 * Checks the path from the session to the translator thread: the inbox as a queue between threads,
 * the sender that turns session messages into translator messages, and the handle whose
 * destruction ends the thread. They share one rule: a closed inbox refuses new messages, which is
 * how a sender learns that the translator has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/translate/src/translator_handle.h"

namespace hv::translate {
namespace {

using std::chrono::steady_clock;

TEST(TranslatorInboxTest, KeepsOrderAcrossSendersAndRefusesAfterClose) {
  TranslatorInbox inbox;
  constexpr uint32_t kEach = 200;
  std::thread a([&] { for (uint32_t i = 0; i < kEach; ++i) ASSERT_TRUE(inbox.post(Mute{i, true})); });
  std::thread b([&] { for (uint32_t i = 0; i < kEach; ++i) ASSERT_TRUE(inbox.post(Mute{i, false})); });
  a.join();
  b.join();
  // The muted flag marks the sender, so each counter follows one thread. The two streams may
  // interleave in any way, but each must count up from 0 without a gap.
  uint32_t next_muted = 0, next_unmuted = 0;
  for (uint32_t i = 0; i < 2 * kEach; ++i) {
    // Both senders have been joined, so all 400 messages are queued and no waiting is needed.
    auto msg = inbox.receive_until(steady_clock::now());
    ASSERT_TRUE(msg);
    const Mute& m = std::get<Mute>(*msg);
    EXPECT_EQ(m.peer, m.muted ? next_muted++ : next_unmuted++) << "each sender's messages stay in order";
  }
  EXPECT_FALSE(inbox.receive_until(steady_clock::now() + std::chrono::milliseconds(5))) << "the wait is bounded";

  ASSERT_TRUE(inbox.post(Strained{true}));
  inbox.close();
  EXPECT_FALSE(inbox.post(Strained{false}));
  EXPECT_FALSE(inbox.receive_until(steady_clock::now() + std::chrono::hours(1))) << "closed: queued items dropped, no wait";
}

TEST(TranslatorInboxTest, WakesAWaitingReceiver) {
  TranslatorInbox inbox;
  std::thread poster([&] { inbox.post(EngineDown{"gone"}); });
  // The post may come before or during this wait, and both must deliver. The distant deadline
  // leaves the post as the only thing that can end the wait in reasonable time.
  auto msg = inbox.receive_until(steady_clock::now() + std::chrono::hours(1));
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable would terminate the program.
  poster.join();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<EngineDown>(*msg).reason, "gone");
}

TEST(TranslatorSenderTest, TurnsTheSessionsMessagesIntoTheTranslators) {
  auto inbox = std::make_shared<TranslatorInbox>();
  TranslatorSender sender(inbox);
  session::MicBlock block;
  // The first and last of the 960 samples are marked, so a shifted or shortened copy would show.
  block.samples[0] = 0.5f;
  block.samples[959] = -0.25f;
  block.talk = true;
  session::MicBlock short_block;
  short_block.samples.fill(1.0f);
  // The whole array holds 1.0 but only 480 samples count, so sample 480 must come out as 0.0 and
  // not as the leftover 1.0.
  short_block.len = 480;
  ASSERT_TRUE(sender.send(session::TranslatorIdentity{7, 2}));
  ASSERT_TRUE(sender.send(session::TranslatorMembers{{3, 7}}));
  ASSERT_TRUE(sender.send(block));
  ASSERT_TRUE(sender.send(short_block));
  ASSERT_TRUE(sender.send(session::DubEcho{12.5f}));
  ASSERT_TRUE(sender.send(session::TranslatorAppData{3, Bytes{1, 2}}));

  // Uses EXPECT because ASSERT cannot return from a lambda with a result. When nothing is queued,
  // the Shutdown put in its place makes the caller's std::get throw.
  auto next = [&] {
    auto msg = inbox->receive_until(steady_clock::now());
    EXPECT_TRUE(msg);
    return msg.value_or(Shutdown{});
  };
  auto joined = std::get<Joined>(next());
  EXPECT_EQ(std::pair(joined.me, joined.conn), std::pair(7u, 2u));
  EXPECT_EQ(std::get<Roster>(next()).peers, (std::vector<uint32_t>{3, 7}));
  auto frame = std::get<MicFrame>(next());
  EXPECT_TRUE(frame.mic_open);
  EXPECT_EQ(frame.samples[0], 0.5f);
  EXPECT_EQ(frame.samples[959], -0.25f);
  auto short_frame = std::get<MicFrame>(next());
  EXPECT_EQ(short_frame.samples[479], 1.0f);
  EXPECT_EQ(short_frame.samples[480], 0.0f) << "a short block is padded with silence";
  EXPECT_EQ(std::get<DubEchoRatio>(next()).ratio_db, 12.5f);
  auto data = std::get<AppData>(next());
  EXPECT_EQ(data.sender, 3u);
  EXPECT_EQ(data.data, (Bytes{1, 2}));

  inbox->close();
  EXPECT_FALSE(sender.send(session::DubEcho{1.0f})) << "a send to an ended translator fails";
}

TEST(TranslatorHandleTest, DroppingTheHandleEndsTheTranslator) {
  auto spawned = translator_spawn(TranslatorStart{});
  ASSERT_TRUE(spawned) << spawned.error();
  // Taken before the handle is moved; it outlives the handle, so the test can still try to post
  // after the end.
  auto sender = spawned->sender();
  // Leaves a backlog, so the shutdown is tried with messages possibly still queued.
  for (uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(sender->post(Mute{i, true}));
  {
    // The move hands over the duty to end the thread, so it happens at the closing brace, and the
    // emptied handle must have nothing left to join when it is destroyed later.
    TranslatorHandle moved = std::move(*spawned);
  }  // joins the thread: a hang here is the fault
  EXPECT_FALSE(sender->post(Strained{true}));
  EXPECT_FALSE(sender->send(session::TranslatorMembers{}));
}

}  // namespace
}  // namespace hv::translate

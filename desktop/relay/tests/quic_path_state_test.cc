/*
 * Checks that a new path record takes its on/off default from HV_TRANSPORT, and that closing a
 * path clears its flag and queue and closes its connection.
 */
#include "desktop/relay/quic_path_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace hv::relay {
namespace {

TEST(QuicPathStateTest, EnabledFollowsTheTransportVariable) {
  const struct {
    const char* value;  // nullptr: unset
    // Only the exact lowercase "wss" turns the path off; unset, empty, differently cased or
    // non-UTF-8 values leave it on.
    bool want;
  } kCases[] = {{nullptr, true}, {"wss", false}, {"WSS", true}, {"ws", true}, {"\xFF", true}, {"", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("HV_TRANSPORT", c.value, 1);
    } else {
      unsetenv("HV_TRANSPORT");
    }
    EXPECT_EQ(quic_state_new()->enabled.load(), c.want);
  }
  // The environment is shared by the whole process, so the last case's value must not reach later
  // tests.
  unsetenv("HV_TRANSPORT");
}

TEST(QuicPathStateTest, NewRecordAndClose) {
  auto s = quic_state_new(true);
  EXPECT_EQ(quic_status_text(*s), "off");
  EXPECT_FALSE(s->path_up);
  EXPECT_EQ(s->attempts + s->fallbacks + s->datagrams_sent + s->nack_rx + s->resent, 0u);
  // -1 stands for no figure yet, since 0 would read as a measured loss of nothing.
  EXPECT_EQ(s->down_loss_pm, -1);
  EXPECT_EQ(s->room_loss_pm, -1);
  EXPECT_EQ(s->up_loss_pm, -1);
  EXPECT_EQ(s->own_loss_pm, -1);

  struct FakeConn : QuicConnection {
    void close(uint64_t code, std::string_view reason) override {
      closed_with = std::to_string(code) + " " + std::string(reason);
    }
    std::string closed_with;
  };
  // The test keeps its own reference, so closed_with stays readable even if closing drops the
  // record's.
  auto conn = std::make_shared<FakeConn>();
  {
    MutexLock lock(s->conn_mu);
    s->conn = conn;
  }
  s->path_up = true;
  {
    MutexLock lock(s->queue_mu);
    s->datagram_queue.push_back(Bytes{1});
  }
  quic_path_close(*s);
  EXPECT_FALSE(s->path_up);
  EXPECT_EQ(conn->closed_with, "0 bye");
  MutexLock lock(s->queue_mu);
  EXPECT_TRUE(s->datagram_queue.empty());
}

}  // namespace
}  // namespace hv::relay

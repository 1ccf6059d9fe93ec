// The broadcast channel: order, loss of the oldest for a lagging receiver, closing.
#include "platform/broadcast.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::BroadcastReceiver;
using platform::BroadcastSender;
using platform::RecvStatus;

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
  BroadcastSender<int> tx(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tx.send(i));
  // Receiver a is drained completely before b reads anything, so b passes only if each receiver
  // has its own position. Five values fit the capacity of 8, so neither lags.
  for (auto* rx : {&a, &b}) {
    for (int i = 1; i <= 5; ++i) {
      auto got = rx->recv();
      ASSERT_EQ(got.status, RecvStatus::value);
      EXPECT_EQ(*got.value, i);
    }
    EXPECT_EQ(rx->try_recv().status, RecvStatus::empty);
  }
}

TEST(Broadcast, SendWithoutReceiversIsDroppedAndLaterSubscribersSeeOnlyNewValues) {
  BroadcastSender<int> tx(4);
  EXPECT_FALSE(tx.send(1));
  {
    auto early = tx.subscribe();
    EXPECT_TRUE(tx.send(2));
  }  // the only receiver left; its unread value goes with it
  auto rx = tx.subscribe();
  // The new receiver starts after what was already sent: 2 is not replayed to it.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(*rx.recv().value, 3);
}

TEST(Broadcast, LaggingReceiverLosesTheOldestAndIsTold) {
  BroadcastSender<int> tx(3);
  auto rx = tx.subscribe();
  // Seven sends into a capacity of 3 leave 5, 6 and 7, so 7 - 3 = 4 values are lost. The loss is
  // reported once, then reading resumes at the oldest kept value.
  for (int i = 1; i <= 7; ++i) tx.send(i);
  auto lost = rx.recv();
  ASSERT_EQ(lost.status, RecvStatus::lagged);
  EXPECT_EQ(lost.skipped, 4u);
  for (int expected : {5, 6, 7}) EXPECT_EQ(*rx.recv().value, expected);
}

TEST(Broadcast, CloseDrainsKeptValuesThenReportsClosed) {
  // The lambda lets the receiver outlive its sender with two values still unread.
  auto rx = [] {
    BroadcastSender<int> tx(4);
    auto r = tx.subscribe();
    tx.send(1);
    tx.send(2);
    return r;
  }();  // the sender is destroyed here
  EXPECT_EQ(*rx.recv().value, 1);
  EXPECT_EQ(*rx.recv().value, 2);
  EXPECT_EQ(rx.recv().status, RecvStatus::closed);
  EXPECT_EQ(BroadcastReceiver<int>::closed_channel().recv().status, RecvStatus::closed);
}

TEST(Broadcast, SubscribingToAClosedChannelEndsAtOnce) {
  BroadcastSender<int> tx(4);
  tx.close();
  EXPECT_FALSE(tx.send(1));
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.recv().status, RecvStatus::closed);
}

TEST(Broadcast, BlockedReceiverWakesForValuesFromAnotherThread) {
  // The capacity exceeds the 1000 sends, so the receiver cannot lag even if the producer finishes
  // before the first recv.
  BroadcastSender<int> tx(1024);
  auto rx = tx.subscribe();
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
    // Closing is what ends the receive loop below; without it the last recv would keep waiting.
    tx.close();
  });
  std::vector<int> seen;
  for (;;) {
    auto got = rx.recv();
    if (got.status == RecvStatus::closed) break;
    ASSERT_EQ(got.status, RecvStatus::value);
    seen.push_back(*got.value);
  }
  producer.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(Broadcast, RecvForTimesOutWhenNothingArrives) {
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  // The sender is still alive and open, so the timeout reports empty and not closed.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)).status, RecvStatus::empty);
}

}  // namespace

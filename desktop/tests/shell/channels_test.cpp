// Event channels: order, waiting for the stream, the end, and the bounds that stop a sender.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/channels.hpp"

namespace desktop {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> drain(EventChannel& channel, EventChannel::Step& last) {
  std::vector<std::string> got;
  std::string text;
  while ((last = channel.next(text, 10ms)) == EventChannel::Step::message) got.push_back(text);
  return got;
}

TEST(ChannelIdTest, AcceptsOnlyShortPlainIds) {
  EXPECT_TRUE(is_channel_id("a"));
  EXPECT_TRUE(is_channel_id("Z9_-x"));
  EXPECT_TRUE(is_channel_id(std::string(64, 'q')));
  for (const char* bad : {"", "a b", "a/b", "a.b", "ä", "a\n"}) EXPECT_FALSE(is_channel_id(bad)) << bad;
  EXPECT_FALSE(is_channel_id(std::string(65, 'q')));
}

TEST(ChannelTest, KeepsTextsUntilTheStreamReadsThemAndEndsWithTheLastSender) {
  ChannelHub hub;
  auto a = hub.open_sender("c");
  auto b = hub.open_sender("c");
  EXPECT_TRUE(a.send("1"));
  EXPECT_TRUE(b.send("2"));
  EXPECT_FALSE(hub.attached("c"));  // senders alone: no stream yet
  auto stream = hub.attach("c");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(hub.attached("c"));
  EXPECT_FALSE(hub.attached("d"));
  EXPECT_EQ(hub.attach("c"), nullptr);
  EventChannel::Step last{};
  EXPECT_EQ(drain(*stream, last), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(last, EventChannel::Step::idle);
  a.reset();
  EXPECT_TRUE(b.send("3"));
  EXPECT_EQ(drain(*stream, last), (std::vector<std::string>{"3"}));
  EXPECT_EQ(last, EventChannel::Step::idle);
  b.reset();
  drain(*stream, last);
  EXPECT_EQ(last, EventChannel::Step::ended);
}

TEST(ChannelTest, ALostStreamMakesDeliveryFail) {
  ChannelHub hub;
  auto tx = hub.open_sender("c");
  auto stream = hub.attach("c");
  EXPECT_TRUE(tx.send("1"));
  EXPECT_TRUE(hub.attached("c"));
  stream->stream_lost();
  EXPECT_FALSE(hub.attached("c"));
  hub.release(stream);
  EXPECT_FALSE(tx.send("2"));
  EXPECT_EQ(hub.size(), 0u);
}

TEST(ChannelTest, APageThatNeverReadsStopsTheSenderAtTheBound) {
  ChannelHub hub;
  auto tx = hub.open_sender("c");
  for (std::size_t i = 0; i < kMaxPendingMessages; ++i) ASSERT_TRUE(tx.send("x"));
  EXPECT_FALSE(tx.send("x"));
  EXPECT_FALSE(tx.send("y"));
}

TEST(ChannelTest, ChannelsNobodyTookUpExpire) {
  ChannelHub hub(50ms);
  {
    auto stream = hub.attach("waiting");  // a stream whose watch never came
    ASSERT_NE(stream, nullptr);
    EventChannel::Step last{};
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    while ((last = stream->next(text, 20ms)) == EventChannel::Step::idle &&
           std::chrono::steady_clock::now() - start < 2s) {
    }
    EXPECT_EQ(last, EventChannel::Step::ended);
    hub.release(stream);
  }
  auto tx = hub.open_sender("never-attached");
  EXPECT_TRUE(tx.send("1"));
  std::this_thread::sleep_for(80ms);
  auto other = hub.open_sender("other");  // any later call sweeps the expired channel
  EXPECT_FALSE(tx.send("2"));
  EXPECT_EQ(hub.size(), 1u);
}

TEST(ChannelTest, AStreamWithNoJobBehindItEndsAfterTheSenderGrace) {
  ChannelHub hub(60s, 50ms);
  // No watch ever comes: the stream ends long before the channels' time-to-live.
  auto lonely = hub.attach("lonely");
  ASSERT_NE(lonely, nullptr);
  std::string text;
  EventChannel::Step last{};
  const auto start = std::chrono::steady_clock::now();
  while ((last = lonely->next(text, 20ms)) == EventChannel::Step::idle &&
         std::chrono::steady_clock::now() - start < 10s) {
  }
  EXPECT_EQ(last, EventChannel::Step::ended);
  hub.release(lonely);

  // A watch that comes within the grace keeps its stream until its last sender goes.
  auto watched = hub.attach("watched");
  ASSERT_NE(watched, nullptr);
  auto tx = hub.open_sender("watched");
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(tx.send("event"));
  EXPECT_EQ(watched->next(text, 1s), EventChannel::Step::message);
  EXPECT_EQ(text, "event");
  EXPECT_EQ(watched->next(text, 20ms), EventChannel::Step::idle);
  tx.reset();
  EXPECT_EQ(watched->next(text, 1s), EventChannel::Step::ended);
  hub.release(watched);
}

TEST(ChannelTest, AFullHubGivesSendersThatDeliverNothing) {
  ChannelHub hub;
  std::vector<ChannelSender> senders;
  for (std::size_t i = 0; i < kMaxChannels; ++i) senders.push_back(hub.open_sender("c" + std::to_string(i)));
  auto extra = hub.open_sender("extra");
  EXPECT_FALSE(extra.send("1"));
  EXPECT_EQ(hub.attach("extra"), nullptr);
  EXPECT_TRUE(senders.front().send("1"));
}

}  // namespace
}  // namespace desktop

// Event channels: order, waiting for the stream, the end, and the bounds that stop a sender.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../support/manual_clock.hpp"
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

// A stream looks at its channel, finds nothing, and only then takes the bell it waits on, beside
// its socket, for up to a pulse. News that came between the look and the wait must ring that bell,
// or the stream sleeps a whole pulse with the news waiting. The clock here never moves: only the
// bell can end the wait.
TEST(ChannelTest, TheBellRingsForNewsThatCameBetweenTheStreamsLookAndItsWait) {
  struct Row {
    const char* what;
    bool from_hub;  // attached as the shell attaches a stream, or a channel of no hub
    bool last_sender_goes;  // the news: the channel's end, else a text
  };
  const Row rows[] = {
      {"a text, on a hub's channel", true, false},
      {"the end, on a hub's channel", true, true},
      {"a text, on a channel of no hub", false, false},
      {"the end, on a channel of no hub", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ChannelHub hub;
    std::shared_ptr<EventChannel> stream =
        row.from_hub ? hub.attach("c") : std::make_shared<EventChannel>("c", EventChannel::Clock::now(), 60s);
    ASSERT_NE(stream, nullptr);
    ChannelSender tx = row.from_hub ? hub.open_sender("c") : ChannelSender(stream);
    std::string text;
    ASSERT_EQ(stream->take(text), EventChannel::Step::idle);  // the stream's look
    if (row.last_sender_goes) {
      tx.reset();
    } else {
      ASSERT_TRUE(tx.send("news"));
    }
    const int bell = stream->bell();  // the stream's wait begins
    ASSERT_GE(bell, 0);
    pollfd now[] = {{bell, POLLIN, 0}};
    ASSERT_EQ(::poll(now, 1, 0), 1) << "the bell did not ring: the stream would sleep its pulse";
    desktop_test::ManualShellClock clock;
    pollfd fds[] = {{bell, POLLIN, 0}};
    EXPECT_EQ(clock.wait(fds, clock.now() + 2s), 1);
    EXPECT_EQ(stream->take(text), row.last_sender_goes ? EventChannel::Step::ended : EventChannel::Step::message);
    if (!row.last_sender_goes) {
      EXPECT_EQ(text, "news");
    }
    // Taken: the bell is quiet until the next news.
    EXPECT_EQ(::poll(now, 1, 0), 0);
  }
}

TEST(ChannelHubTest, AWaitForAStreamWakesWhenItAttachesOrGoes) {
  // Each change comes from another thread once the wait is under way; the clock of the guard is
  // far off, and only the hub's notice can end each wait.
  const auto guard = std::chrono::steady_clock::now() + 1min;
  struct Row {
    const char* what;
    bool wanted;
    std::size_t channels_after;  // the hub's channels once the wait has seen the change
    std::function<void(ChannelHub&, std::shared_ptr<EventChannel>&)> change;
  };
  const Row rows[] = {
      {"attached", true, 1, [](ChannelHub& hub, std::shared_ptr<EventChannel>& s) { s = hub.attach("c"); }},
      {"released", false, 0, [](ChannelHub& hub, std::shared_ptr<EventChannel>& s) { hub.release(s); }},
      {"lost", false, 1, [](ChannelHub&, std::shared_ptr<EventChannel>& s) { s->stream_lost(); }},
      {"overflowing", false, 1,
       [](ChannelHub& hub, std::shared_ptr<EventChannel>&) {
         auto tx = hub.open_sender("c");
         while (tx.send("x")) {
         }
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ChannelHub hub;
    std::shared_ptr<EventChannel> stream;
    if (!row.wanted) stream = hub.attach("c");
    std::thread changer([&] { row.change(hub, stream); });
    EXPECT_TRUE(hub.wait_attached("c", row.wanted, guard));
    // The wait's own test is true at its time too, so a wait that ran to the guard was not rung.
    EXPECT_LT(std::chrono::steady_clock::now(), guard) << "the change was not rung";
    EXPECT_EQ(hub.size(), row.channels_after);  // a released channel is gone before it is seen detached
    changer.join();
    EXPECT_EQ(hub.attached("c"), row.wanted);
  }
  // A wait for what does not come ends at its time with false.
  ChannelHub hub;
  EXPECT_FALSE(hub.wait_attached("c", true, std::chrono::steady_clock::now()));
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

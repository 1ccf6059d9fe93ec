// The forwarding loop over a scripted receiver: order, the terminal stop, a lost page, and a
// receiver that fell behind catching up with the current snapshot instead of going silent.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/channels.hpp"
#include "desktop/forwarding.hpp"
#include "nesting_service/jobs/frame.hpp"
#include "platform/broadcast.hpp"

namespace desktop {
namespace {

namespace wire = nesting_service::wire;
using namespace std::chrono_literals;

wire::JobEvent event(std::uint64_t seq, wire::JobStatus status, wire::JobEventKind kind) {
  wire::JobEvent e;
  e.job_id = "j";
  e.sequence = seq;
  e.status = status;
  e.kind = kind;
  return e;
}

struct Scripted {
  std::deque<platform::Received<wire::JobEvent>> script;
  platform::Received<wire::JobEvent> recv() {
    if (script.empty()) return {platform::RecvStatus::closed, std::nullopt, 0};
    auto r = script.front();
    script.pop_front();
    return r;
  }
};

platform::Received<wire::JobEvent> value(wire::JobEvent e) { return {platform::RecvStatus::value, std::move(e), 0}; }

std::vector<std::string> drain(EventChannel& channel) {
  std::vector<std::string> out;
  std::string text;
  while (channel.next(text, 5ms) == EventChannel::Step::message) out.push_back(text);
  return out;
}

TEST(ForwardingTest, SendsInOrderAndStopsAfterTheTerminalEvent) {
  ChannelHub hub;
  auto sender = hub.open_sender("c");
  auto stream = hub.attach("c");
  Scripted rx{{value(event(2, wire::JobStatus::running, wire::JobEventKind::started)),
               value(event(3, wire::JobStatus::cancel_requested, wire::JobEventKind::cancel_requested)),
               value(event(4, wire::JobStatus::cancelled, wire::JobEventKind::cancelled)),
               value(event(5, wire::JobStatus::cancelled, wire::JobEventKind::progress))}};
  forward_job_events(rx, sender, [] { return std::optional<nesting_service::jobs::JobPoint>(); });
  const auto sent = drain(*stream);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], wire::write_job_event_json(event(2, wire::JobStatus::running, wire::JobEventKind::started)));
  EXPECT_NE(sent[2].find(R"("kind":"cancelled")"), std::string::npos);
  EXPECT_EQ(rx.script.size(), 1u);
}

// The catch-up event is numbered as the last event the job published before its snapshot was
// taken; the kept events it stands for are not sent again, so the numbers keep rising.
TEST(ForwardingTest, ALaggingReceiverSendsTheCurrentSnapshotAndGoesOn) {
  ChannelHub hub;
  auto sender = hub.open_sender("c");
  auto stream = hub.attach("c");
  Scripted rx{{value(event(2, wire::JobStatus::running, wire::JobEventKind::started)),
               {platform::RecvStatus::lagged, std::nullopt, 300},
               value(event(303, wire::JobStatus::running, wire::JobEventKind::progress)),
               value(event(305, wire::JobStatus::running, wire::JobEventKind::progress)),
               value(event(306, wire::JobStatus::completed, wire::JobEventKind::completed))}};
  nesting_service::jobs::JobPoint now;
  now.snapshot.id = "j";
  now.snapshot.status = wire::JobStatus::running;
  now.snapshot.decoder_evaluations = 99;
  now.last_sequence = 305;
  forward_job_events(rx, sender, [&] { return std::optional(now); });
  const auto sent = drain(*stream);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].find(R"("sequence":305,"kind":"progress","status":"running")"), std::string::npos) << sent[1];
  EXPECT_NE(sent[1].find(R"("decoder_evaluations":99)"), std::string::npos);
  EXPECT_NE(sent[1].find(kEventsSkippedMessage), std::string::npos);
  EXPECT_NE(sent[2].find(R"("sequence":306,"kind":"completed")"), std::string::npos) << sent[2];
}

// A watch that joined a job late and lagged before it forwarded anything: the catch-up still
// carries the job's own number, not a count of what this task lost.
TEST(ForwardingTest, ALagBeforeTheFirstEventCarriesTheJobsNumber) {
  ChannelHub hub;
  auto sender = hub.open_sender("c");
  auto stream = hub.attach("c");
  Scripted rx{{{platform::RecvStatus::lagged, std::nullopt, 40},
               value(event(91, wire::JobStatus::running, wire::JobEventKind::progress))}};
  nesting_service::jobs::JobPoint now;
  now.snapshot.id = "j";
  now.snapshot.status = wire::JobStatus::cancelled;
  now.last_sequence = 92;
  forward_job_events(rx, sender, [&] { return std::optional(now); });
  const auto sent = drain(*stream);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("sequence":92,"kind":"cancelled","status":"cancelled")"), std::string::npos) << sent[0];
  EXPECT_EQ(rx.script.size(), 1u);  // the terminal catch-up ends the task

  // A job no longer in memory: the kept events, its terminal one among them, end the stream.
  Scripted gone{{{platform::RecvStatus::lagged, std::nullopt, 40},
                 value(event(91, wire::JobStatus::running, wire::JobEventKind::progress)),
                 value(event(92, wire::JobStatus::completed, wire::JobEventKind::completed))}};
  auto sender2 = hub.open_sender("d");
  auto stream2 = hub.attach("d");
  forward_job_events(gone, sender2, [] { return std::optional<nesting_service::jobs::JobPoint>(); });
  const auto kept = drain(*stream2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[1].find(R"("sequence":92,"kind":"completed")"), std::string::npos) << kept[1];
}

// The catch-up of a finished job carries its own word: a failed job's error, a completed one's
// remark; otherwise the text that events were skipped.
TEST(ForwardingTest, AFinishedJobsCatchUpCarriesItsErrorOrItsRemark) {
  const struct {
    wire::JobStatus status;
    std::optional<std::string> error;
    std::optional<std::string> remark;
    std::string message;
  } rows[] = {
      {wire::JobStatus::failed, "boom", std::nullopt, "boom"},
      {wire::JobStatus::completed, std::nullopt, "the time limit ended the first layout after 2 of 3 parts",
       "the time limit ended the first layout after 2 of 3 parts"},
      {wire::JobStatus::completed, std::nullopt, std::nullopt, std::string(kEventsSkippedMessage)},
      {wire::JobStatus::running, std::nullopt, std::nullopt, std::string(kEventsSkippedMessage)},
  };
  for (const auto& row : rows) {
    wire::JobSnapshot snapshot;
    snapshot.id = "j";
    snapshot.status = row.status;
    snapshot.error = row.error;
    snapshot.remark = row.remark;
    EXPECT_EQ(catch_up_event(snapshot, 7).message, row.message) << row.message;
  }
}

TEST(ForwardingTest, StopsWhenThePageIsGoneOrTheChannelCloses) {
  ChannelHub hub;
  auto sender = hub.open_sender("c");
  auto stream = hub.attach("c");
  stream->stream_lost();
  Scripted rx{{value(event(2, wire::JobStatus::running, wire::JobEventKind::started)),
               value(event(3, wire::JobStatus::running, wire::JobEventKind::progress))}};
  forward_job_events(rx, sender, [] { return std::optional<nesting_service::jobs::JobPoint>(); });
  EXPECT_EQ(rx.script.size(), 1u);  // the first delivery failed: nothing more was read

  // A real broadcast receiver whose sender closes ends the loop.
  platform::BroadcastSender<wire::JobEvent> events(8);
  auto real = events.subscribe();
  auto tx = hub.open_sender("d");
  events.close();
  forward_job_events(real, tx, [] { return std::optional<nesting_service::jobs::JobPoint>(); });
  SUCCEED();
}

}  // namespace
}  // namespace desktop

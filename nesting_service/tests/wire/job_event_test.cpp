// The progress event's JSON text is byte-exact, and serializing hands it to the channel.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "nesting_service/wire/job_event.hpp"

namespace wire = nesting_service::wire;

namespace {

// A channel that records what it was given and can refuse.
struct RecordingChannel {
  // Texts in the order of delivery; a refused text is not added.
  std::vector<std::string> sent;
  // Set by the test to make the following sends fail.
  bool closed = false;
  // The closed check comes before the push, so a refused send leaves `sent` as it was.
  std::expected<void, std::string> send_json(std::string text) {
    if (closed) return std::unexpected(std::string("channel closed"));
    sent.push_back(std::move(text));
    return {};
  }
};

TEST(JobEvent, GoldenTexts) {
  struct Row {
    const char* name;
    wire::JobEvent event;
    const char* json;
  };
  const Row rows[] = {
      {"first event of a rectangle job",
       {"job-1700000000000-1", 1, wire::JobEventKind::queued, wire::JobStatus::queued, 1700000000123, 0, 0,
        "solve queued"},
       R"({"job_id":"job-1700000000000-1","sequence":1,"kind":"queued","status":"queued",)"
       R"("timestamp_ms":1700000000123,"decoder_evaluations":0,"feasible_evaluations":0,"message":"solve queued"})"},
      {"progress carries running",
       {"j", 7, wire::JobEventKind::progress, wire::JobStatus::running, 5, 1200, 300, "1200 decoder evaluations"},
       R"({"job_id":"j","sequence":7,"kind":"progress","status":"running","timestamp_ms":5,)"
       R"("decoder_evaluations":1200,"feasible_evaluations":300,"message":"1200 decoder evaluations"})"},
      {"cancel request",
       {"j", 3, wire::JobEventKind::cancel_requested, wire::JobStatus::cancel_requested, 0, 0, 0,
        "cancellation requested"},
       R"({"job_id":"j","sequence":3,"kind":"cancel_requested","status":"cancel_requested","timestamp_ms":0,)"
       R"("decoder_evaluations":0,"feasible_evaluations":0,"message":"cancellation requested"})"},
      {"escapes and UTF-8",
       {"j", 18446744073709551615u, wire::JobEventKind::failed, wire::JobStatus::failed, 18446744073709551615u,
        18446744073709551615u, 1, "say \"no\" \\ at\nonce \x01 / \u017eiar\u00e9"},
       "{\"job_id\":\"j\",\"sequence\":18446744073709551615,\"kind\":\"failed\",\"status\":\"failed\","
       "\"timestamp_ms\":18446744073709551615,\"decoder_evaluations\":18446744073709551615,"
       "\"feasible_evaluations\":1,\"message\":\"say \\\"no\\\" \\\\ at\\nonce \\u0001 / \u017eiar\u00e9\"}"},
      {"other control characters",
       {"j\t", 2, wire::JobEventKind::started, wire::JobStatus::running, 1, 0, 0, "\b\f\r\x1f"},
       R"({"job_id":"j\t","sequence":2,"kind":"started","status":"running","timestamp_ms":1,)"
       R"("decoder_evaluations":0,"feasible_evaluations":0,"message":"\b\f\r\u001f"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wire::write_job_event_json(row.event), row.json);
  }
}

TEST(JobEvent, SerializingDeliversTheTextAndReturnsTheChannelsResult) {
  RecordingChannel channel;
  const wire::JobEvent event{"j", 1, wire::JobEventKind::completed, wire::JobStatus::completed, 9, 4, 2,
                             "solve completed"};
  auto ok = wire::serialize_job_event(event, channel);
  EXPECT_TRUE(ok);
  ASSERT_EQ(channel.sent.size(), 1u);
  // Ties delivery to the writer: the channel must get exactly the text that write_job_event_json
  // gives.
  EXPECT_EQ(channel.sent[0], wire::write_job_event_json(event));

  // The same channel is reused, so the count staying at 1 proves that the refused event was not
  // recorded.
  channel.closed = true;
  auto refused = wire::serialize_job_event(event, channel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "channel closed");
  EXPECT_EQ(channel.sent.size(), 1u);
}

TEST(JobEvent, BuiltFromTheSnapshot) {
  // Id, status and both counters come from the snapshot; kind, sequence, time and message come
  // from the caller. Sequence 4 and time 77 are neighbouring integer arguments, and their
  // different values show a swap.
  wire::JobSnapshot s;
  s.id = "job-5-1";
  s.status = wire::JobStatus::running;
  s.decoder_evaluations = 1200;
  s.feasible_evaluations = 30;
  const auto e = wire::job_event_from_snapshot(s, wire::JobEventKind::progress, 4, 77, "1200 decoder evaluations");
  EXPECT_EQ(wire::write_job_event_json(e),
            R"({"job_id":"job-5-1","sequence":4,"kind":"progress","status":"running","timestamp_ms":77,)"
            R"("decoder_evaluations":1200,"feasible_evaluations":30,"message":"1200 decoder evaluations"})");
}

TEST(JobEvent, EveryKindAndStatusHasItsText) {
  // Listed by code, because the loop turns each index into a kind by a cast. A new kind needs its
  // text here and a higher loop bound.
  const char* kinds[] = {"queued", "started", "progress", "cancel_requested", "completed", "cancelled", "failed"};
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(kinds[k]);
    wire::JobEvent e;
    e.kind = static_cast<wire::JobEventKind>(k);
    // The key and both quotes are part of the search, so neither a longer text nor the status
    // member can match by accident.
    EXPECT_NE(wire::write_job_event_json(e).find(std::string(R"("kind":")") + kinds[k] + "\""), std::string::npos);
  }
  const char* statuses[] = {"queued", "running", "cancel_requested", "completed", "cancelled", "failed"};
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(statuses[s]);
    // A fresh event in each pass leaves the kind at its default, so the status is the one thing
    // that varies.
    wire::JobEvent e;
    e.status = static_cast<wire::JobStatus>(s);
    EXPECT_NE(wire::write_job_event_json(e).find(std::string(R"("status":")") + statuses[s] + "\""),
              std::string::npos);
    // Codes 3 to 5, completed, cancelled and failed, are terminal. A requested cancellation, code
    // 2, is not: the job has still to end.
    EXPECT_EQ(wire::is_terminal(e.status), s >= 3);
  }
}

}  // namespace

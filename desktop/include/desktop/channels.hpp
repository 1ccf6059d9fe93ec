// File: desktop/channels.hpp
//
// Event channels from the native side to the page. The page picks a channel id, opens the
// stream of that id (a server-sent event stream) and passes the id to a watch command, in
// either order. The command's forwarding task holds a `ChannelSender` and delivers one text per
// event; the stream writes them in order. Messages delivered before the stream attaches wait
// for it. When the last sender of a channel is gone, the stream writes its end and closes.
//
//   desktop::ChannelHub hub;
//   desktop::ChannelSender tx = hub.open_sender("c1");   // the watch command
//   auto stream = hub.attach("c1");                      // the page's stream request
//   tx.send("{...}");                                    // false once the page is gone
//
// Bounds: a channel holds at most kMaxPendingMessages undelivered texts (then delivery fails,
// so a forwarding task for a page that never reads stops), the hub at most kMaxChannels
// channels, and a channel that no stream attached to within the hub's time-to-live (60 s) is
// dropped. A stream whose channel no sender took up within the hub's sender grace (10 s after
// the stream attached) ends: no job is behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace desktop {

inline constexpr std::size_t kMaxPendingMessages = 4096;
inline constexpr std::size_t kMaxPendingBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t kMaxChannels = 256;
inline constexpr std::size_t kMaxChannelIdBytes = 64;

// True for 1 to 64 bytes of A-Z, a-z, 0-9, '_' and '-'.
[[nodiscard]] bool is_channel_id(std::string_view id);

class ChannelHub;

// desktop::AttachmentNotice: rung whenever a channel of a hub gains or loses its stream, so that
// a caller can wait for that without looking again and again. Shared by a hub and its channels,
// which may outlive it.
struct AttachmentNotice {
  std::mutex mutex;
  std::condition_variable changed;
  // Never called with a hub's or a channel's lock held: a waiter holds `mutex` while it looks.
  void ring();
};

// desktop::EventChannel: one channel's queue and state, shared by its senders and its stream.
class EventChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // What the stream found.
  enum class Step {
    message,  // `out` holds the next text
    idle,     // nothing arrived within the wait
    ended,    // every sender is gone (or none came in time) and every text was written
  };

  EventChannel(std::string id, Clock::time_point created, Clock::duration ttl,
               Clock::duration sender_grace = std::chrono::seconds(10))
      : id_(std::move(id)), created_(created), ttl_(ttl), sender_grace_(sender_grace) {}
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  [[nodiscard]] const std::string& id() const { return id_; }

  // Queues one text for the stream; false when it can no longer reach the page (stream lost,
  // channel dropped or overflowing).
  bool deliver(std::string text);

  // The stream side: the next text, waiting at most `wait`.
  Step next(std::string& out, Clock::duration wait);
  // The stream side without waiting: what `next` finds at once. It empties the bell first.
  Step take(std::string& out);
  // A descriptor that becomes readable when the channel has news for its stream (a text, its
  // end, its drop), so that a stream can wait for the channel and its socket at once; -1 when
  // the system has none to give. Owned by the channel. It is made when a stream attaches; one
  // made later starts rung when the stream has something to take, so that no news that came
  // before it is missed.
  int bell();
  // The stream's connection failed: later deliveries fail.
  void stream_lost();

 private:
  friend class ChannelHub;
  friend class ChannelSender;
  bool ended_locked(Clock::time_point now) const;
  void add_sender();
  void release_sender();
  void drop();
  // drop() without ringing the hub's notice: for a caller that holds the hub's lock.
  void drop_quietly();
  void ring_locked();
  void make_bell_locked();
  Step take_locked(std::string& out);

  std::string id_;
  Clock::time_point created_;
  Clock::duration ttl_;
  Clock::duration sender_grace_;
  Clock::time_point attached_at_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  std::size_t senders_ = 0;
  bool had_sender_ = false;
  bool attached_ = false;
  bool dropped_ = false;  // nothing more reaches the page
  int bell_ = -1;
  std::shared_ptr<AttachmentNotice> notice_;  // its hub's; none for a channel of no hub
};

// desktop::ChannelSender: a sending handle; the channel ends when its last sender is gone.
// Move-only; an empty sender (default-constructed) delivers nothing.
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<EventChannel> channel);
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept;
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { reset(); }

  // Delivers one text; false when the page's channel can no longer be reached.
  bool send(std::string text);
  // Gives the handle up now (the channel ends if it was the last).
  void reset();
  [[nodiscard]] bool empty() const { return channel_ == nullptr; }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// desktop::ChannelHub: the channels of one shell by id.
class ChannelHub {
 public:
  explicit ChannelHub(EventChannel::Clock::duration ttl = std::chrono::seconds(60),
                      EventChannel::Clock::duration sender_grace = std::chrono::seconds(10))
      : ttl_(ttl), sender_grace_(sender_grace) {}

  // A sender on the channel `id` (made when missing). `id` must satisfy is_channel_id; with the
  // hub full, the sender's channel is one that never reaches a page.
  ChannelSender open_sender(std::string_view id);
  // The stream side of `id` (made when missing); null when the channel has a stream already or
  // the hub is full.
  std::shared_ptr<EventChannel> attach(std::string_view id);
  // Forgets the channel once its stream has ended or was lost.
  void release(const std::shared_ptr<EventChannel>& channel);

  // Whether a stream is attached to `id` now (a page that opened its stream, not yet released).
  [[nodiscard]] bool attached(std::string_view id);
  // Waits until attached(id) is `wanted`, or `until` has passed; whether it is. A released
  // channel is gone from the hub by the time this sees it detached.
  [[nodiscard]] bool wait_attached(std::string_view id, bool wanted, std::chrono::steady_clock::time_point until);
  [[nodiscard]] std::size_t size();

 private:
  std::shared_ptr<EventChannel> obtain_locked(std::string_view id);
  void sweep_locked();

  EventChannel::Clock::duration ttl_;
  EventChannel::Clock::duration sender_grace_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<EventChannel>, std::less<>> channels_;
  const std::shared_ptr<AttachmentNotice> notice_ = std::make_shared<AttachmentNotice>();
};

}  // namespace desktop

// Event channels between forwarding tasks and the page's event streams.
#include "desktop/channels.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace desktop {

bool is_channel_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxChannelIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void AttachmentNotice::ring() {
  // Through the lock: a waiter that has looked and found nothing is waiting by now.
  { std::lock_guard lock(mutex); }
  changed.notify_all();
}

EventChannel::~EventChannel() {
  if (bell_ >= 0) ::close(bell_);
}

int EventChannel::bell() {
  std::lock_guard lock(mutex_);
  make_bell_locked();
  return bell_;
}

void EventChannel::make_bell_locked() {
  if (bell_ >= 0) return;
  bell_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // What came before the bell rang nothing: a stream that found nothing a moment ago and waits
  // on this bell now must still wake for it.
  if (!pending_.empty() || ended_locked(Clock::now())) ring_locked();
}

void EventChannel::ring_locked() {
  if (bell_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(bell_, &one, sizeof one);
}

bool EventChannel::deliver(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (dropped_) return false;
    if (pending_.size() < kMaxPendingMessages && pending_bytes_ + text.size() <= kMaxPendingBytes) {
      pending_bytes_ += text.size();
      pending_.push_back(std::move(text));
      changed_.notify_all();
      ring_locked();
      return true;
    }
    // The page does not read: stop its forwarding rather than hold events without bound.
    dropped_ = true;
    changed_.notify_all();
    ring_locked();
  }
  if (notice_) notice_->ring();
  return false;
}

bool EventChannel::ended_locked(Clock::time_point now) const {
  if (dropped_) return true;
  if (had_sender_) return senders_ == 0;
  if (attached_) return now - attached_at_ >= std::min(sender_grace_, ttl_);
  return now - created_ >= ttl_;
}

EventChannel::Step EventChannel::next(std::string& out, Clock::duration wait) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !pending_.empty() || ended_locked(Clock::now()); };
  if (!ready()) changed_.wait_for(lock, wait, ready);
  return take_locked(out);
}

EventChannel::Step EventChannel::take(std::string& out) {
  std::lock_guard lock(mutex_);
  if (bell_ >= 0) {
    std::uint64_t rung = 0;
    [[maybe_unused]] const auto n = ::read(bell_, &rung, sizeof rung);
  }
  return take_locked(out);
}

EventChannel::Step EventChannel::take_locked(std::string& out) {
  if (!pending_.empty()) {
    out = std::move(pending_.front());
    pending_.pop_front();
    pending_bytes_ -= out.size();
    return Step::message;
  }
  return ended_locked(Clock::now()) ? Step::ended : Step::idle;
}

void EventChannel::stream_lost() { drop(); }

void EventChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
  had_sender_ = true;
}

void EventChannel::release_sender() {
  std::lock_guard lock(mutex_);
  if (senders_ > 0) --senders_;
  changed_.notify_all();
  ring_locked();
}

void EventChannel::drop() {
  drop_quietly();
  if (notice_) notice_->ring();
}

void EventChannel::drop_quietly() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  pending_.clear();
  pending_bytes_ = 0;
  changed_.notify_all();
  ring_locked();
}

ChannelSender::ChannelSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {
  if (channel_) channel_->add_sender();
}

ChannelSender& ChannelSender::operator=(ChannelSender&& other) noexcept {
  if (this != &other) {
    reset();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

bool ChannelSender::send(std::string text) { return channel_ != nullptr && channel_->deliver(std::move(text)); }

void ChannelSender::reset() {
  if (channel_) channel_->release_sender();
  channel_.reset();
}

std::shared_ptr<EventChannel> ChannelHub::obtain_locked(std::string_view id) {
  if (auto it = channels_.find(id); it != channels_.end()) return it->second;
  sweep_locked();
  if (channels_.size() >= kMaxChannels) return nullptr;
  auto channel = std::make_shared<EventChannel>(std::string(id), EventChannel::Clock::now(), ttl_, sender_grace_);
  channel->notice_ = notice_;
  channels_.emplace(std::string(id), channel);
  return channel;
}

void ChannelHub::sweep_locked() {
  const auto now = EventChannel::Clock::now();
  for (auto it = channels_.begin(); it != channels_.end();) {
    auto& channel = *it->second;
    bool expired = false;
    {
      std::lock_guard lock(channel.mutex_);
      // A stream that never came, or a channel whose stream has nothing more to write.
      expired = !channel.attached_ && (now - channel.created_ >= channel.ttl_ || channel.dropped_);
    }
    if (expired) {
      channel.drop_quietly();  // no stream: nobody waits for its end
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
}

ChannelSender ChannelHub::open_sender(std::string_view id) {
  std::shared_ptr<EventChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = obtain_locked(id);
  }
  if (!channel) {
    // No room: a detached channel that fails every delivery, so the forwarding stops at once.
    channel = std::make_shared<EventChannel>(std::string(id), EventChannel::Clock::now(), ttl_);
    channel->drop();
  }
  return ChannelSender(std::move(channel));
}

std::shared_ptr<EventChannel> ChannelHub::attach(std::string_view id) {
  std::shared_ptr<EventChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = obtain_locked(id);
    if (!channel) return nullptr;
    std::lock_guard channel_lock(channel->mutex_);
    if (channel->attached_ || channel->dropped_) return nullptr;
    channel->attached_ = true;
    channel->attached_at_ = EventChannel::Clock::now();
    // Before the stream first looks: whatever is delivered after that look rings it.
    channel->make_bell_locked();
  }
  notice_->ring();
  return channel;
}

void ChannelHub::release(const std::shared_ptr<EventChannel>& channel) {
  {
    // Dropped and forgotten in one step, as attached() and size() see it.
    std::lock_guard lock(mutex_);
    channel->drop_quietly();
    if (auto it = channels_.find(channel->id()); it != channels_.end() && it->second == channel) channels_.erase(it);
  }
  notice_->ring();
}

bool ChannelHub::attached(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = channels_.find(id);
  if (it == channels_.end()) return false;
  std::lock_guard channel_lock(it->second->mutex_);
  return it->second->attached_ && !it->second->dropped_;
}

bool ChannelHub::wait_attached(std::string_view id, bool wanted, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(notice_->mutex);
  return notice_->changed.wait_until(lock, until, [&] { return attached(id) == wanted; });
}

std::size_t ChannelHub::size() {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

}  // namespace desktop

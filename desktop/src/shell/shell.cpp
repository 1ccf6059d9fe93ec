// The loopback HTTP server of the desktop shell.
#include "desktop/shell.hpp"

#include <brotli/encode.h>
#include <httplib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/connection_gate.hpp"
#include "desktop/connection_threads.hpp"
#include "platform/json_writer.hpp"
#include "platform/thread_start.hpp"

namespace desktop {

std::string command_body_limit_text(std::size_t limit) {
  return "command arguments exceed the limit of " + std::to_string(limit) + " bytes";
}

std::string command_error_body(std::string_view text) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  w.key("error");
  w.string(text);
  w.end_object();
  return out;
}

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Field names, coding names and the weight's "q" alike compare without case.
bool same_token(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when the Accept-Encoding list names `coding` with a weight above zero.
bool accepts_coding(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view name = trimmed(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
    if (!same_token(name, coding)) continue;
    while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
    // "q=0", "Q=0.0", "q=0.000": refused.
    if (params.size() >= 3 && same_token(params.substr(0, 2), "q=") && params[2] == '0' &&
        params.find_first_not_of("0.", 2) == std::string_view::npos)
      return false;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> fast_reply_encoding(std::string_view accept_encoding, std::string_view body) {
  if (body.size() < kFastCompressionFloor || !accepts_coding(accept_encoding, "br")) return std::nullopt;
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      BrotliEncoderCompress(kFastBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                            reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  // The buffer was sized for the worst case: the reply keeps only what it holds.
  out.shrink_to_fit();
  return out;
}

std::chrono::milliseconds answer_write_time(std::chrono::milliseconds write_time, std::uint64_t sent,
                                            std::uint64_t decoded) {
  if (write_time.count() <= 0 || sent == 0 || decoded <= sent) return write_time;
  // The expansion's numerator, held to kMaxWriteExpansion times the bytes sent.
  const std::uint64_t counted = decoded / kMaxWriteExpansion >= sent ? sent * kMaxWriteExpansion : decoded;
  const unsigned __int128 ms = static_cast<unsigned __int128>(write_time.count()) * counted / sent;
  constexpr auto kLongest = static_cast<unsigned __int128>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kLongest)));
}

namespace {

constexpr std::string_view kInvokePrefix = "/api/invoke/";
constexpr std::string_view kEventsPrefix = "/api/events/";

void common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  common_headers(res);
  res.set_content(status == 403 ? "forbidden" : "not found", "text/plain; charset=utf-8");
}

// A body framed by transfer codings the shell does not read: 400 when its end cannot be found,
// 501 when it is chunked after a coding the shell does not decode.
void refuse_unframed(httplib::Response& res, int status) {
  res.status = status;
  common_headers(res);
  res.set_content(status == 501 ? "transfer coding not implemented" : "bad request", "text/plain; charset=utf-8");
}

void refuse_too_large(httplib::Response& res, std::size_t limit) {
  res.status = 413;
  common_headers(res);
  res.set_content(command_error_body(command_body_limit_text(limit)), "application/json");
}

// The value of cookie `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
  }
  return {};
}

// Whether the token header (when the request has one), else the cookie, carries `token`.
bool carries_token(const SessionToken& token, std::optional<std::string_view> header, std::string_view cookies) {
  if (header) return token.matches(*header);
  return token.matches(cookie_value(cookies, kTokenCookie));
}

bool is_entry_path(std::string_view path) { return path == "/" || path == "/index.html"; }

// The marks the connection layer puts on a request, replacing any header of that name the
// request brought: its head names Host or Origin more than once, or Origin without a value; its
// declared body is above the limit.
constexpr const char* kHeadRefusedMark = "BRIVANE_HEAD_REFUSED";
constexpr const char* kBodyTooLargeMark = "BRIVANE_BODY_TOO_LARGE";
// Its body is sent encoded (Content-Encoding): the shell reads command bodies as they are sent.
constexpr const char* kBodyEncodedMark = "BRIVANE_BODY_ENCODED";
// A method whose body the server library would read, to no command: answered without reading.
constexpr const char* kBodyUnreadMark = "BRIVANE_BODY_UNREAD";
// Its transfer codings frame no body the shell reads: answered with the status it holds.
constexpr const char* kBodyUnframedMark = "BRIVANE_BODY_UNFRAMED";

// A field name is a token (RFC 9110 § 5.6.2).
bool is_token(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// A field value holds no control character but the tab (RFC 9110 § 5.5): no NUL, no CR.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// A request line is a method (a token), one space, a target without a blank or a control byte,
// one space and the version "HTTP/" digit "." digit (RFC 9112 § 3): no control byte (a bare CR,
// a NUL, DEL) and no other blank anywhere in it.
bool is_request_line(std::string_view line) {
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return is_token(line.substr(0, first)) && !target.empty() &&
         std::all_of(target.begin(), target.end(),
                     [](char c) {
                       const auto b = static_cast<unsigned char>(c);
                       return b > 0x20 && b != 0x7f;
                     }) &&
         version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

// Calls `field(name, value)` for each field line of a whole request head, in order, with the
// value's surrounding blanks left out, and gives whether the head could be read whole: a request
// line (is_request_line) and every field line ended by CR LF, each field line a name, a colon
// and a value, the blank line last. It stops at the first line it cannot read: a request line
// with a control byte or a blank out of place, a blank or any other byte that is not a token's
// before the colon (an obs-fold's line begins with a blank), a line without a colon, a control
// character in a value, a line ended by LF alone.
template <class Field>
bool for_each_head_field(std::string_view head, Field&& field) {
  bool first = true;  // the request line, which the server library reads after this
  for (;;) {
    const auto nl = head.find('\n');
    if (nl == std::string_view::npos || nl == 0 || head[nl - 1] != '\r') return false;
    const std::string_view line = head.substr(0, nl - 1);
    head.remove_prefix(nl + 1);
    if (first) {
      first = false;
      if (!is_request_line(line)) return false;
      continue;
    }
    if (line.empty()) return true;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (!is_token(name) || !is_field_value(value)) return false;
    field(name, trimmed(value));
  }
}

// Whether a request head can be read whole as it arrived: every line of it, and every
// Content-Length a count in digits (RFC 9112 § 6.3). A head that cannot is refused with 400
// before anything after it is read, so no reader of the head ever guesses at a line (the
// server library skips a line it cannot read, and a body could then run as the next request).
bool head_readable(std::string_view head) {
  bool lengths = true;
  const bool lines = for_each_head_field(head, [&](std::string_view name, std::string_view value) {
    if (same_token(name, "Content-Length"))
      lengths = lengths && !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
  });
  return lines && lengths;
}

// Whether a request head as it arrived names Host or Origin more than once, or Origin with an
// empty value. The library drops a header line without a value before any handler sees it, so
// an empty Origin would pass as no Origin at all.
bool head_refused(std::string_view head) {
  int hosts = 0;
  int origins = 0;
  bool empty_origin = false;
  for_each_head_field(head, [&](std::string_view name, std::string_view value) {
    if (same_token(name, "Host")) ++hosts;
    if (same_token(name, "Origin")) {
      ++origins;
      empty_origin = empty_origin || value.empty();
    }
  });
  return hosts > 1 || origins > 1 || empty_origin;
}

// What the gate reads of a head, beside its body's framing, to decide whether to wait for its
// body; of a repeated header the first counts, as the library's reading of one value does.
struct HeadFields {
  std::string_view method;
  bool expect = false;
  std::optional<std::string_view> token;
  std::string_view cookies;
};

HeadFields head_fields(std::string_view head) {
  HeadFields f;
  f.method = head.substr(0, head.find(' '));
  bool cookie_seen = false;
  for_each_head_field(head, [&](std::string_view name, std::string_view value) {
    if (same_token(name, "Expect")) {
      f.expect = true;
    } else if (same_token(name, kTokenHeader)) {
      if (!f.token) f.token = value;
    } else if (same_token(name, "Cookie") && !cookie_seen) {
      cookie_seen = true;
      f.cookies = value;
    }
  });
  return f;
}

// The whole of `text` as a decimal count, or none.
std::optional<std::uint64_t> decimal_count(std::string_view text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data(), end, n);
  if (text.empty() || read.ec != std::errc{} || read.ptr != end) return std::nullopt;
  return n;
}

// The methods whose body the server library reads before a handler runs.
bool library_reads_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Calls `item(element)` for each element of the comma-separated lists of every `name` field of a
// whole request head, in order: the lines of a repeated field make one list, and empty elements
// are left out.
template <class Item>
void for_each_list_item(std::string_view head, std::string_view name, Item&& item) {
  for_each_head_field(head, [&](std::string_view field, std::string_view value) {
    if (!same_token(field, name)) return;
    while (!value.empty()) {
      const auto comma = value.find(',');
      const std::string_view element = trimmed(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      if (!element.empty()) item(element);
    }
  });
}

}  // namespace

// What a request's transfer codings make of its body.
enum class TransferCoding : std::uint8_t {
  none,        // no Transfer-Encoding: the body is as long as its Content-Length says
  chunked,     // chunked alone, which the shell reads
  unreadable,  // no length can be read from them: answered 400 and the connection ends
  undecoded,   // chunked after a coding the shell does not decode: answered 501
};

// How a request's head frames its body, read from the head as it arrived, whole (head_readable).
// Coding names are compared without case; of a field given on several lines every line counts.
struct BodyFraming {
  TransferCoding transfer = TransferCoding::none;
  std::size_t lengths = 0;  // Content-Length headers
  std::string length;       // the first one's value
  bool content_encoded = false;  // a content coding other than identity

  [[nodiscard]] bool chunked() const { return transfer == TransferCoding::chunked; }
  [[nodiscard]] bool carries_body() const {
    return transfer != TransferCoding::none || lengths > 1 || (lengths == 1 && decimal_count(length) != std::uint64_t{0});
  }
  [[nodiscard]] bool declares_more_than(std::size_t limit) const {
    const auto n = decimal_count(length);
    return transfer == TransferCoding::none && lengths == 1 && n && *n > limit;
  }
  // The status a request so framed is refused with, its body unread; 0 when it is read.
  [[nodiscard]] int refusal() const {
    switch (transfer) {
      case TransferCoding::unreadable: return 400;
      case TransferCoding::undecoded: return 501;
      default: return 0;
    }
  }
};

namespace {

// The transfer codings of a request head (RFC 9112 § 6, § 7). The body's length follows only from
// a final chunked; a last coding other than chunked, chunked given twice, codings beside a
// Content-Length, or any of them in an HTTP/1.0 request leave it unknown, and a coding before
// the final chunked is one the shell does not decode, as is chunked with parameters, which it
// defines none of.
TransferCoding transfer_coding(std::string_view head, std::size_t content_lengths) {
  bool named = false;
  for_each_head_field(head, [&](std::string_view field, std::string_view) {
    named = named || same_token(field, "Transfer-Encoding");
  });
  if (!named) return TransferCoding::none;
  std::size_t codings = 0;
  bool chunked_before = false;  // a chunked that another coding follows
  bool last_chunked = false;
  bool last_has_parameters = false;
  for_each_list_item(head, "Transfer-Encoding", [&](std::string_view coding) {
    chunked_before = chunked_before || last_chunked;
    ++codings;
    const auto semi = coding.find(';');
    last_chunked = same_token(trimmed(coding.substr(0, semi)), "chunked");
    last_has_parameters = semi != std::string_view::npos;
  });
  const std::string_view request_line = head.substr(0, head.find_first_of("\r\n"));
  if (!last_chunked || chunked_before || content_lengths > 0 || request_line.ends_with(" HTTP/1.0"))
    return TransferCoding::unreadable;
  if (codings > 1 || last_has_parameters) return TransferCoding::undecoded;
  return TransferCoding::chunked;
}

// Whether a request head names a content coding other than identity (RFC 9110 § 8.4.1).
bool content_encoded(std::string_view head) {
  bool encoded = false;
  for_each_list_item(head, "Content-Encoding",
                     [&](std::string_view coding) { encoded = encoded || !same_token(coding, "identity"); });
  return encoded;
}

BodyFraming body_framing(std::string_view head) {
  BodyFraming f;
  for_each_head_field(head, [&](std::string_view name, std::string_view value) {
    if (same_token(name, "Content-Length") && f.lengths++ == 0) f.length = value;
  });
  f.transfer = transfer_coding(head, f.lengths);
  f.content_encoded = content_encoded(head);
  return f;
}

}  // namespace

// A request's body as the shell read it: `bytes` from `from` on (a body the gate read whole
// keeps the head before it, so that it is taken over without a copy).
struct RequestBody {
  std::string bytes;
  std::size_t from = 0;
  [[nodiscard]] std::string_view view() const { return std::string_view(bytes).substr(from); }
};

// What reading a request's body found.
enum class BodyRead {
  whole,
  too_large,  // more than the limit: refused as soon as that is known, the rest unread
  malformed,  // framing the shell does not read (a chunk line too long, a bad size)
  failed,     // the client went, was too slow, or the shell stops
};

// A chunk-size line (with any extensions) and all of a body's trailer fields are at most this
// long: they are not part of the body the limit counts, and are not held beyond it.
constexpr std::size_t kChunkLineBytes = 4096;
constexpr std::size_t kTrailerBytes = 64 * 1024;
// What a chunked body's size lines may take beside its data: a fixed room and one byte for every
// 16 of data. Every byte on the wire earns the body time, so without this bound size lines with
// long extensions around one-byte chunks could hold a thread for ever below the cap.
constexpr std::size_t kChunkFramingBytes = 64 * 1024;
constexpr std::size_t kChunkDataPerFramingByte = 16;

namespace {

// The answers the library gives when it could not read a request whole: a head it cannot parse,
// a target too long, a body it could not read or that is too large.
bool library_read_failure(int status) { return status == 400 || status == 413 || status == 414; }

}  // namespace

// A connection's socket as a serving thread reads and writes it: the request's head and what the
// gate read after it come first from the bytes the gate handed on; every wait is on the shell's
// clock, beside the shell's stop, and ends at the connection's deadline. The head of the request
// is kept as it arrived, for head_refused.
class ConnectionStream final : public httplib::Stream {
 public:
  struct Waits {
    const ShellClock* clock = nullptr;
    int stop_fd = -1;
    ConnectionTimes times;
    std::chrono::milliseconds write_time{};
  };

  // What an event stream's wait found.
  enum class Watch {
    news,   // the channel's bell rang
    quiet,  // nothing within the pulse
    gone,   // the client closed, or the shell stops
  };

  ConnectionStream(HeldConnection& connection, const Waits& waits)
      : fd_(connection.fd), waits_(waits), bytes_(std::move(connection.bytes)), head_at_(connection.head_at) {}

  bool is_readable() const override { return at_ < bytes_.size() || wait_readable(); }
  bool is_writable() const override { return !failed_ && wait_writable(write_until(waits_.clock->now())); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (failed_) return -1;
    while (at_ == bytes_.size()) {
      if (!wait_readable()) return -1;
      bytes_.resize(kReadBytes);
      at_ = 0;
      const ssize_t n = ::recv(fd_, bytes_.data(), bytes_.size(), MSG_DONTWAIT);
      bytes_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) failed_ = true;
      if (n <= 0) return n;
    }
    const std::size_t take = std::min(size, bytes_.size() - at_);
    keep(bytes_.data() + at_, take);
    std::memcpy(ptr, bytes_.data() + at_, take);
    at_ += take;
    return static_cast<ssize_t>(take);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    written_at_ = waits_.clock->now();
    const auto until = write_until(*written_at_);
    while (!failed_) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable(until)) failed_ = true;
    }
    return -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

  [[nodiscard]] const std::string& head() const { return head_; }
  // How the request's body is framed, as the shell worked it out from its head; none before.
  [[nodiscard]] const std::optional<BodyFraming>& framing() const { return framing_; }
  void keep_framing(BodyFraming framing) { framing_ = framing; }
  // The bytes of the request that came after its head: its body as far as read.
  [[nodiscard]] std::uint64_t after_head() const { return after_head_; }
  // What was read beyond the request: the start of the next one (pipelined requests).
  [[nodiscard]] std::string leftover() const { return bytes_.substr(at_); }
  // The connection ends after this answer: it timed out, failed, or the answer says so.
  [[nodiscard]] bool ends() const { return failed_ || ends_; }
  // When the last write began: the client has all it was sent only after that.
  [[nodiscard]] std::optional<ShellClock::time_point> written_at() const { return written_at_; }
  // By when the client must have taken the last answer; none for a stream or no answer.
  [[nodiscard]] std::optional<ShellClock::time_point> answer_until() const {
    if (answer_until_ == ShellClock::time_point::max()) return std::nullopt;
    return answer_until_;
  }
  // A wait timed out, the shell stops, or the socket failed: nothing more goes through it.
  [[nodiscard]] bool failed() const { return failed_; }
  void end_after_answer() { ends_ = true; }

  // The answer about to be written holds `bytes` after its head (none: a stream, written as
  // long as its client takes each part in time): the client must take it as a body must come,
  // the body time and a second more for every least-rate bytes, from now.
  // A compressed answer counts the bytes it decodes to (`count_answer_as`), which its client reads
  // and handles after decoding them, and a write waits for the client the write time times the
  // answer's expansion (answer_write_time): a few bytes of a well-compressed reply may decode to
  // more text than a client handles within the write time, while a client that takes nothing
  // still gives its thread back long before the deadline.
  void begin_answer(std::optional<std::uint64_t> bytes) {
    answer_write_time_ = waits_.write_time;
    if (bytes && answer_counted_as_) {
      answer_write_time_ = answer_write_time(waits_.write_time, *bytes, *answer_counted_as_);
      bytes = std::max(*bytes, *answer_counted_as_);
    }
    answer_counted_as_.reset();
    answer_until_ = bytes ? body_deadline(waits_.times, waits_.clock->now(), *bytes) : ShellClock::time_point::max();
  }
  void count_answer_as(std::uint64_t plain_bytes) { answer_counted_as_ = plain_bytes; }

  // The body of the request just read, framed as `f`, at most `limit` bytes of it. A body the
  // gate read whole is taken over as it lies; any other is read here against the body's least
  // rate, and one above the limit is refused as soon as its framing says so, unread beyond it.
  BodyRead read_body(const BodyFraming& f, std::size_t limit, RequestBody& body) {
    body = {};
    if (f.chunked()) return read_chunked(limit, body);
    if (f.transfer != TransferCoding::none) return BodyRead::malformed;
    if (f.lengths == 0) return BodyRead::whole;
    const auto length = decimal_count(f.length);
    if (f.lengths != 1 || !length) return BodyRead::malformed;
    if (*length > limit) return BodyRead::too_large;
    const auto n = static_cast<std::size_t>(*length);
    if (bytes_.size() - at_ >= n) {
      // What came after the body (the next request) stays; the body keeps the buffer.
      std::string after = bytes_.substr(at_ + n);
      bytes_.resize(at_ + n);
      body.from = at_;
      body.bytes = std::move(bytes_);
      bytes_ = std::move(after);
      at_ = 0;
      after_head_ += n;
      return BodyRead::whole;
    }
    body.bytes.reserve(n);
    return read_into(body.bytes, n) ? BodyRead::whole : BodyRead::failed;
  }

  // Waits up to `pulse` for the channel's `bell`, watching for the client's going. A client
  // that closes its sending side may still read: the stream goes on, and a pulse written at once
  // tells whether the client is still there, for a socket that is gone answers it with a reset.
  Watch watch(int bell, std::chrono::milliseconds pulse) {
    pollfd fds[] = {{fd_, static_cast<short>(peer_done_ ? 0 : POLLRDHUP), 0}, {bell, POLLIN, 0}, {waits_.stop_fd, POLLIN, 0}};
    const int ready = waits_.clock->wait(fds, waits_.clock->now() + pulse);
    if (ready == 0) return Watch::quiet;
    if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0 || fds[2].revents != 0) return Watch::gone;
    if (fds[0].revents != 0) {
      peer_done_ = true;
      return Watch::quiet;
    }
    return Watch::news;
  }

  // The connection served on this thread now, for the parts of the library's handling that get
  // no stream of their own (its error answers, a reply's content provider).
  static ConnectionStream* current() { return current_; }
  class Current {
   public:
    explicit Current(ConnectionStream& stream) { current_ = &stream; }
    ~Current() { current_ = nullptr; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
  };

 private:
  static constexpr std::size_t kReadBytes = 64 * 1024;
  static thread_local ConnectionStream* current_;

  // A body read on this thread keeps the least rate from the moment its head was whole.
  bool wait_readable() const {
    if (failed_) return false;
    pollfd fds[] = {{fd_, POLLIN, 0}, {waits_.stop_fd, POLLIN, 0}};
    const int ready = waits_.clock->wait(fds, body_deadline(waits_.times, head_at_, after_head_));
    if (ready <= 0 || fds[1].revents != 0) failed_ = true;
    return !failed_;
  }
  // A write waits at most the answer's write time for the client to take more, and never past
  // the answer's own deadline.
  [[nodiscard]] ShellClock::time_point write_until(ShellClock::time_point now) const {
    return std::min(now + answer_write_time_, answer_until_);
  }
  bool read_into(std::string& out, std::size_t n) {
    char buffer[16 * 1024];
    while (out.size() < n) {
      const ssize_t got = read(buffer, std::min(sizeof buffer, n - out.size()));
      if (got <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // One line ended by CR LF, without its end; false when it is longer than `limit` or the
  // connection fails first (failed_ tells which).
  bool read_line(std::string& line, std::size_t limit) {
    line.clear();
    char c = 0;
    for (;;) {
      if (read(&c, 1) != 1) return false;
      if (c == '\n') break;
      if (line.size() == limit) return false;
      line += c;
    }
    if (line.empty() || line.back() != '\r') return false;
    line.pop_back();
    return true;
  }
  BodyRead read_chunked(std::size_t limit, RequestBody& body) {
    std::string line;
    auto broken = [&] { return failed_ ? BodyRead::failed : BodyRead::malformed; };
    std::size_t framing = 0;
    for (;;) {
      if (!read_line(line, kChunkLineBytes)) return broken();
      framing += line.size() + 4;  // the line's end and the end of its data
      if (framing > kChunkFramingBytes + body.bytes.size() / kChunkDataPerFramingByte) return BodyRead::malformed;
      std::uint64_t size = 0;
      const char* end = line.data() + line.size();
      const auto [ptr, ec] = std::from_chars(line.data(), end, size, 16);
      if (ec == std::errc::result_out_of_range) return BodyRead::too_large;
      if (ec != std::errc{} || (ptr != end && *ptr != ';' && *ptr != ' ' && *ptr != '\t')) return BodyRead::malformed;
      if (size == 0) break;
      if (size > limit - body.bytes.size()) return BodyRead::too_large;
      if (!read_into(body.bytes, body.bytes.size() + static_cast<std::size_t>(size))) return BodyRead::failed;
      if (!read_line(line, 1)) return broken();
      if (!line.empty()) return BodyRead::malformed;
    }
    std::size_t trailer = 0;
    for (;;) {
      if (!read_line(line, kChunkLineBytes)) return broken();
      if (line.empty()) return BodyRead::whole;
      trailer += line.size();
      if (trailer > kTrailerBytes) return BodyRead::malformed;
    }
  }
  bool wait_writable(ShellClock::time_point until) const {
    pollfd fds[] = {{fd_, POLLOUT, 0}, {waits_.stop_fd, POLLIN, 0}};
    const int ready = waits_.clock->wait(fds, until);
    return ready > 0 && fds[1].revents == 0;
  }
  // The head ends at its blank line; the body after it is not kept, only counted.
  void keep(const char* bytes, std::size_t n) {
    if (!keeping_) {
      after_head_ += n;
      return;
    }
    head_.append(bytes, n);
    const auto end = head_search_.length(head_);
    if (end != std::string::npos) {
      after_head_ += head_.size() - end;
      head_.resize(end);
      keeping_ = false;
    }
  }
  template <class Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (name(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::atoi(service);
  }

  int fd_;
  Waits waits_;
  std::string bytes_;
  std::size_t at_ = 0;
  ShellClock::time_point head_at_;
  std::string head_;
  std::optional<BodyFraming> framing_;
  HeadSearch head_search_;
  bool keeping_ = true;
  std::uint64_t after_head_ = 0;
  mutable bool failed_ = false;
  bool ends_ = false;
  bool peer_done_ = false;  // an event stream's client closed its sending side
  ShellClock::time_point answer_until_ = ShellClock::time_point::max();
  std::optional<std::uint64_t> answer_counted_as_;
  std::chrono::milliseconds answer_write_time_ = waits_.write_time;
  std::optional<ShellClock::time_point> written_at_;
};

thread_local ConnectionStream* ConnectionStream::current_ = nullptr;

namespace {

// The connection served on this thread ends after this answer, and the answer says so: the
// library writes its Connection header from the request's.
void close_after_answer(httplib::Request& req) {
  if (ConnectionStream* connection = ConnectionStream::current()) connection->end_after_answer();
  req.headers.erase("Connection");
  req.set_header("Connection", "close");
}

}  // namespace

// The server library, given whole requests by the gate and serving each on a thread through a
// ConnectionStream; routing, handlers and writing the answer are the library's. A request that
// `refused` names, one whose declared body is above the limit, and any other whose body is not
// read are answered with "Connection: close" and end their connection, so nothing after such a
// head can be taken for a request.
class ShellHttpServer final : public httplib::Server {
 public:
  void refuse_when(std::function<bool(const httplib::Request&)> refused) { refused_ = std::move(refused); }
  void serve_with(ConnectionStream::Waits waits, std::size_t max_body) {
    waits_ = waits;
    max_body_ = max_body;
  }
  // The library listens with a backlog of 5: of many connections opened at once (a page's event
  // streams and a command) the rest were dropped and retried by the client a second or more
  // later. Listening again on the bound socket sets the system's largest backlog.
  bool widen_backlog() { return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, SOMAXCONN) == 0; }
  [[nodiscard]] int listening_socket() const { return svr_sock_; }
  // The gate owns the listening socket and closes it; this tells the library's writers (a
  // stream's content) that the server stops.
  void stop_listening() { svr_sock_ = INVALID_SOCKET; }
  [[nodiscard]] std::size_t requests_per_connection() const { return keep_alive_max_count_; }

  // Serves the request at the start of `connection`, then gives the connection back to `gate`
  // when it stays open, or ends it.
  void serve(HeldConnection connection, ConnectionGate& gate) {
    const int fd = connection.fd;
    ConnectionStream stream(connection, waits_);
    const ConnectionStream::Current current(stream);
    const bool last = connection.requests_left <= 1;
    bool closed = false;
    const bool ok = process_request(stream, last, closed, [&](httplib::Request& req) {
      for (const char* mark : {kHeadRefusedMark, kBodyTooLargeMark, kBodyEncodedMark, kBodyUnreadMark, kBodyUnframedMark}) {
        req.headers.erase(mark);
      }
      if (head_refused(stream.head())) req.set_header(kHeadRefusedMark, "1");
      // The shell answers every request whole: a range would have the library build the parts
      // of an answer in memory, one copy of it for each range asked.
      req.ranges.clear();
      stream.keep_framing(body_framing(stream.head()));
      const BodyFraming& framing = *stream.framing();
      // A body whose end cannot be found is refused before anything else of its request.
      const int unframed = framing.refusal();
      if (unframed != 0) req.set_header(kBodyUnframedMark, std::to_string(unframed));
      const bool refused = unframed != 0 || !refused_ || refused_(req);
      const bool too_large = !refused && framing.declares_more_than(max_body_);
      if (too_large) req.set_header(kBodyTooLargeMark, "1");
      // Only a command's body is read, by the command's handler, never by the library.
      const bool command = req.method == "POST" && std::string_view(req.path).starts_with(kInvokePrefix);
      const bool unread = !refused && !too_large && !command && library_reads_body(req.method);
      if (unread) req.set_header(kBodyUnreadMark, "1");
      const bool encoded = !refused && !too_large && command && framing.carries_body() && framing.content_encoded;
      if (encoded) req.set_header(kBodyEncodedMark, "1");
      if (refused || too_large || unread || encoded || (framing.carries_body() && !library_reads_body(req.method)))
        close_after_answer(req);
    });
    if (!ok || stream.failed()) {
      // A client too slow for its answer is reset: what the system still holds of the answer
      // for it is dropped, not sent at the client's pace.
      if (stream.failed()) {
        const linger reset{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      return;
    }
    if (last || closed || stream.ends() || !stream.framing() || body_left(*stream.framing(), stream.after_head())) {
      // The answer is out and said "Connection: close": the client reads it and sees the end,
      // while the gate drops what it still sends.
      ::shutdown(fd, SHUT_WR);
      gate.take_back(HeldConnection{
          .fd = fd, .closing = true, .answered_at = stream.written_at(), .answer_until = stream.answer_until()});
      return;
    }
    gate.take_back(HeldConnection{.fd = fd,
                                  .bytes = stream.leftover(),
                                  .requests_left = connection.requests_left - 1,
                                  .answered_at = stream.written_at(),
                                  .answer_until = stream.answer_until()});
  }

 private:
  // Whether a request framed as `f` left part of its body unread after `after_head` bytes: the
  // next request of its connection would begin inside that body (the server library reads no
  // body of a GET). A framing not read here counts as left, so the connection ends rather than
  // guess where the next request starts.
  static bool body_left(const BodyFraming& f, std::uint64_t after_head) {
    if (f.transfer != TransferCoding::none) return !f.chunked() || after_head == 0;
    if (f.lengths == 0) return after_head != 0;
    const auto length = decimal_count(f.length);
    return f.lengths != 1 || !length || after_head != *length;
  }

  std::function<bool(const httplib::Request&)> refused_;
  ConnectionStream::Waits waits_;
  std::size_t max_body_ = 0;
};

namespace {

// Runs `work` on `turns` (one thread: in the order given) and returns what it returns, or throws
// what it threw, on the caller's thread. The commands that take turns, and the compression of
// large replies, each run so: what such work builds (a stored result decoded and written again
// takes ten times its reply; a compression, a buffer of its reply's size) is then taken from and
// given back to one thread's memory, where the allocator keeps it for the next, instead of
// staying with each of the many request threads that asked for one. When the turns' thread
// cannot be started, the work is not run and `refused(cause)` answers instead.
template <class Work, class Refused>
auto in_turn(ConnectionThreads& turns, Work&& work, Refused&& refused) -> decltype(work()) {
  // Shared with the turn, which may still be leaving it when its result is taken here.
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::forward<Work>(work));
  auto result = task->get_future();
  if (auto queued = turns.enqueue([task] { (*task)(); }); !queued) return refused(queued.error());
  return result.get();
}

// Answers a connection that found no thread to serve it: 503 with the cause, handed back to
// `gate`, which writes it as the client takes it (behind an earlier answer still on its way, on a
// pipelined connection) and drains the connection, as it does its own refusals.
void refuse_unserved(ConnectionGate& gate, int fd, const std::string& cause) {
  gate.take_back(HeldConnection{.fd = fd,
                                .closing = true,
                                .answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                          "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
                                          "Connection: close\r\nContent-Length: " +
                                          std::to_string(cause.size()) + "\r\n\r\n" + cause});
}

}  // namespace

struct ShellServer::Impl {
  ShellOptions options;
  SessionToken token = SessionToken::from_text({});
  std::shared_ptr<const ShellClock> clock;
  std::uint16_t port = 0;
  std::string host_ip, host_name, origin_ip, origin_name;
  std::shared_ptr<ChannelHub> hub = std::make_shared<ChannelHub>();
  ShellHttpServer server;
  int stop_fd = -1;  // readable once the shell stops; every wait of the shell watches it
  // Each one thread; both end after the request threads, which wait on them.
  ConnectionThreads commands{1, 1, {}, "shell-commands"};
  ConnectionThreads compressions{1, 1, {}, "shell-compress"};
  std::unique_ptr<ConnectionThreads> threads;
  std::unique_ptr<ConnectionGate> gate;
  platform::Thread listener;  // runs the gate
  std::atomic<bool> stopped{false};

  std::atomic<std::size_t> streams{0};  // event streams open now
  std::mutex ready_mutex;
  std::condition_variable ready_cv;
  CommandPreparer handler;
  std::function<bool(std::string_view)> runs_apart;

  Impl() = default;
  ~Impl() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Exactly one Host, naming this server; at most one Origin, never empty, this server's.
  bool head_allowed(const httplib::Request& req) const { return !req.has_header(kHeadRefusedMark); }
  bool host_allowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    const auto host = req.get_header_value("Host");
    return host == host_ip || host == host_name;
  }
  bool origin_allowed(const httplib::Request& req) const {
    const std::size_t origins = req.get_header_value_count("Origin");
    if (origins == 0) return true;
    if (origins != 1) return false;
    const auto origin = req.get_header_value("Origin");
    return origin == origin_ip || origin == origin_name;
  }
  // The token of the request: the entry's query when it names one, else the header or the cookie.
  bool token_allowed(const httplib::Request& req) const {
    if (req.method == "GET" && is_entry_path(req.path)) {
      const QueryToken query = read_query_token(req.target);
      if (query.count > 0) return query.value && token.matches(*query.value);
    }
    const std::string header_name(kTokenHeader);
    std::optional<std::string> header;
    if (req.has_header(header_name.c_str())) header = req.get_header_value(header_name.c_str());
    return carries_token(token, header, req.get_header_value("Cookie"));
  }
  // Refused with 403 and nothing done.
  bool refused(const httplib::Request& req) const {
    return !head_allowed(req) || !host_allowed(req) || !origin_allowed(req) || !token_allowed(req);
  }

  // A head that cannot be read whole is refused by the gate, so that no serving thread reads it.
  // The gate waits for the body of a command that carries the token, so that no serving thread
  // waits for a slow body; any other body is left to the request's thread, which refuses it
  // unread or reads it against the same least rate.
  HeadPlan head_plan(std::string_view head) const {
    if (!head_readable(head)) return {.readable = false};
    const HeadFields f = head_fields(head);
    const BodyFraming framing = body_framing(head);
    if (f.method != "POST" || framing.transfer != TransferCoding::none || f.expect || framing.lengths != 1) return {};
    const auto length = decimal_count(framing.length);
    if (!length || *length > options.max_body_bytes) return {};
    return {.body = carries_token(token, f.token, f.cookies) ? *length : 0};
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res, bool set_cookie) {
    // A folder's address serves its index page ("/manual/en/").
    const std::string path = is_entry_path(req.path) ? "/index.html"
                             : req.path.ends_with('/') ? req.path + "index.html"
                                                       : req.path;
    const EmbeddedAsset* asset = options.assets ? find_asset(*options.assets, path) : nullptr;
    if (asset == nullptr) return refuse(res, 404);
    auto body = decode_asset(*asset);
    if (!body) {
      res.status = 500;
      common_headers(res);
      res.set_content(body.error(), "text/plain; charset=utf-8");
      return;
    }
    common_headers(res);
    if (is_html_path(path)) res.set_header("Content-Security-Policy", content_security_policy(*options.assets));
    if (set_cookie) {
      res.set_header("Set-Cookie",
                     std::string(kTokenCookie) + "=" + token.text() + "; HttpOnly; SameSite=Strict; Path=/");
    }
    res.status = 200;
    res.set_content(std::move(*body), std::string(asset_content_type(path)));
  }

  void serve_command(const httplib::Request& req, httplib::Response& res) {
    const std::string_view name = std::string_view(req.path).substr(kInvokePrefix.size());
    const auto type = req.get_header_value("Content-Type");
    const bool json = type.rfind("application/json", 0) == 0;
    ConnectionStream* connection = ConnectionStream::current();
    // The framing is worked out as the request is taken, before any handler.
    if (connection == nullptr || !connection->framing()) return refuse(res, 404);
    // The body is this request's own, released once the command has run, before its reply is
    // written.
    RequestBody body;
    const BodyRead read = connection->read_body(*connection->framing(), options.max_body_bytes, body);
    if (read != BodyRead::whole) {
      // Its rest is never read: the connection ends after this answer.
      close_after_answer(const_cast<httplib::Request&>(req));
      if (read == BodyRead::too_large) return refuse_too_large(res, options.max_body_bytes);
      res.status = 400;
      common_headers(res);
      res.set_content("bad request", "text/plain; charset=utf-8");
      return;
    }
    CommandPreparer h;
    bool apart = false;
    {
      std::unique_lock lock(ready_mutex);
      ready_cv.wait(lock, [&] { return handler != nullptr || stopped.load(); });
      h = handler;
      apart = runs_apart && runs_apart(name);
    }
    common_headers(res);
    if (!h) return refuse(res, 404);
    // The body was read on this request's thread; its arguments are read here too, before the
    // command's turn, so only the handler itself waits for the others.
    PreparedCommand work = h(CommandCall{name, body.view(), json});
    CommandAnswer answer;
    if (!work) {
      answer = std::nullopt;
    } else if (apart) {
      answer = work();
    } else {
      answer = in_turn(commands, [&work] { return work(); },
                       [](const std::string& cause) { return CommandAnswer(std::unexpected(cause)); });
    }
    const bool refusal_in_body = req.get_header_value(std::string(kRefusalHeader).c_str()) == kRefusalInBody;
    auto refuse_command = [&](const std::string& text) {
      if (refusal_in_body) {
        res.status = 200;
        res.set_header(std::string(kRefusedHeader).c_str(), "1");
      } else {
        res.status = 422;
      }
      res.set_content(command_error_body(text), "application/json");
    };
    work = nullptr;
    body = {};
    if (!answer) return refuse_command("Command " + std::string(name) + " not found");
    if (!*answer) return refuse_command(answer->error());
    res.status = 200;
    send_reply(req, res, std::move(**answer), "application/json", compressions);
  }

  // A large reply is compressed here and sent with its length, which the server library passes
  // on untouched; a small one is left to the library.
  // Either way the connection holds the reply once while its client takes it: the text itself,
  // or its compressed bytes alone.
  static void send_reply(const httplib::Request& req, httplib::Response& res, std::string body, const char* type,
                         ConnectionThreads& compressions) {
    const std::string accept = req.get_header_value("Accept-Encoding");
    auto compressed = body.size() < kFastCompressionFloor
                          ? std::nullopt
                          : in_turn(compressions, [&] { return fast_reply_encoding(accept, body); },
                                    // No thread to compress it on: it goes as it is.
                                    [](const std::string&) { return std::optional<std::string>(); });
    if (!compressed) {
      // Moved, not copied (the library's set_content copies).
      res.body = std::move(body);
      res.set_header("Content-Type", type);
      return;
    }
    // The client is given the time of the text it decodes, not of the fewer bytes sent.
    if (ConnectionStream* connection = ConnectionStream::current()) connection->count_answer_as(body.size());
    auto bytes = std::make_shared<const std::string>(std::move(*compressed));
    res.set_header("Content-Encoding", "br");
    res.set_header("Vary", "Accept-Encoding");
    res.set_content_provider(bytes->size(), type,
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, length);
                             });
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    const std::string_view id = std::string_view(req.path).substr(kEventsPrefix.size());
    if (!is_channel_id(id)) return refuse(res, 404);
    if (streams.fetch_add(1) >= options.max_streams) {
      streams.fetch_sub(1);
      res.status = 503;
      common_headers(res);
      res.set_content("too many event streams", "text/plain; charset=utf-8");
      return;
    }
    auto channel = hub->attach(id);
    if (!channel) {
      streams.fetch_sub(1);
      res.status = 409;
      common_headers(res);
      res.set_content("channel unavailable", "text/plain; charset=utf-8");
      return;
    }
    common_headers(res);
    res.set_header("X-Accel-Buffering", "no");
    auto hub_ref = hub;
    res.set_chunked_content_provider(
        "text/event-stream",
        [channel, pulse = options.stream_pulse](std::size_t, httplib::DataSink& sink) {
          ConnectionStream* connection = ConnectionStream::current();
          std::string text;
          for (;;) {
            switch (channel->take(text)) {
              case EventChannel::Step::message: {
                std::string frame;
                frame.reserve(text.size() + 8);
                // One data line per line of the text (event texts are compact JSON: one line).
                std::size_t start = 0;
                for (;;) {
                  const auto nl = text.find('\n', start);
                  frame += "data: ";
                  frame.append(text, start, nl == std::string::npos ? std::string::npos : nl - start);
                  frame += '\n';
                  if (nl == std::string::npos) break;
                  start = nl + 1;
                }
                frame += '\n';
                return sink.write(frame.data(), frame.size());
              }
              case EventChannel::Step::ended: {
                static constexpr std::string_view kEnd = "event: end\ndata: null\n\n";
                sink.write(kEnd.data(), kEnd.size());
                sink.done();
                return true;
              }
              case EventChannel::Step::idle:
                break;
            }
            // The page's stream sends nothing after its request, so its socket turns readable
            // only when the page has gone: the stream ends then, and frees its place, without
            // waiting for a write to fail.
            switch (connection == nullptr ? ConnectionStream::Watch::gone : connection->watch(channel->bell(), pulse)) {
              case ConnectionStream::Watch::news:
                continue;
              case ConnectionStream::Watch::quiet: {
                static constexpr std::string_view kPulse = ":\n\n";
                return sink.write(kPulse.data(), kPulse.size());
              }
              case ConnectionStream::Watch::gone:
                return false;
            }
          }
        },
        [this, channel, hub_ref](bool) {
          // The place first: once the channel shows no stream, a new stream finds the place free.
          streams.fetch_sub(1);
          hub_ref->release(channel);
        });
  }
};

ShellServer::ShellServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShellServer::~ShellServer() {
  stop();
  wait();
}

std::expected<std::unique_ptr<ShellServer>, std::string> ShellServer::start(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->token = options.token ? *options.token : SessionToken::generate();
  impl->clock = options.clock ? options.clock : steady_shell_clock();
  impl->options = std::move(options);
  Impl* self = impl.get();
  auto& server = impl->server;
  server.set_payload_max_length(self->options.max_body_bytes);
  // What the replies' "Keep-Alive" header announces: the idle time, in whole seconds.
  server.set_keep_alive_timeout(std::max<time_t>(
      1, static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(self->options.times.idle).count())));
  // No SO_REUSEPORT: another process must not be able to listen on the same port beside us.
  // No delayed small writes: a reply's header and body go out at once instead of waiting for
  // the page's delayed acknowledgement (tens of milliseconds per command otherwise).
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);

  // The connection layer closes the connection of a refused request, which the handler refuses.
  server.refuse_when([self](const httplib::Request& req) { return self->refused(req); });
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header(kBodyUnframedMark)) {
      refuse_unframed(res, req.get_header_value(kBodyUnframedMark) == "501" ? 501 : 400);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (self->refused(req)) {
      refuse(res, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header(kBodyTooLargeMark)) {
      refuse_too_large(res, self->options.max_body_bytes);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header(kBodyUnreadMark)) {
      refuse(res, 404);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header(kBodyEncodedMark)) {
      res.status = 415;
      common_headers(res);
      res.set_content(command_error_body("command arguments must be sent without a content encoding"),
                      "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every answer's body, as the library is about to write it, sets the time its client has to
  // take it; a stream's has none.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    ConnectionStream* connection = ConnectionStream::current();
    if (connection == nullptr) return;
    if (res.is_chunked_content_provider_) {
      connection->begin_answer(std::nullopt);
    } else {
      connection->begin_answer(res.body.empty() ? res.content_length_ : res.body.size());
    }
  });
  // The command reads its body itself (ConnectionStream::read_body), so that the library never
  // holds one.
  server.Post(R"(/api/invoke/.*)", [self](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader&) { self->serve_command(req, res); });
  server.Get(R"(/api/events/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    self->serve_events(req, res);
  });
  server.Get(R"(/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    if (std::string_view(req.path).starts_with("/api/")) return refuse(res, 404);
    self->serve_asset(req, res, is_entry_path(req.path) && read_query_token(req.target).count > 0);
  });
  server.set_error_handler([limit = self->options.max_body_bytes](const httplib::Request& req, httplib::Response& res) {
    // The library's own failures come without a body; the shell's answers bring theirs.
    if (!library_read_failure(res.status) || !res.body.empty()) return;
    // The request was not read whole: its connection ends after this answer. The library writes
    // the answer's Connection header after this handler, and hands the request (its own, not a
    // constant) as const.
    close_after_answer(const_cast<httplib::Request&>(req));
    if (res.status == 413) refuse_too_large(res, limit);
  });

  int port = 0;
  if (self->options.port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  } else {
    if (!server.bind_to_port("127.0.0.1", self->options.port)) {
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(self->options.port));
    }
    port = self->options.port;
  }
  self->port = static_cast<std::uint16_t>(port);
  const std::string p = std::to_string(port);
  self->host_ip = "127.0.0.1:" + p;
  self->host_name = "localhost:" + p;
  self->origin_ip = "http://127.0.0.1:" + p;
  self->origin_name = "http://localhost:" + p;
  if (!server.widen_backlog()) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  self->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->stop_fd < 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));

  server.serve_with({.clock = self->clock.get(),
                     .stop_fd = self->stop_fd,
                     .times = self->options.times,
                     .write_time = self->options.write_time},
                    self->options.max_body_bytes);
  // Event streams hold their threads while they run, and are bounded below the limit, so
  // commands always find a thread however many streams are open.
  self->threads = std::make_unique<ConnectionThreads>(
      self->options.threads, self->options.max_streams + self->options.threads, std::function<void()>(), "shell-requests");
  self->gate = std::make_unique<ConnectionGate>(
      server.listening_socket(),
      GateOptions{.times = self->options.times,
                  .max_head_bytes = GateOptions{}.max_head_bytes,
                  .max_held = self->options.max_held,
                  .requests_per_connection = server.requests_per_connection()},
      self->clock, self->stop_fd, [self](std::string_view head) { return self->head_plan(head); },
      [self](HeldConnection connection) {
        const int fd = connection.fd;
        // Moved on: a gated body is up to the body limit.
        auto queued = self->threads->enqueue([self, connection = std::move(connection)]() mutable {
          self->server.serve(std::move(connection), *self->gate);
        });
        // This connection alone goes unserved; the gate serves the next.
        if (!queued) refuse_unserved(*self->gate, fd, queued.error());
      });
  auto listener = platform::start_thread([self] { self->gate->run(); }, {.name = "shell-gate"});
  if (!listener) return std::unexpected(std::move(listener.error()));
  self->listener = std::move(*listener);
  return std::unique_ptr<ShellServer>(new ShellServer(std::move(impl)));
}

std::uint16_t ShellServer::port() const { return impl_->port; }
const SessionToken& ShellServer::token() const { return impl_->token; }
std::string ShellServer::entry_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token.text();
}
const std::shared_ptr<ChannelHub>& ShellServer::channels() const { return impl_->hub; }

void ShellServer::open_commands(CommandHandler handler, std::function<bool(std::string_view)> runs_apart) {
  open_prepared_commands(
      [handler = std::move(handler)](const CommandCall& call) -> PreparedCommand {
        return [handler, call] { return handler(call); };
      },
      std::move(runs_apart));
}

void ShellServer::open_prepared_commands(CommandPreparer prepare, std::function<bool(std::string_view)> runs_apart) {
  {
    std::lock_guard lock(impl_->ready_mutex);
    impl_->handler = std::move(prepare);
    impl_->runs_apart = std::move(runs_apart);
  }
  impl_->ready_cv.notify_all();
}

void ShellServer::stop() {
  {
    std::lock_guard lock(impl_->ready_mutex);
    if (impl_->stopped.exchange(true)) return;
  }
  impl_->ready_cv.notify_all();
  if (impl_->stop_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(impl_->stop_fd, &one, sizeof one);
  }
  impl_->server.stop_listening();
}

void ShellServer::wait() {
  if (impl_->listener.joinable()) impl_->listener.join();
  // The gate hands nothing on once it has ended; the connections being served end with the stop.
  if (impl_->threads) impl_->threads->shutdown();
}

}  // namespace desktop

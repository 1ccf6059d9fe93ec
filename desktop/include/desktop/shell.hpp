// File: desktop/shell.hpp
//
// The desktop shell: a loopback HTTP server that serves the embedded page, carries the page's
// named commands and streams its event channels; the window (or a browser) shows its address.
//
//   GET  /?token=T, /index.html?token=T   the entry: checks T, answers the page and sets the
//                                         cookie "brivane_token" (HttpOnly, SameSite=Strict)
//   GET  /<path>                          an embedded asset, exact path
//   POST /api/invoke/<command>            JSON arguments in, 200 with the JSON reply, or 422
//                                         with {"error":"<text>"}; a request carrying
//                                         "X-Brivane-Refusal: body" gets a refusal as 200 with
//                                         the same body and "X-Brivane-Refused: 1"
//   GET  /api/events/<channel id>         the channel as server-sent events; "event: end" last
//
// Every request must carry the token (cookie or header "X-Brivane-Token"; in the entry's query
// as the whole value of the one `token` parameter) and name the server in its one Host header; a
// request with a foreign, empty or repeated Origin is refused. A head that cannot be read whole
// (a line not ended by CR LF; a request line that is not a method, a target and a version, each
// after one space, without a control byte; a field line that is not a name, a colon and a value;
// a Content-Length not in digits) is answered 400 before anything after it is read. Refusals are
// 403 with nothing done; they, a body above the limit (413) and every other answer given without
// reading the body say "Connection: close" and end their connection, so an unread body is never
// read as a request. The requests of a kept-open connection, pipelined or not, are answered in
// order. Nothing else is served.
//
// A connection holds a serving thread only once its request's head (and, for a command that
// carries the token, its body) is in: until then the gate (connection_gate.hpp) holds it
// against the times of ShellOptions, read from the shell's clock, and closes it when they pass.
//
//   auto shell = desktop::ShellServer::start({.port = 0, .assets = &desktop::embedded_asset_table()});
//   (*shell)->open_commands(handler);          // commands wait until the state exists
//   std::cout << (*shell)->entry_url() << "\n";
//   (*shell)->wait();
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/assets.hpp"
#include "desktop/channels.hpp"
#include "desktop/connection_gate.hpp"
#include "desktop/shell_clock.hpp"
#include "desktop/token.hpp"
#include "nesting_service/wire/args.hpp"

namespace desktop {

// The cookie that carries the token after the entry request.
inline constexpr std::string_view kTokenCookie = "brivane_token";
// The header that may carry it instead.
inline constexpr std::string_view kTokenHeader = "X-Brivane-Token";

// A page that handles refusals itself asks for them in a successful reply, so that an expected
// refusal (a probe for a free project id) is not a failed request to the browser.
inline constexpr std::string_view kRefusalHeader = "X-Brivane-Refusal";
inline constexpr std::string_view kRefusalInBody = "body";
inline constexpr std::string_view kRefusedHeader = "X-Brivane-Refused";

// Replies from this size on are compressed here at a fast level: the server library's own
// compression uses the slowest Brotli level (a 73 MB result took 91 s).
inline constexpr std::size_t kFastCompressionFloor = std::size_t{64} * 1024;
inline constexpr int kFastBrotliQuality = 2;

// The reply bytes for a client that sent `accept_encoding`: `body` compressed with the fast
// Brotli level when the client takes "br" and the body is large, else nothing (sent as is).
[[nodiscard]] std::optional<std::string> fast_reply_encoding(std::string_view accept_encoding, std::string_view body);

// A compressed reply's write waits at most this many write times for its client: the most its
// expansion counts.
inline constexpr std::uint64_t kMaxWriteExpansion = 64;

// How long one write of a reply of `sent` bytes that decode to `decoded` (a compressed reply; as
// many for a plain one) waits for its client to take more: `write_time` times the reply's
// expansion, `decoded` over `sent` rounded down to the millisecond, from 1 to kMaxWriteExpansion.
// A client that decodes as it reads takes a few bytes of a well-compressed reply slowly, as it
// handles the text they hold, while one that takes nothing gives its thread back in that time,
// not at the reply's deadline.
[[nodiscard]] std::chrono::milliseconds answer_write_time(std::chrono::milliseconds write_time, std::uint64_t sent,
                                                          std::uint64_t decoded);

// desktop::CommandCall: one command as it reaches the handler.
struct CommandCall {
  std::string_view name;
  std::string_view body;
  bool json = true;  // false: the body is raw bytes (no JSON content type)
};

// The handler's answer: none for an unknown command; else the reply's JSON text or the error.
using CommandAnswer = std::optional<std::expected<std::string, std::string>>;
using CommandHandler = std::function<CommandAnswer(const CommandCall&)>;
// The work of one command once its arguments are read.
using PreparedCommand = std::function<CommandAnswer()>;
// Reads a command's arguments on its request's own thread and returns the work that runs in
// turn with the other commands; reading a large body never holds them up.
using CommandPreparer = std::function<PreparedCommand(const CommandCall&)>;

// desktop::ShellOptions
struct ShellOptions {
  std::uint16_t port = 0;  // 0: any free port
  const AssetTable* assets = nullptr;
  std::optional<SessionToken> token;  // generated when absent
  // A larger body is refused (413) with "command arguments exceed the limit of N bytes".
  std::size_t max_body_bytes = nesting_service::wire::kMaxCommandArgumentBytes;
  // Connection threads kept ready; more are made while event streams hold theirs, up to
  // max_streams + threads at once.
  std::size_t threads = 16;
  std::size_t max_streams = 128;  // event streams open at once; one more is refused (503)
  // What a client may take to send its request: nothing of it sent for `times.idle` (the first
  // request, or the next on a kept-open connection), a head not whole `times.head` after its
  // first byte, or a body slower than its least rate, and the connection is closed. A reply must
  // be taken by the same rule, counted over the reply from when it begins, or the connection is
  // reset.
  ConnectionTimes times;
  // How long a reply waits for the client to take its next bytes before the connection ends (a
  // compressed reply: times its expansion, answer_write_time).
  std::chrono::milliseconds write_time{5000};
  // How often an event stream with nothing to send writes a comment.
  std::chrono::milliseconds stream_pulse{2000};
  // Connections held by the gate at once; beyond it the one held longest is closed.
  std::size_t max_held = 512;
  // The clock of every time above; null: the steady clock.
  std::shared_ptr<const ShellClock> clock;
};

// desktop::ShellServer
class ShellServer {
 public:
  // Binds 127.0.0.1 and starts serving on a thread of its own.
  static std::expected<std::unique_ptr<ShellServer>, std::string> start(ShellOptions options);
  ~ShellServer();
  ShellServer(const ShellServer&) = delete;
  ShellServer& operator=(const ShellServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const SessionToken& token() const;
  // "http://127.0.0.1:<port>/?token=<token>".
  [[nodiscard]] std::string entry_url() const;
  [[nodiscard]] const std::shared_ptr<ChannelHub>& channels() const;

  // Installs the command handler; until then command requests wait. Commands are handled one at
  // a time, in arrival order, on one thread of the shell, except those `runs_apart` names: they
  // run on their own request's thread beside the others, so a long one never holds the page up.
  void open_commands(CommandHandler handler, std::function<bool(std::string_view)> runs_apart = {});
  // The same with the arguments read before the command's turn comes: `prepare` runs on the
  // request's thread beside every other command, the work it returns in turn.
  void open_prepared_commands(CommandPreparer prepare, std::function<bool(std::string_view)> runs_apart = {});

  // Stops serving (open streams end); idempotent.
  void stop();
  // Blocks until the server has stopped.
  void wait();

  struct Impl;

 private:
  explicit ShellServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The JSON error body of a failed command: {"error":"<text>"}.
[[nodiscard]] std::string command_error_body(std::string_view text);
// The refusal of a body above `limit` bytes: "command arguments exceed the limit of N bytes".
[[nodiscard]] std::string command_body_limit_text(std::size_t limit);

}  // namespace desktop

// File: bench/child_process.hpp
//
// One measured run in a child process of its own, so that the peak memory of one run does not
// reach the next: the child is held to an address-space cap, runs a body that writes one plain
// report record through the pipe it is given, and ends; the parent reads the record back and
// waits for the child, calling a hook every 100 ms meanwhile (to read the child's /proc files).
//
//   auto run = bench_child::run<Report>(8ull << 30, [](int out) { ... write(out, &r, sizeof r); },
//                                       [](pid_t child) { ... });
//   if (!run.reported) ... bench_child::end_text(run.wstatus) ...
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace bench_child {

template <class Report>
struct Outcome {
  Report report{};
  bool reported = false;  // the whole record arrived
  int wstatus = 0;
  rusage usage{};         // the child's, from wait4 (its peak resident memory included)
  bool started = false;   // false: no pipe or no child
};

// `body` runs in the child under `cap_bytes` of address space; the child ends when it returns.
template <class Report>
Outcome<Report> run(std::uint64_t cap_bytes, const std::function<void(int out)>& body,
                    const std::function<void(pid_t child)>& tick = {}) {
  Outcome<Report> o;
  int fds[2];
  if (::pipe(fds) != 0) return o;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return o;
  }
  if (child == 0) {
    ::close(fds[0]);
    const rlimit cap{cap_bytes, cap_bytes};
    ::setrlimit(RLIMIT_AS, &cap);
    body(fds[1]);
    ::_exit(0);
  }
  o.started = true;
  ::close(fds[1]);
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&o.report);
  while (got < sizeof(Report)) {
    if (tick) tick(child);
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, tick ? 100 : -1) <= 0) continue;
    const ssize_t n = ::read(fds[0], bytes + got, sizeof(Report) - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  ::wait4(child, &o.wstatus, 0, &o.usage);
  o.reported = got == sizeof(Report);
  return o;
}

// Why a child gave no report.
inline std::string end_text(int wstatus) {
  return WIFSIGNALED(wstatus) ? "child ended by signal " + std::to_string(WTERMSIG(wstatus))
                              : "child ended without a report";
}

}  // namespace bench_child

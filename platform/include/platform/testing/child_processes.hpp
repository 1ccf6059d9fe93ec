// File: platform/testing/child_processes.hpp
//
// The process table as a test sees it: which children of this process are still there. A test
// calls adopt_orphans() first, so helpers left behind by a killed child become this process's
// children (instead of init's) and are seen too.
#pragma once

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';  // 'Z' for a zombie
  pid_t pgid = 0;
};

// Orphaned descendants are handed to this process from now on.
inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Every process whose parent is this process, read from /proc.
inline std::vector<ProcessEntry> child_processes() {
  std::vector<ProcessEntry> out;
  const pid_t self = ::getpid();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = '?';
    long ppid = 0, pgid = 0;
    rest >> state >> ppid >> pgid;
    if (ppid == self) out.push_back({static_cast<pid_t>(pid), state, static_cast<pid_t>(pgid)});
  }
  ::closedir(dir);
  return out;
}

// The children still there after up to `settle`: living ones, and zombies that lead their own
// group (children that the code under test started and did not reap). Zombies of adopted
// helpers are reaped here, since nothing else would.
inline std::vector<ProcessEntry> leftover_children(
    std::chrono::milliseconds settle = std::chrono::milliseconds(2000)) {
  const auto until = std::chrono::steady_clock::now() + settle;
  for (;;) {
    std::vector<ProcessEntry> left;
    for (const auto& p : child_processes()) {
      if (p.state == 'Z' && p.pid != p.pgid) {
        int status = 0;
        ::waitpid(p.pid, &status, WNOHANG);
        continue;
      }
      left.push_back(p);
    }
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace platform::testing

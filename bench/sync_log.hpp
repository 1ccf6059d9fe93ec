// File: bench/sync_log.hpp
//
// A log of every file sync SQLite makes, for benches that ask where a job's storing waits: an
// SQLite VFS that passes every call to the system's default one and records each sync (xSync,
// and the journal's delete, which may sync its directory) with the thread that made it and when
// it began and ended on the monotonic clock. A connection uses the VFS that was the default when
// it was opened, for its whole life.
//
//   bench_sync::install_as_default();         // before the database is opened
//   auto db = st::open_database(path);        // ... every sync of `db` is logged
//   bench_sync::restore_default();            // later connections use the system's VFS again
//   for (const auto& s : bench_sync::since(mark)) ...
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bench_sync {

struct Sync {
  std::uint32_t thread = 0;  // thread_number() of the thread that synced
  std::int64_t begin_ns = 0;
  std::int64_t end_ns = 0;
};

inline std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A small number per thread, from 0 in the order threads first ask.
inline std::uint32_t thread_number() {
  static std::atomic<std::uint32_t> next{0};
  thread_local const std::uint32_t mine = next.fetch_add(1);
  return mine;
}

namespace detail {

inline constexpr std::size_t kCapacity = std::size_t{1} << 20;

struct Log {
  std::unique_ptr<Sync[]> syncs = std::make_unique<Sync[]>(kCapacity);
  std::atomic<std::size_t> count{0};
};
inline Log& log() {
  static Log l;
  return l;
}
inline void record(std::int64_t begin_ns) {
  Log& l = log();
  const std::size_t at = l.count.fetch_add(1);
  if (at < kCapacity) l.syncs[at] = {thread_number(), begin_ns, steady_ns()};
}

inline sqlite3_vfs*& real_vfs() {
  static sqlite3_vfs* real = nullptr;
  return real;
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;
};
inline sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
inline int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), p, n, at);
}
inline int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, at);
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
inline int x_sync(sqlite3_file* f, int flags) {
  const std::int64_t begin = steady_ns();
  const int rc = real_of(f)->pMethods->xSync(real_of(f), flags);
  record(begin);
  return rc;
}
inline int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
inline int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
inline int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
inline int x_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
inline int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
inline int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
inline int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
inline int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
inline int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
inline void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
inline int x_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
inline int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
}

// The system's files are of version 3 (shared memory and memory maps); a file of an older
// version is given methods of its own version, so SQLite never calls what it lacks.
inline const sqlite3_io_methods* methods_of_version(int version) {
  static const sqlite3_io_methods v3{3,           x_close,         x_read,           x_write,         x_truncate,
                                     x_sync,      x_file_size,     x_lock,           x_unlock,        x_check_reserved,
                                     x_file_control, x_sector_size, x_device,        x_shm_map,       x_shm_lock,
                                     x_shm_barrier, x_shm_unmap,    x_fetch,          x_unfetch};
  static const sqlite3_io_methods v2 = [] {
    sqlite3_io_methods m = v3;
    m.iVersion = 2;
    m.xFetch = nullptr;
    m.xUnfetch = nullptr;
    return m;
  }();
  static const sqlite3_io_methods v1 = [] {
    sqlite3_io_methods m = v2;
    m.iVersion = 1;
    m.xShmMap = nullptr;
    m.xShmLock = nullptr;
    m.xShmBarrier = nullptr;
    m.xShmUnmap = nullptr;
    return m;
  }();
  return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

inline int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = real_vfs()->xOpen(real_vfs(), name, file->real, flags, out_flags);
  file->base.pMethods = file->real->pMethods != nullptr ? methods_of_version(file->real->pMethods->iVersion) : nullptr;
  return rc;
}
inline int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  const std::int64_t begin = steady_ns();
  const int rc = real_vfs()->xDelete(real_vfs(), name, sync_dir);
  if (sync_dir != 0) record(begin);
  return rc;
}

inline sqlite3_vfs& vfs() {
  static sqlite3_vfs v = [] {
    real_vfs() = sqlite3_vfs_find(nullptr);
    sqlite3_vfs copy = *real_vfs();  // the rest goes to the system's functions, with its own data
    copy.szOsFile = static_cast<int>(sizeof(File)) + real_vfs()->szOsFile;
    copy.zName = "brivane-bench-sync-log";
    copy.pNext = nullptr;
    copy.xOpen = x_open;
    copy.xDelete = x_delete;
    return copy;
  }();
  return v;
}

}  // namespace detail

// Makes the logging VFS the default for connections opened from now on.
inline void install_as_default() {
  sqlite3_initialize();
  (void)sqlite3_vfs_register(&detail::vfs(), 1);
}
// Makes the system's VFS the default again; connections opened meanwhile keep logging.
inline void restore_default() {
  if (detail::real_vfs() != nullptr) (void)sqlite3_vfs_register(detail::real_vfs(), 1);
}

// A mark to read the log from.
inline std::size_t mark() { return std::min(detail::log().count.load(), detail::kCapacity); }
// The syncs logged since `from` (a mark), in the order they ended.
inline std::span<const Sync> since(std::size_t from) {
  const std::size_t to = mark();
  return {detail::log().syncs.get() + from, from < to ? to - from : 0};
}

}  // namespace bench_sync

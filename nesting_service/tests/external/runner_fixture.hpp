// A temporary directory with a private copy of the stand-in TreePacker executable, a manifest that
// trusts that copy, and a check that no child process outlives a test and that the work directory
// holds nothing but run directories.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nesting_core/model.hpp"
#include "nesting_service/storage/runtime_configuration.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/child_processes.hpp"

namespace runner_test {

namespace fs = std::filesystem;
namespace st = nesting_service::storage;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The manifest text of this product and target whose rectangle runtime has `sha256`.
inline std::string manifest_text(const std::string& sha256) {
  return R"({"schema_version":1,"product":"nesting_packing","target":"linux-x64","runtimes":{)"
         R"("rectangle":{"filename":"treepacker_rectangle","upstream_commit":"c0ffee","sha256":")" +
         sha256 + R"("}}})";
}

class RunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("brivane-runner-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    exe_ = dir_ / "treepacker_rectangle";
    fs::copy_file(BRIVANE_FAKE_TREEPACKER, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    manifest_ = st::parse_runtime_manifest_text(manifest_text(platform::sha256_hex(read_file(exe_))));
    ASSERT_TRUE(manifest_.has_value()) << manifest_.error();
    work_ = dir_ / "work";
  }

  void TearDown() override {
    auto left = platform::testing::leftover_children();
    EXPECT_TRUE(left.empty()) << left.size() << " solver process(es) outlived the test";
    // Run directories stay; nothing else may appear beside them.
    if (fs::exists(work_)) {
      for (const auto& entry : fs::directory_iterator(work_)) {
        EXPECT_TRUE(entry.is_directory() && entry.path().filename().string().starts_with("rectangle-"))
            << entry.path() << " was left in " << work_;
      }
    }
    fs::remove_all(dir_);
  }

  // The run directories in the work directory, by name.
  [[nodiscard]] std::vector<fs::path> run_directories() const {
    std::vector<fs::path> out;
    if (!fs::exists(work_)) return out;
    for (const auto& entry : fs::directory_iterator(work_)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file names in one run directory, sorted.
  [[nodiscard]] static std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  fs::path exe_;
  fs::path work_;
  std::expected<st::RuntimeManifest, std::string> manifest_;
};

// One stock type S (1000 x 600, margins 10 all round) and part types of the given sizes.
inline nesting_core::NestingProjectWire simple_project(std::uint64_t kerf = 2) {
  nesting_core::NestingProjectWire p;
  p.id = "runner-order";
  p.kerf = kerf;
  nesting_core::StockSheetType s;
  s.id = "S";
  s.width = 1000;
  s.height = 600;
  s.cost_micros = 5000000;
  s.margins = {10, 10, 10, 10};
  p.stock.push_back(s);
  nesting_core::PartType a;
  a.id = "P";
  a.label = "Panel";
  a.width = 300;
  a.height = 200;
  a.quantity = 3;
  a.rotation_allowed = true;
  p.parts.push_back(a);
  return p;
}

// A stock type and a part type with the fields the runner tests vary.
inline nesting_core::StockSheetType stock_type(const char* id, std::optional<std::string> material, std::uint64_t w,
                                               std::uint64_t h, std::optional<std::uint32_t> available,
                                               std::uint64_t cost) {
  nesting_core::StockSheetType s;
  s.id = id;
  s.material_id = std::move(material);
  s.width = w;
  s.height = h;
  s.available_quantity = available;
  s.cost_micros = cost;
  return s;
}
inline nesting_core::PartType part_type(std::string id, std::optional<std::string> material, std::uint64_t w,
                                        std::uint64_t h, std::uint32_t quantity, bool rotation) {
  nesting_core::PartType t;
  t.id = id;
  t.label = std::move(id);
  t.material_id = std::move(material);
  t.width = w;
  t.height = h;
  t.quantity = quantity;
  t.rotation_allowed = rotation;
  return t;
}

// A job clock that holds the job's worker at its `at`th reading until `release`: a decode that
// reads its deadline on the job's clock once per part is then under way, and stays where it is
// while the test acts. The clock otherwise reads the steady clock. Its waits only end a hang.
struct HeldClock {
  std::uint64_t at = 0;
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t readings = 0;
  bool reached = false;
  bool released = false;

  explicit HeldClock(std::uint64_t reading) : at(reading) {}
  // The clock to give the service; it shares the state, which may outlive the test's locals.
  static std::function<std::chrono::steady_clock::time_point()> of(const std::shared_ptr<HeldClock>& held) {
    return [held] {
      std::unique_lock lock(held->m);
      if (++held->readings == held->at) {
        held->reached = true;
        held->cv.notify_all();
        held->cv.wait_for(lock, std::chrono::minutes(3), [&] { return held->released; });
      }
      return std::chrono::steady_clock::now();
    };
  }
  // Waits until the worker is held at the reading; false when it never got there.
  bool wait_reached() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::minutes(3), [&] { return reached; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  }
};

}  // namespace runner_test

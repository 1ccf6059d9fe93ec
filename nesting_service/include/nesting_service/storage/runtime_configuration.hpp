// File: nesting_service/storage/runtime_configuration.hpp
// The external TreePacker executables: the embedded manifest, where each executable is looked
// for, its SHA-256 check, and the runtime report of the self-check.
//
// Runners launch through open_verified_treepacker(), which verifies and starts the same opened
// file, so a file swapped after its check never runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json_record.hpp"
#include "platform/json_value.hpp"
#include "platform/verified_exec.hpp"

namespace nesting_service::storage {

// nesting_service::storage::TreePackerKind
enum class TreePackerKind { rectangle, irregular, box };

// "rectangle", "irregular", "box".
[[nodiscard]] std::string_view treepacker_kind_text(TreePackerKind kind);
// BRIVANE_TREEPACKER_RECTANGLE, ..._IRREGULAR, ..._BOX.
[[nodiscard]] std::string_view treepacker_kind_env(TreePackerKind kind);

// Directory that holds every executable, by its manifest file name.
inline constexpr std::string_view kRuntimeDirEnv = "NESTING_RUNTIME_DIR";
// The target this build runs on, in the manifest and in messages.
inline constexpr std::string_view kRuntimeTarget = "linux-x64";

// nesting_service::storage::RuntimeRecord: one executable of the manifest.
struct RuntimeRecord {
  std::string filename;
  std::string upstream_commit;
  std::string sha256;
};
constexpr auto json_record(std::type_identity<RuntimeRecord>) {
  using platform::field;
  using R = RuntimeRecord;
  return platform::record<R>("RuntimeRecord", field("filename", &R::filename),
                             field("upstream_commit", &R::upstream_commit), field("sha256", &R::sha256));
}

// nesting_service::storage::RuntimeManifest
struct RuntimeManifest {
  std::uint32_t schema_version = 0;
  std::string product;
  std::string target;
  std::map<std::string, RuntimeRecord> runtimes;  // by kind text

  [[nodiscard]] const RuntimeRecord* find(std::string_view kind_text) const;
};
constexpr auto json_record(std::type_identity<RuntimeManifest>) {
  using platform::field;
  using M = RuntimeManifest;
  return platform::record<M>("RuntimeManifest", field("schema_version", &M::schema_version),
                             field("product", &M::product), field("target", &M::target),
                             field("runtimes", &M::runtimes));
}

// nesting_service::storage::RuntimeVerification: what a successful check returns.
struct RuntimeVerification {
  std::string target;
  std::string upstream_commit;
  std::string executable_sha256;

  friend bool operator==(const RuntimeVerification&, const RuntimeVerification&) = default;
};

// nesting_service::storage::TreePackerRuntime: a verified executable as a service receives it.
struct TreePackerRuntime {
  std::filesystem::path executable;  // canonical
  std::filesystem::path work_dir;
  RuntimeVerification verification;
};

// nesting_service::storage::VerifiedTreePacker: an opened, verified executable, ready to launch.
struct VerifiedTreePacker {
  platform::VerifiedExecutable executable;
  RuntimeVerification verification;
};

// Where resolution looks besides the environment variables.
struct RuntimeSearchPlaces {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> running_executable;  // path of the running program
  std::optional<std::filesystem::path> source_root;         // the source tree it was built from
};

// The embedded manifest text.
[[nodiscard]] std::string_view embedded_runtime_manifest_text();

// Parses and checks a manifest text (schema 1, product "nesting_packing", target "linux-x64").
[[nodiscard]] std::expected<RuntimeManifest, std::string> parse_runtime_manifest_text(std::string_view text);

// The embedded manifest, parsed once per process; every call sees the same outcome.
[[nodiscard]] const std::expected<RuntimeManifest, std::string>& parse_runtime_manifest();

// The search places of this process: the given resource directory, /proc/self/exe and the
// source tree recorded at build time.
[[nodiscard]] RuntimeSearchPlaces process_search_places(std::optional<std::filesystem::path> resource_dir);

// The candidate paths for `kind`, in search order (environment read now).
[[nodiscard]] std::vector<std::filesystem::path> treepacker_candidates(const RuntimeRecord& record,
                                                                       TreePackerKind kind,
                                                                       const RuntimeSearchPlaces& places);

// Opens the file once, hashes that descriptor and compares with the manifest; links refused.
[[nodiscard]] std::expected<VerifiedTreePacker, std::string> open_verified_treepacker(
    const RuntimeManifest& manifest, TreePackerKind kind, const std::filesystem::path& path);

[[nodiscard]] std::expected<RuntimeVerification, std::string> verify_treepacker_runtime(
    const RuntimeManifest& manifest, TreePackerKind kind, const std::filesystem::path& path);

// Verification against the process's manifest (its error text when the manifest failed).
[[nodiscard]] std::expected<RuntimeVerification, std::string> check_treepacker_runtime(
    TreePackerKind kind, const std::filesystem::path& path);

// Opens and verifies against the process's manifest, for a runner that launches right away.
[[nodiscard]] std::expected<VerifiedTreePacker, std::string> open_checked_treepacker(
    TreePackerKind kind, const std::filesystem::path& path);

// Why no runtime was resolved: the kind a caller branches on (an executable the environment
// named and that failed verification must be heard of, unlike one simply not installed) and the
// text a person reads.
struct RuntimeResolveError {
  enum class Kind : std::uint8_t { unavailable = 0, named_refused = 1 };
  Kind kind = Kind::unavailable;
  std::string text;
};

// The canonical path of the first candidate that verifies, or the error. A candidate named by an
// environment variable that exists but fails verification ends the search with `named_refused`
// and "<VARIABLE> names <path>, which is refused: <reason>" (no other copy is taken in its place).
[[nodiscard]] std::expected<std::filesystem::path, RuntimeResolveError> resolve_treepacker_runtime_in(
    const RuntimeManifest& manifest, TreePackerKind kind, const RuntimeSearchPlaces& places);

[[nodiscard]] std::expected<std::filesystem::path, RuntimeResolveError> resolve_treepacker_runtime(
    TreePackerKind kind, std::optional<std::filesystem::path> resource_dir);

// {"configured", "manifest", "target"} for the self-check line (a value tree, so its keys are
// written in ascending order); looks at no executable.
[[nodiscard]] platform::JsonValue treepacker_runtime_report();
// The same report for another manifest text.
[[nodiscard]] platform::JsonValue treepacker_runtime_report_for(std::string_view manifest_text);

}  // namespace nesting_service::storage

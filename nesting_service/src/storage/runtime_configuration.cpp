// Locating and verifying the external TreePacker executables against the embedded manifest.
#include "nesting_service/storage/runtime_configuration.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/json.hpp"

namespace nesting_service::storage {

namespace fs = std::filesystem;

namespace {

// The digests are those of the executables that this build ships; a build that ships none
// keeps digests that no file has, so nothing verifies.
#ifndef BRIVANE_TREEPACKER_RECTANGLE_SHA256
#define BRIVANE_TREEPACKER_RECTANGLE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef BRIVANE_TREEPACKER_IRREGULAR_SHA256
#define BRIVANE_TREEPACKER_IRREGULAR_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef BRIVANE_TREEPACKER_BOX_SHA256
#define BRIVANE_TREEPACKER_BOX_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

// Locates the external TreePacker executable for a kind and accepts it only if its SHA-256 equals
// the one in a manifest compiled into the program. The manifest text is parsed and checked once,
// and the outcome is shared by the functions that take no manifest. To resolve a path,
// process_search_places gathers locations, treepacker_candidates turns them into an ordered list,
// and the first candidate that verifies is returned. Opening goes through
// open_verified_treepacker, which keeps the opened executable together with the facts it was
// checked against. The report functions describe the manifest as JSON without looking for
// executables.
constexpr const char kManifest[] =
    "{\n"
    "  \"schema_version\": 1,\n"
    "  \"product\": \"nesting_packing\",\n"
    "  \"target\": \"linux-x64\",\n"
    "  \"runtimes\": {\n"
    "    \"rectangle\": {\n"
    "      \"filename\": \"treepacker_rectangle\",\n"
    "      \"upstream_commit\": \"3f6a1c0e9b2d47a85e1f0c6d2b9a7e4f1c8d3b50\",\n"
    "      \"sha256\": \"" BRIVANE_TREEPACKER_RECTANGLE_SHA256 "\"\n"
    "    },\n"
    "    \"irregular\": {\n"
    "      \"filename\": \"treepacker_irregular\",\n"
    "      \"upstream_commit\": \"3f6a1c0e9b2d47a85e1f0c6d2b9a7e4f1c8d3b50\",\n"
    "      \"sha256\": \"" BRIVANE_TREEPACKER_IRREGULAR_SHA256 "\"\n"
    "    },\n"
    "    \"box\": {\n"
    "      \"filename\": \"treepacker_box\",\n"
    "      \"upstream_commit\": \"8e2b5d7a1c4f9063b7e2a5d8c1f4b7e0a3d6c9f2\",\n"
    "      \"sha256\": \"" BRIVANE_TREEPACKER_BOX_SHA256 "\"\n"
    "    }\n"
    "  }\n"
    "}\n";

constexpr std::string_view kMismatchedManifest =
    "Embedded TreePacker manifest does not match this product and target.";

// A variable set to an empty value counts as unset. The name is copied because getenv needs a
// terminating zero, which a string_view does not promise; the value is copied so that later
// changes to the environment do not affect it.
std::optional<std::string> non_empty_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The repository root, from this file's own absolute path (nesting_service/src/storage/...).
std::optional<fs::path> build_source_root() {
  fs::path here(__FILE__);
  // The compiler may have been given a relative path, which would depend on the working directory
  // at run time, so that case yields no root.
  if (!here.is_absolute()) return std::nullopt;
  // The first step drops the file name, the other three drop storage, src and nesting_service:
  // /work/nesting_service/src/storage/x.cpp gives /work.
  return here.parent_path().parent_path().parent_path().parent_path();
}

}  // namespace

// These texts are the keys under "runtimes" in the manifest and must stay equal to them, or the
// record lookup fails.
std::string_view treepacker_kind_text(TreePackerKind kind) {
  switch (kind) {
    case TreePackerKind::rectangle: return "rectangle";
    case TreePackerKind::irregular: return "irregular";
    case TreePackerKind::box: return "box";
  }
  return {};
}

// The variable named here holds the path of the executable itself, whereas kRuntimeDirEnv holds a
// directory to which the file name is added.
std::string_view treepacker_kind_env(TreePackerKind kind) {
  switch (kind) {
    case TreePackerKind::rectangle: return "BRIVANE_TREEPACKER_RECTANGLE";
    case TreePackerKind::irregular: return "BRIVANE_TREEPACKER_IRREGULAR";
    case TreePackerKind::box: return "BRIVANE_TREEPACKER_BOX";
  }
  return {};
}

// The pointer leads into this manifest's own map, so it must not be used after the manifest is
// destroyed or the entry removed. An undeclared kind gives nullptr.
const RuntimeRecord* RuntimeManifest::find(std::string_view kind_text) const {
  auto it = runtimes.find(std::string(kind_text));
  return it == runtimes.end() ? nullptr : &it->second;
}

// The array ends in a zero that is not part of the JSON, so one is taken off its size.
std::string_view embedded_runtime_manifest_text() { return {kManifest, sizeof kManifest - 1}; }

std::expected<RuntimeManifest, std::string> parse_runtime_manifest_text(std::string_view text) {
  auto m = platform::read_json<RuntimeManifest>(text);
  if (!m) return std::unexpected("Invalid embedded TreePacker manifest: " + m.error().message());
  // All three must match: a manifest that decodes well but has schema version 2, or names another
  // target, is still rejected.
  if (m->schema_version != 1 || m->product != "nesting_packing" || m->target != kRuntimeTarget) {
    return std::unexpected(std::string(kMismatchedManifest));
  }
  return std::move(*m);
}

// A failure is kept as well as a success, so the text is not parsed again. The reference stays
// valid until the program's static objects are destroyed.
const std::expected<RuntimeManifest, std::string>& parse_runtime_manifest() {
  // A function-local static is initialised once, even under concurrent first use.
  static const std::expected<RuntimeManifest, std::string> outcome =
      parse_runtime_manifest_text(embedded_runtime_manifest_text());
  return outcome;
}

RuntimeSearchPlaces process_search_places(std::optional<fs::path> resource_dir) {
  RuntimeSearchPlaces places;
  places.resource_dir = std::move(resource_dir);
  std::error_code ec;
  // On Linux this link points at the running program. If it cannot be read, the place stays empty
  // and the candidates that depend on it are left out.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) places.running_executable = self;
  places.source_root = build_source_root();
  return places;
}

// Lists paths in order of preference without checking that they exist. The entries from the
// environment must stay first, the kind's own variable before the directory:
// resolve_treepacker_runtime_in matches them by position to the variable names.
std::vector<fs::path> treepacker_candidates(const RuntimeRecord& record, TreePackerKind kind,
                                            const RuntimeSearchPlaces& places) {
  std::vector<fs::path> out;
  if (auto v = non_empty_env(treepacker_kind_env(kind))) out.emplace_back(*v);
  if (auto v = non_empty_env(kRuntimeDirEnv)) out.push_back(fs::path(*v) / record.filename);
  if (places.resource_dir) out.push_back(*places.resource_dir / "treepacker" / record.filename);
  if (places.running_executable && places.running_executable->has_parent_path()) {
    // For /opt/app/bin/server the folder is /opt/app/bin, which gives /opt/app/bin/treepacker/F,
    // /opt/app/bin/F and /opt/app/treepacker/F, where F is the record's file name.
    fs::path folder = places.running_executable->parent_path();
    out.push_back(folder / "treepacker" / record.filename);
    out.push_back(folder / record.filename);
    // The parent of "/" is "/" itself, so without this comparison a program in the root directory
    // would list the same candidate twice.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      out.push_back(folder.parent_path() / "treepacker" / record.filename);
    }
  }
  // Last choice: the binaries kept in the source tree the program was built from.
  if (places.source_root) {
    out.push_back(*places.source_root / "third_party" / "treepacker" / "bin" / std::string(kRuntimeTarget) /
                  record.filename);
  }
  return out;
}

std::expected<VerifiedTreePacker, std::string> open_verified_treepacker(const RuntimeManifest& manifest,
                                                                         TreePackerKind kind,
                                                                         const fs::path& path) {
  std::string kind_text(treepacker_kind_text(kind));
  // Looked up before the path is touched, so an undeclared kind is refused without opening a file.
  const RuntimeRecord* record = manifest.find(kind_text);
  if (record == nullptr) {
    return std::unexpected("The " + kind_text + " runtime is not declared in the trusted manifest.");
  }
  auto exe = platform::VerifiedExecutable::open(path);
  if (!exe) {
    const auto& e = exe.error();
    // Failures that carry a system error code are put into words with strerror. A digest mismatch
    // reported by the opener itself leaves the switch and uses its general message.
    switch (e.kind) {
      case platform::VerifiedExecErrc::Open:
        return std::unexpected("Runtime " + path.string() + " cannot be opened: " + std::strerror(e.code));
      case platform::VerifiedExecErrc::NotRegularFile:
        return std::unexpected(std::string("TreePacker runtime must be a regular file."));
      case platform::VerifiedExecErrc::Read:
      case platform::VerifiedExecErrc::Spawn:
        return std::unexpected(std::string(std::strerror(e.code)));
      case platform::VerifiedExecErrc::DigestMismatch:
        break;
    }
    return std::unexpected(e.message());
  }
  // The opener was given no expected digest, so this comparison is what ties the file to the
  // manifest record of its kind.
  if (exe->sha256() != record->sha256) {
    return std::unexpected("TreePacker " + kind_text + " executable does not match the trusted " + manifest.target +
                           " SHA-256.");
  }
  // The digest must be copied out before the next line moves the executable away.
  RuntimeVerification v{manifest.target, record->upstream_commit, exe->sha256()};
  return VerifiedTreePacker{std::move(*exe), std::move(v)};
}

// Runs the full check but hands back only the facts; the opened executable is dropped on return.
// Use open_verified_treepacker when the file is to be run afterwards.
std::expected<RuntimeVerification, std::string> verify_treepacker_runtime(const RuntimeManifest& manifest,
                                                                          TreePackerKind kind,
                                                                          const fs::path& path) {
  auto opened = open_verified_treepacker(manifest, kind, path);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->verification);
}

std::expected<RuntimeVerification, std::string> check_treepacker_runtime(TreePackerKind kind,
                                                                         const fs::path& path) {
  const auto& manifest = parse_runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return verify_treepacker_runtime(*manifest, kind, path);
}

std::expected<VerifiedTreePacker, std::string> open_checked_treepacker(TreePackerKind kind, const fs::path& path) {
  const auto& manifest = parse_runtime_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return open_verified_treepacker(*manifest, kind, path);
}

// Returns the canonical path of the first candidate that verifies. Only the path is returned, and
// open_checked_treepacker computes the digest again when it opens it. named_refused means that a
// file named through the environment failed the check; unavailable covers the other failures.
std::expected<fs::path, RuntimeResolveError> resolve_treepacker_runtime_in(const RuntimeManifest& manifest,
                                                                           TreePackerKind kind,
                                                                           const RuntimeSearchPlaces& places) {
  using Kind = RuntimeResolveError::Kind;
  auto unavailable = [](std::string text) { return std::unexpected(RuntimeResolveError{Kind::unavailable, std::move(text)}); };
  std::string kind_text(treepacker_kind_text(kind));
  const RuntimeRecord* record = manifest.find(kind_text);
  if (record == nullptr) return unavailable("Missing trusted " + kind_text + " runtime record.");
  // The candidates the user named through the environment come first; which variable named each.
  std::vector<std::string_view> named_by;
  // These two lines must follow the order in which treepacker_candidates adds the same entries.
  // With only the directory variable set, named_by has one element, so candidate 0 is the user's
  // and candidate 1 is not.
  if (non_empty_env(treepacker_kind_env(kind))) named_by.push_back(treepacker_kind_env(kind));
  if (non_empty_env(kRuntimeDirEnv)) named_by.push_back(kRuntimeDirEnv);
  std::string remembered;
  const auto candidates = treepacker_candidates(*record, kind, places);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const fs::path& candidate = candidates[i];
    std::error_code ec;
    (void)fs::status(candidate, ec);
    // A missing file counts as an error here and is passed over, so the refusal below concerns
    // only files that were found.
    if (ec) continue;
    // Links are resolved first, so the path that is verified and returned is that of the real
    // file.
    fs::path canonical = fs::canonical(candidate, ec);
    // One candidate that cannot be made canonical must not hide the later ones.
    if (ec) continue;
    auto verified = verify_treepacker_runtime(manifest, kind, canonical);
    if (verified) return canonical;
    // An executable the user named that fails verification is reported as such: running another
    // copy in its place would go unnoticed.
    if (i < named_by.size()) {
      return std::unexpected(RuntimeResolveError{Kind::named_refused, std::string(named_by[i]) + " names " +
                                                                          candidate.string() + ", which is refused: " +
                                                                          verified.error()});
    }
    // Reasons from places the user did not name are collected, and the search goes on. They matter
    // only if no later candidate verifies.
    if (!remembered.empty()) remembered += ' ';
    remembered += verified.error();
  }
  // Files that were found but rejected are reported with their reasons; "not installed" is kept
  // for when no candidate got as far as verification.
  if (!remembered.empty()) return unavailable(std::move(remembered));
  return unavailable("TreePacker " + kind_text + " is not installed for " + std::string(kRuntimeTarget) + ".");
}

std::expected<fs::path, RuntimeResolveError> resolve_treepacker_runtime(TreePackerKind kind,
                                                                        std::optional<fs::path> resource_dir) {
  const auto& manifest = parse_runtime_manifest();
  // An unusable manifest is reported as unavailable, before any place is searched.
  if (!manifest) return std::unexpected(RuntimeResolveError{RuntimeResolveError::Kind::unavailable, manifest.error()});
  return resolve_treepacker_runtime_in(*manifest, kind, process_search_places(std::move(resource_dir)));
}

// "configured" says that the manifest decodes and fits this product and target, not that an
// executable is installed. The manifest itself is shown whenever it is valid JSON, even if it does
// not fit, and is null otherwise.
platform::JsonValue treepacker_runtime_report_for(std::string_view manifest_text) {
  platform::JsonValue report = platform::JsonValue::object();
  report["configured"] = parse_runtime_manifest_text(manifest_text).has_value();
  auto parsed = platform::parse_json_value(manifest_text);
  report["manifest"] = parsed ? std::move(*parsed) : platform::JsonValue(nullptr);
  report["target"] = std::string(kRuntimeTarget);
  return report;
}

platform::JsonValue treepacker_runtime_report() {
  platform::JsonValue report = treepacker_runtime_report_for(embedded_runtime_manifest_text());
  // Replaced by the shared parse outcome, so the report agrees with what the resolving and opening
  // functions act on.
  report["configured"] = parse_runtime_manifest().has_value();
  return report;
}

}  // namespace nesting_service::storage

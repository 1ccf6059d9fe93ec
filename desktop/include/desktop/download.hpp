// File: desktop/download.hpp
// The file name under which a download of the page is saved. The page suggests names built
// from project ids and other outside text; only a plain base name reaches the file system.
//
//   desktop::safe_download_name("../../x/p1-plan.svg")   // "p1-plan.svg"
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace desktop {

// Longest name kept, in bytes (below every common file system's limit of 255).
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// The name used when nothing usable is left.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The last path component of `suggested` (after '/' and '\\'), without control characters,
// leading dots or blanks, cut to kMaxDownloadNameBytes on a character boundary with its
// extension kept; "download" when that leaves nothing.
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// `folder` / name, or the first "name (n).ext" there that does not exist yet.
[[nodiscard]] std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace desktop

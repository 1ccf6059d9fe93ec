// Safe file names for the page's downloads.
#include "desktop/download.hpp"

#include <system_error>

namespace desktop {

namespace {

// Bytes of a UTF-8 text up to `limit`, not splitting a character.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // Here text[n] is the first byte left out, so while it is a continuation byte the cut moves
  // back: "abcé" (5 bytes) with limit 4 gives 3.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // Both separators count on every platform; a suggestion that ends in one leaves nothing and gets
  // the fallback name.
  const auto cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes go before the dots are trimmed, so a dot behind one is still found as leading;
    // bytes from 0x80 up stay, which keeps UTF-8 whole.
    if (b < 0x20 || b == 0x7F) continue;
    name.push_back(c);
  }
  // No hidden files and no "." or "..".
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return std::string(kFallbackDownloadName);
  if (name.size() > kMaxDownloadNameBytes) {
    const auto dot = name.rfind('.');
    std::string extension;
    // The 16 bytes include the dot; a longer ending counts as part of the stem and may be cut.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    const std::string_view stem(name.data(), name.size() - extension.size());
    name = std::string(stem.substr(0, utf8_prefix(stem, kMaxDownloadNameBytes - extension.size()))) + extension;
  }
  return name;
}

std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::path candidate = folder / name;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  const auto dot = name.rfind('.');
  // Only the last dot splits: a taken "a.tar.gz" becomes "a.tar (1).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (int n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace desktop

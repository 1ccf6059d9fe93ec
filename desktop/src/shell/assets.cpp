// Lookup, decompression and the policy text of the embedded asset table.
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace desktop {

// Serves the embedded asset table: a binary search finds an entry by path, its Brotli data is
// unpacked into a string, and helpers derive the media type and the page's content security
// policy. The search needs the table sorted by path in plain byte order, or existing entries may
// be missed.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  const auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // The search stops at the first path not below the wanted one, which may be another asset: with
  // "/a" and "/c" stored, "/b" lands on "/c" and must be refused.
  if (it == table.assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. A stream
  // shorter than plain_size still decodes successfully, so the count is compared as well.
  std::size_t decoded = asset.plain_size;
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return std::unexpected("embedded asset " + std::string(asset.path) + " does not decompress");
  }
  return out;
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  // The length test must come first: for a shorter text the subtraction would wrap and substr
  // would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view media;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".png", "image/png"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
  };
  for (const auto& t : kTypes) {
    // The dot is part of the match, so "app.mjs" does not match ".js". Case matters too: "A.PNG"
    // falls through to the general binary type.
    if (ends_with(path, t.extension)) return t.media;
  }
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) { return ends_with(path, ".html"); }

std::string content_security_policy(const AssetTable& table) {
  std::string script = "script-src 'self'";
  for (auto hash : table.script_hashes) {
    script += ' ';
    // Hashes are added as they stand, so each table entry must already be a complete, quoted
    // policy source.
    script += hash;
  }
  return "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; " +
         script;
}

}  // namespace desktop

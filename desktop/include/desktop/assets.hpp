// File: desktop/assets.hpp
//
// The web assets the executable carries: a table from absolute path ("/index.html",
// "/assets/index-3f2a.js") to the file's Brotli-compressed bytes, made at build time by
// `brivane_embed_assets`, together with the SHA-256 sources of its script files for the content
// security policy. Lookup is by exact path; bytes are decompressed when served.
//
//   const desktop::AssetTable& table = desktop::embedded_asset_table();
//   if (const auto* asset = desktop::find_asset(table, "/index.html")) {
//     auto body = desktop::decode_asset(*asset);          // the plain file
//     std::string csp = desktop::content_security_policy(table);
//   }
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// desktop::EmbeddedAsset: one file of the table.
struct EmbeddedAsset {
  std::string_view path;                 // absolute, as requested: "/index.html"
  std::span<const unsigned char> brotli;  // the compressed file
  std::size_t plain_size = 0;            // its size once decompressed
};

// desktop::AssetTable: the files, sorted by path in byte order, and the script hashes.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<Base64 digest>'" of every script file in the table, in path order.
  std::span<const std::string_view> script_hashes;
};

// The table linked into this program (each program that serves pages links one generated table).
[[nodiscard]] const AssetTable& embedded_asset_table();

// The asset at exactly `path`, or null.
[[nodiscard]] const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The decompressed bytes of `asset`, or why they cannot be had.
[[nodiscard]] std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// The media type of a path by its extension ("text/html; charset=utf-8", "text/javascript", ...);
// "application/octet-stream" for an unknown one.
[[nodiscard]] std::string_view asset_content_type(std::string_view path);

// True for the pages that are answered with the content security policy.
[[nodiscard]] bool is_html_path(std::string_view path);

// The window's content security policy: everything from the page's own origin, inline style
// attributes allowed, images also as data: URLs, scripts from the own origin and by the hashes.
[[nodiscard]] std::string content_security_policy(const AssetTable& table);

}  // namespace desktop

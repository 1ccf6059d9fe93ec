// brivane_embed_assets: turns a folder of web files into the asset table of a program.
//
//   brivane_embed_assets <out.cpp> <out.bin> <symbol> <folder> [<fallback folder>...]
//
// The first folder holding "index.html" is taken. Every regular file under it becomes one
// entry keyed by its path from the folder ("/assets/index-1a2b.js"); the Brotli-compressed
// files are concatenated into <out.bin>, which <out.cpp> includes with `.incbin`, and each script
// file's SHA-256 becomes a policy source. Outputs are rewritten only when their content changes,
// so a build that changed nothing compiles nothing.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::size_t offset = 0;
  std::size_t compressed = 0;
  std::size_t plain = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
    const std::string e(ext);
    if (key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

std::string compress(const std::string& plain, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string digest_source(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string hex_digest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A C++ string literal of `text` (keys are plain paths; quotes and backslashes escaped anyway).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: brivane_embed_assets <out.cpp> <out.bin> <symbol> <folder>...\n";
    return 2;
  }
  const fs::path out_cpp = argv[1];
  const fs::path out_bin = argv[2];
  const std::string symbol = argv[3];
  fs::path root;
  for (int i = 4; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(argv[i]) / "index.html", ec)) {
      root = argv[i];
      break;
    }
  }
  if (root.empty()) {
    std::cerr << "brivane_embed_assets: no folder with index.html\n";
    return 1;
  }

  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> hashes;
  for (const auto& [key, path] : files) {
    const std::string plain = read_file(path);
    // Pictures are compressed already: a fast level keeps the build quick at no cost in size.
    const std::string packed = compress(plain, is_text(key) ? 11 : 2);
    if (packed.empty() && !plain.empty()) {
      std::cerr << "brivane_embed_assets: cannot compress " << path << "\n";
      return 1;
    }
    entries.push_back({key, blob.size(), packed.size(), plain.size()});
    blob += packed;
    while (blob.size() % 16 != 0) blob += '\0';
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) hashes.push_back(digest_source(plain));
  }
  if (blob.empty()) blob.assign(16, '\0');

  std::ostringstream cpp;
  cpp << "// Generated by brivane_embed_assets from " << root.generic_string() << "; do not edit.\n"
      << "// Content digest " << hex_digest(blob) << ".\n"
      << "#include \"desktop/assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global " << symbol << "\\n" << symbol
      << ":\\n.incbin \\\"" << fs::absolute(out_bin).generic_string() << "\\\"\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
      << "namespace {\n\nconst desktop::EmbeddedAsset kAssets[] = {\n";
  for (const auto& e : entries) {
    cpp << "    {" << literal(e.key) << ", {" << symbol << " + " << e.offset << ", " << e.compressed << "}, "
        << e.plain << "},\n";
  }
  cpp << "};\n\nconst std::string_view kScriptHashes[] = {\n";
  for (const auto& h : hashes) cpp << "    " << literal(h) << ",\n";
  if (hashes.empty()) cpp << "    \"'self'\",\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "const desktop::AssetTable& desktop::embedded_asset_table() {\n"
      << "  static const AssetTable table{std::span<const EmbeddedAsset>(kAssets), "
      << "std::span<const std::string_view>(kScriptHashes, " << hashes.size() << ")};\n"
      << "  return table;\n}\n";

  if (!write_if_changed(out_bin, blob) || !write_if_changed(out_cpp, cpp.str())) {
    std::cerr << "brivane_embed_assets: cannot write the outputs\n";
    return 1;
  }
  return 0;
}

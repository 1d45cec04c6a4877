// Build-time tool: turns the web interface's dist folder into a C++ file holding the
// embedded asset table.
//   embed_assets DIST_DIR OUTPUT.cpp FUNCTION_NAME
// Every file becomes a Brotli stream under "/" + its relative path; every script gets its
// SHA-256 in CSP source form; every HTML page gets the hashes of its inline scripts.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool compress(const Bytes& in, Bytes& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                             &size, out.data()))
    return false;
  out.resize(size);
  return true;
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> found;
  std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = folded.substr(at, tag_end - at);
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src) found.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return found;
}

std::string c_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets DIST_DIR OUTPUT.cpp FUNCTION_NAME\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path dist = argv[1];
  fs::path output = argv[2];
  std::string function = argv[3];

  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::cerr << "embed_assets: not a folder: " << dist << "\n";
    return 1;
  }
  std::map<std::string, fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files["/" + fs::relative(it->path(), dist).generic_string()] = it->path();
  }
  if (ec) {
    std::cerr << "embed_assets: " << ec.message() << "\n";
    return 1;
  }

  std::ostringstream arrays, entries, scripts, pages;
  int index = 0;
  for (const auto& [key, path] : files) {
    Bytes raw, packed;
    if (!read_file(path, raw) || !compress(raw, packed)) {
      std::cerr << "embed_assets: cannot read or compress " << path << "\n";
      return 1;
    }
    arrays << "alignas(16) constexpr std::uint8_t kAsset" << index << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) arrays << (i % 24 ? "" : "\n") << int(packed[i]) << ",";
    arrays << "\n};\n";
    entries << "      {" << c_literal(key) << ", kAsset" << index << "},\n";
    std::string text(raw.begin(), raw.end());
    if (key.ends_with(".js") || key.ends_with(".mjs")) scripts << "      " << c_literal(csp_hash(text)) << ",\n";
    if (key.ends_with(".html")) {
      pages << "      {" << c_literal(key) << ", {";
      for (const auto& body : inline_scripts(text)) pages << c_literal(csp_hash(body)) << ", ";
      pages << "}},\n";
    }
    ++index;
  }

  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "// Generated at build time by embed_assets from " << fs::absolute(dist).generic_string()
        << "; do not edit.\n"
        << "#include \"webui/asset_table.h\"\n\n#include <cstdint>\n\nnamespace {\n"
        << arrays.str() << "}  // namespace\n\nnamespace vesk::webui {\n\n"
        << "EmbeddedAssetTable " << function << "() {\n  return EmbeddedAssetTable(\n    {\n"
        << entries.str() << "    },\n    {\n"
        << scripts.str() << "    },\n    {\n"
        << pages.str() << "    });\n}\n\n"
        << "}  // namespace vesk::webui\n";
    if (!out) {
      std::cerr << "embed_assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "embed_assets: " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

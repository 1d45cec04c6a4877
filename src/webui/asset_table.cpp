#include "webui/asset_table.h"

#include <brotli/decode.h>

namespace vesk::webui {

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  std::vector<std::uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  const std::uint8_t* next_in = found->second.data();
  std::size_t avail_in = found->second.size();
  std::uint8_t chunk[16384];
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::string policy_for(const EmbeddedAssetTable& table, std::string_view path, std::string_view policy) {
  std::string out(policy);
  if (!path.ends_with(".html")) return out;
  std::string sources = "script-src 'self'";
  for (const auto& hash : table.script_hashes()) sources += " " + hash;
  if (auto page = table.inline_scripts().find(path); page != table.inline_scripts().end())
    for (const auto& hash : page->second) sources += " " + hash;
  return out + "; " + sources;
}

}  // namespace vesk::webui

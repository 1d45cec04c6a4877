// The web interface embedded in the executable: path to Brotli stream, the script's
// hash for the content security policy and the inline-script hashes of each page. Made
// at build time by gen/embed_assets from the interface's dist folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::webui {

class EmbeddedAssetTable {
 public:
  using Entries = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

  EmbeddedAssetTable() = default;
  EmbeddedAssetTable(Entries entries, std::vector<std::string> script_hashes,
                     std::map<std::string, std::vector<std::string>, std::less<>> inline_scripts)
      : entries_(std::move(entries)),
        script_hashes_(std::move(script_hashes)),
        inline_scripts_(std::move(inline_scripts)) {}

  const Entries& entries() const { return entries_; }
  // "'sha256-...'" of every embedded script.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  const std::map<std::string, std::vector<std::string>, std::less<>>& inline_scripts() const { return inline_scripts_; }

  // The decoded bytes of the asset whose key equals `path` exactly; decoded afresh on
  // every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

 private:
  Entries entries_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> inline_scripts_;
};

// "text/html", "text/javascript", "text/css", "font/woff2" by extension; anything else
// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// The policy a served asset carries: `policy` plus, for an HTML page, a script source
// list of our origin, the embedded scripts' hashes and the page's inline-script hashes.
std::string policy_for(const EmbeddedAssetTable& table, std::string_view path, std::string_view policy);

}  // namespace vesk::webui

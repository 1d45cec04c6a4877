#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk {
namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// ICU takes 32-bit lengths; longer texts are cased in pieces of at most this size.
constexpr std::size_t kCaseChunk = std::size_t{1} << 30;

}  // namespace

std::string valid_utf8(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::string out;
  out.reserve(text.size());
  std::int64_t i = 0;
  while (i < length) {
    std::int64_t start = i;
    UChar32 c;
    // Each maximal ill-formed subpart counts as one error, as the Unicode standard
    // recommends for U+FFFD substitution.
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t begin = -1;
  std::int64_t end = 0;
  std::int64_t i = 0;
  while (i < length) {
    std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed bytes are not white space: they stay, untouched.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    if (begin < 0) begin = start;
    end = i;
  }
  if (begin < 0) return {};
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string to_lower_unicode(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string_view rest = valid;
  std::string out;
  out.reserve(valid.size());
  while (!rest.empty()) {
    std::size_t n = rest.size();
    if (n > kCaseChunk) {
      n = kCaseChunk;
      while (n > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(rest[n]))) --n;
    }
    std::string piece;
    icu::StringByteSink<std::string> sink(&piece);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale (""), so that no language's special rules apply.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(rest.data(), static_cast<std::int32_t>(n)), sink, nullptr,
                              status);
    if (U_FAILURE(status))
      out.append(rest.substr(0, n));
    else
      out += piece;
    rest.remove_prefix(n);
  }
  return out;
}

}  // namespace vesk

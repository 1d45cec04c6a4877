#include "base/json_writer.h"

#include "base/json.h"

namespace vesk::json {

namespace {

// The length of the well-formed UTF-8 sequence that starts at s[i], or, negated, the
// length of the ill-formed prefix to replace there (a lead byte and the continuation
// bytes that could still have completed it).
std::ptrdiff_t utf8_sequence(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t tail = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  if (c < 0xC2 || c > 0xF4) return -1;
  // The first continuation byte is narrowed where a lead would allow overlong forms,
  // surrogates or code points beyond U+10FFFF.
  unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  for (std::size_t k = 1; k <= tail; ++k) {
    if (i + k >= s.size()) return -static_cast<std::ptrdiff_t>(k);
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return -static_cast<std::ptrdiff_t>(k);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<std::ptrdiff_t>(tail + 1);
}

}  // namespace

void Writer::uint(std::uint64_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  out_.append(p, buf + sizeof buf);
}

void Writer::integer(std::int64_t n) {
  if (n >= 0) return uint(static_cast<std::uint64_t>(n));
  out_ += '-';
  // Negated in unsigned arithmetic, which also holds the magnitude of the smallest value.
  uint(0 - static_cast<std::uint64_t>(n));
}

void Writer::number(double d) { out_ += write_compact(nlohmann::ordered_json(d)); }

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;  // start of the bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::ptrdiff_t n = utf8_sequence(s, i);
      if (n > 0) {
        i += static_cast<std::size_t>(n);
        continue;
      }
      out_.append(s.data() + run, i - run);
      out_ += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
    run = ++i;
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
}

}  // namespace vesk::json

#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(ValidUtf8, ReplacesEachIllFormedSubpart) {
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x98\x80", "K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated sequence is one error, and the byte after it is kept.
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
      // Overlong forms and UTF-16 surrogates are not UTF-8.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::valid_utf8(c.in), c.want) << c.in;
}

TEST(TrimUnicode, DropsWhiteSpaceAtBothEnds) {
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Inbox  ", "Inbox"},
      {"\t\n\r\v\fx\n", "x"},
      // NBSP, ideographic space, line separator, next line, en quad.
      {"\xC2\xA0Mail\xC2\xA0", "Mail"},
      {"\xE3\x80\x80\xE5\x8F\xB0\xE5\x8C\x97\xE3\x80\x80", "\xE5\x8F\xB0\xE5\x8C\x97"},
      {"\xE2\x80\xA8x\xC2\x85", "x"},
      {"\xE2\x80\x80x", "x"},
      // Inner white space stays.
      {" a \xC2\xA0 b ", "a \xC2\xA0 b"},
      // Zero-width space and BOM lack the White_Space property.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      // Ill-formed bytes are not white space and are kept as they are.
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::trim_unicode(c.in), c.want) << c.in;
}

TEST(ToLowerUnicode, FullMappingInTheRootLocale) {
  const Case cases[] = {
      {"", ""},
      {"Google Chrome", "google chrome"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},                  // ÄÖÜ
      {"\xC3\x9F", "\xC3\x9F"},                                                  // ß stays
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                   // İ -> i + U+0307
      {"I", "i"},                                                                // no Turkish rule
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final ς
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: medial σ
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},          // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
      {"ABC\xFF", "abc\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::to_lower_unicode(c.in), c.want) << c.in;
}

}  // namespace

// The one number parser and formatter that rigsim's options, input files,
// result files and messages share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "host/base/format.h"

namespace rigsim {
namespace {

// One input text and what it should give under three ranges, so a row shows at a glance which
// ranges accept the text and which refuse it.
struct ParseCase {
  const char* text;
  // What each range makes of it; nullopt: refused.
  std::optional<double> normal, finite, any;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The same text can pass one range and fail another: 1e-310 is refused by Normal but taken by
// Finite and Any, and inf is taken by Any alone. Out-of-range text is refused even by Any, so
// 1e400 does not turn into infinity nor 1e-400 into zero.
TEST(ParseNumber, EachRangeTakesWhatItsReadersNeed) {
  const ParseCase cases[] = {
      {"0.25", 0.25, 0.25, 0.25},
      {"+0.25", 0.25, 0.25, 0.25},
      {"-3e2", -300.0, -300.0, -300.0},
      {"-0", -0.0, -0.0, -0.0},
      {"5.", 5.0, 5.0, 5.0},
      {".5", 0.5, 0.5, 0.5},
      // A value that decayed below the normal range in a result file.
      {"1e-310", std::nullopt, 1e-310, 1e-310},
      {"inf", std::nullopt, std::nullopt, kInf},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},
      {"1e-400", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseNumber(c.text, NumberRange::Normal), c.normal) << c.text;
    EXPECT_EQ(parseNumber(c.text, NumberRange::Finite), c.finite) << c.text;
    EXPECT_EQ(parseNumber(c.text, NumberRange::Any), c.any) << c.text;
  }
  // NaN compares unequal to itself, so it cannot stand in the table above, which is checked with
  // ==.
  EXPECT_TRUE(std::isnan(*parseNumber("nan", NumberRange::Any)));
  // With no range argument nan is refused, so the default is narrower than Any.
  EXPECT_EQ(parseNumber("nan"), std::nullopt);
}

// The digit counts are significant digits, not decimals: 412.10465712345 keeps ten of them by
// default (412.1046571) and six with kBriefDigits (412.105).
TEST(FormatNumber, DigitsByUseAndTheShortestExactForm) {
  EXPECT_EQ(formatNumber(1e-10), "1e-10");
  EXPECT_EQ(formatNumber(412.10465712345), "412.1046571");
  EXPECT_EQ(formatNumber(412.10465712345, kBriefDigits), "412.105");
  EXPECT_EQ(formatNumber(0.1, kAllDigits), "0.10000000000000001");
  EXPECT_EQ(exactNumber(0.1), "0.1");
  EXPECT_EQ(exactNumber(20.0), "20");
  EXPECT_EQ(exactNumber(123456789.0), "123456789");
  EXPECT_EQ(exactNumber(1e-7), "1e-07");
  // Every double reads back as itself from its full and its exact form.
  for (const double value : {0.1 + 0.2, -1.0 / 3.0, 6.02214076e23, 5e-324}) {
    // Any is used because 5e-324 is subnormal, which Normal refuses.
    EXPECT_EQ(parseNumber(formatNumber(value, kAllDigits), NumberRange::Any),
              value);
    EXPECT_EQ(parseNumber(exactNumber(value), NumberRange::Any), value);
  }
}

// The result files' form: the fewest digits, plain or with an exponent,
// whichever is shorter, and every double reads back as itself.
TEST(ShortestNumber, FewestDigitsThatReadBackExactly) {
  // 413 stays plain because an exponent would make it longer, and trailing zeros go:
  // 1.2520987593528800e-12 loses its last two.
  const std::pair<double, const char*> texts[] = {
      {0.1, "0.1"},        {0.0, "0"},           {-0.0, "-0"},
      {413.0, "413"},      {1e-7, "1e-07"},      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},  {kInf, "inf"},        {-kInf, "-inf"},
      {1.2520987593528800e-12, "1.25209875935288e-12"}};
  // One buffer serves all the conversions here, so each text is checked before the next call can
  // overwrite it.
  NumberText text;
  for (const auto& [value, expected] : texts)
    EXPECT_STREQ(shortestNumber(value, text), expected);
  // The last literal is 2^53 + 1, which no double holds; it rounds to 9007199254740992, and that
  // value must come back.
  const double awkward[] = {0.1 + 0.2,
                            -1.0 / 3.0,
                            6.02214076e23,
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -2.2250738585072014e-308,
                            123456789012345680.0,
                            9007199254740993.0};
  for (const double value : awkward) {
    const auto read = parseNumber(shortestNumber(value, text), NumberRange::Any);
    // A fatal check, since the next line dereferences the result.
    ASSERT_TRUE(read) << text.data();
    // Comparing bytes demands the identical bit pattern, which is stricter than ==.
    EXPECT_EQ(std::memcmp(&*read, &value, sizeof value), 0) << text.data();
  }
  EXPECT_TRUE(std::isnan(*parseNumber(
      shortestNumber(std::numeric_limits<double>::quiet_NaN(), text),
      NumberRange::Any)));
}

}  // namespace
}  // namespace rigsim

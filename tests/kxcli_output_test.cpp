// kxcli's output values: numbers that read back exactly, dates rounded to the
// second, JSON strings, null for what has no value, and the text format's
// columns.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <random>
#include <string>

#include "kxcli_output.h"

namespace {

using kxcli::Value;

TEST(KxcliOutput, NumbersAreTheShortestTextThatReadsBackTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {100000, "100000"},
      {-250.49, "-250.49"},
      {0.1 + 0.2, "0.30000000000000004"},
      {160.20999999999998, "160.20999999999998"},
      {123456789012, "123456789012"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(kxcli::formatNumber(c.value), c.text);

  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = kxcli::formatNumber(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

// Prices, sizes and other short decimals print as plain decimals with the
// fewest digits that read back the same: the text the standard library's
// shortest fixed form gives, from a millionth up to 10^15.
TEST(KxcliOutput, ShortDecimalsPrintAsTheShortestFixedText) {
  std::mt19937_64 random(11);
  const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  for (int i = 0; i < 200000; ++i) {
    const double whole = static_cast<double>(random() % 1000000000000000ull);
    const double value = (i % 2 ? -1 : 1) * whole / powers[random() % std::size(powers)];
    if (std::fabs(value) < 1e-6) continue;
    char fixed[64];
    const char* const begin = fixed;
    const char* const end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr;
    ASSERT_EQ(kxcli::formatNumber(value), std::string(begin, end)) << whole;
  }
}

TEST(KxcliOutput, ValuesWithoutAnAnswerPrintAsNull) {
  const kxcli::Line line = {{"event", Value::text("E")},
                            {"nan", Value::number(std::nan(""))},
                            {"inf", Value::number(-INFINITY)},
                            {"text", Value::null()},
                            {"date", Value::date(std::nan(""))},
                            {"far", Value::date(1e9)}};
  EXPECT_EQ(kxcli::toJson(line), R"({"event":"E","nan":null,"inf":null,"text":null,"date":null,"far":null})");
}

TEST(KxcliOutput, DatesPrintRoundedToTheNearestSecond) {
  const double second = 1.0 / 86400;
  struct Case {
    double date;
    const char* text;
  } cases[] = {
      {0, "1899-12-30T00:00:00"},
      {40968.43767361, "2012-02-29T10:30:15"},
      {40968 + 86399.6 * second, "2012-03-01T00:00:00"},
      {-1.25, "1899-12-29T06:00:00"},
      {2958465.99999, "9999-12-31T23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(kxcli::formatDate(c.date), c.text) << c.date;
}

TEST(KxcliOutput, JsonLinesKeepOrderTypesAndEscapes) {
  const kxcli::Line line = {{"call", Value::text("X")},
                            {"hresult", Value::integer(-2147467259)},
                            {"flag", Value::boolean(true)},
                            {"text", Value::text("a\"b\\c\n\t\x01 Сбер")},
                            {"when", Value::date(0)},
                            {"result", Value::integers({3, 0, 137, 4293})}};
  EXPECT_EQ(kxcli::toJson(line),
            R"({"call":"X","hresult":-2147467259,"flag":true,"text":"a\"b\\c\n\t\u0001 Сбер",)"
            R"("when":"1899-12-30T00:00:00","result":[3,0,137,4293]})");
}

TEST(KxcliOutput, TextLinesFallIntoColumnsPerKindOfLine) {
  std::FILE* out = std::tmpfile();
  kxcli::Printer printer(kxcli::Format::kText, out);
  printer.print({{"event", Value::text("AddTick")}, {"symbol", Value::text("SBERBANK")}, {"price", Value::number(1)}});
  printer.print({{"event", Value::text("AddTick")}, {"symbol", Value::text("Сбер")}, {"price", Value::number(2.5)}});
  printer.print({{"event", Value::text("AVeryLongEventName")}, {"reason", Value::null()}});
  printer.close();
  printer.print({{"event", Value::text("Late")}});
  std::rewind(out);
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, n),
            "AddTick         symbol=SBERBANK  price=1\n"
            "AddTick         symbol=Сбер      price=2.5\n"
            "AVeryLongEventName  reason=null\n");
}

// A line wider than 100 columns continues below, under its first cell, so
// that the demo's quotes and securities fit a terminal of 100 columns.
TEST(KxcliOutput, TextLinesWrapBefore100Columns) {
  kxcli::Line wide{{"event", Value::text("Wide")}};
  for (char i = '0'; i < '8'; ++i) wide.emplace_back(std::string{'f', i}, Value::text("0123456789"));
  std::FILE* out = std::tmpfile();
  kxcli::Printer printer(kxcli::Format::kText, out);
  printer.print(wide);
  printer.print({{"event", Value::text("Wide")}, {"f0", Value::text("1")}});
  printer.close();
  std::rewind(out);
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, n),
            "Wide            f0=0123456789  f1=0123456789  f2=0123456789  f3=0123456789  f4=0123456789\n"
            "                f5=0123456789  f6=0123456789  f7=0123456789\n"
            "Wide            f0=1\n");
}

// Server texts reach a terminal with their control characters shown, not
// obeyed: no escape sequence, OSC title, bell or 8-bit CSI gets through.
TEST(KxcliOutput, TextFormatShowsControlCharactersEscaped) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"plain Сбер", "plain Сбер"},
      {"\x1b[2J\x1b[31mred", "\\x1B[2J\\x1B[31mred"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"tab\tline\nend\x7f", "tab\\x09line\\x0Aend\\x7F"},
      {"csi\xc2\x9b" "31m", "csi\\u009B31m"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(kxcli::terminalSafe(c.raw), c.shown) << c.raw;
  std::FILE* out = std::tmpfile();
  kxcli::Printer printer(kxcli::Format::kText, out);
  printer.print({{"event", Value::text("NewsMessage")}, {"text", Value::text("\x1b[2Jhi")}});
  printer.close();
  std::rewind(out);
  char buffer[128] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, n), "NewsMessage     text=\\x1B[2Jhi\n");
}

}  // namespace

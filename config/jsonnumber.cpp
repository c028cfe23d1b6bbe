// Numbers of the configuration's JSON: the value of a numeric literal and
// its shortest text.
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "config/jsonreader.hpp"
#include "config/jsontext.hpp"
#include "core/text/text.hpp"

namespace config {

std::string FormatNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is [-]d[.ddd]e(+|-)dd: split into sign, digits and exponent.
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  std::from_chars(es.data() + (es[0] == '+' ? 1 : 0), es.data() + es.size(), exp);

  std::string out = neg ? "-" : "";
  const int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out += '.';
    out.append(digits, static_cast<std::size_t>(dp));
  }
  return out;
}

namespace json {
namespace {

// The decimal exponent of the first non-zero digit of `lit`, a literal the
// reader accepted: positive past the float range, negative below it.
long long leadingExponent(std::string_view lit) {
  std::size_t mant = lit.find_first_of("eE");
  std::string_view m = lit.substr(0, mant);
  long long lead = 0;
  std::size_t point = m.find('.');
  std::size_t intEnd = point == std::string_view::npos ? m.size() : point;
  std::size_t first = m.find_first_of("123456789");
  if (first < intEnd) {
    lead = static_cast<long long>(intEnd - first) - 1;
  } else if (first != std::string_view::npos) {
    lead = -static_cast<long long>(first - intEnd);
  }
  long long e = 0;
  if (mant != std::string_view::npos) {
    std::string_view es = lit.substr(mant + 1);
    bool eneg = es[0] == '-';
    if (es[0] == '+' || es[0] == '-') es.remove_prefix(1);
    // The reader let only digits through, so an error is an exponent past
    // the cap: it counts as the cap, far beyond any double either way.
    const auto n = text::ParseUint(es, 0, 1000000, "exponent");
    e = n.err ? 1000000 : static_cast<long long>(n.value);
    if (eneg) e = -e;
  }
  return lead + e;
}

}  // namespace

std::string NumberText(std::string_view lit, result::Error& rangeErr) {
  double v = 0;
  auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an error, as a float reader
    // reports it.
    if (leadingExponent(lit) > 0) {
      if (!rangeErr) {
        rangeErr = result::Error::New(
            fmt::format("json: cannot unmarshal number {} into a 64-bit float", lit));
      }
      v = 0;
    } else {
      v = lit[0] == '-' ? -0.0 : 0.0;
    }
  }
  return FormatNumber(v);
}

}  // namespace json
}  // namespace config

// Usage output of Config: the text for people and the JSON document.
#include "config/config.hpp"
#include "core/quote/quote.hpp"

namespace config {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `s` as a JSON string: quote, backslash and control characters
// escaped, "<", ">" and "&" kept, U+2028 and U+2029 escaped, each byte that
// is not valid UTF-8 written as \ufffd.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII is handled byte by byte. `i` moves on before the switch, and the `continue` after it
    // keeps these bytes away from the UTF-8 decoder below.
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    quote::Rune r = quote::DecodeRune(s.substr(i));
    // The byte is at least 0x80 here, and no valid UTF-8 sequence of one byte starts that high, so
    // width 1 means an invalid byte. A genuine U+FFFD in the input is three bytes wide and is
    // copied.
    if (r.width == 1) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

// Pads by characters, not bytes, so accented text lines up. Text already at `width` or beyond
// comes back uncut, and that check also keeps the unsigned `width - n` from wrapping around.
std::string padRight(const std::string& s, std::size_t width) {
  std::size_t n = quote::RuneCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::set<std::string> hiddenSet(const std::vector<std::string>& hidden) {
  return std::set<std::string>(hidden.begin(), hidden.end());
}

}  // namespace

std::string Config::usageText(bool showHidden) {
  // Callers may have run Init already, as the tests do, so Init must tolerate being called again.
  Init();
  const std::set<std::string> hide = hiddenSet(hidden);
  std::string out = Name + " is " + Synopsis + "\n\n";
  optionSet->VisitAll([&](const Option& o) {
    if (!showHidden && hide.count(o.Name) != 0) return;
    std::string head = "  -" + o.Name + "=" + quote::Quote(o.DefValue);
    // A head of up to 30 characters shares its line with the usage. A 24-letter name with an empty
    // default gives exactly 3 + 24 + 1 + 2 = 30. One more letter moves the usage to the next line,
    // where it starts in the same column.
    if (quote::RuneCount(head) <= 30) {
      head = padRight(head, 30);
    } else {
      head += "\n" + std::string(30, ' ');
    }
    out += head + " " + o.Usage + "\n";
  });
  // The 6 + 25 characters before "Current value" match the 3 + 27 + 1 before each value below. The
  // rule of 44 dashes adds the 13 characters of that heading.
  out += "\n  Flag" + std::string(25, ' ') + "Current value\n" + std::string(44, '-') + "\n";
  optionSet->VisitAll([&](const Option& o) {
    if (!showHidden && hide.count(o.Name) != 0) return;
    std::string value = sensitive.count(o.Name) != 0 ? "<sensitive>" : o.Value->String();
    out += "  -" + padRight(o.Name, 27) + " " + quote::Quote(value) + "\n";
  });
  return out;
}

void Config::Usage(bool showHidden) { platform_.writeStdout(usageText(showHidden)); }

std::string Config::marshal(bool showHidden) {
  Init();
  const std::set<std::string> hide = hiddenSet(hidden);
  std::string out = "{\"name\":";
  appendJsonString(out, Name);
  out += ",\"version\":";
  appendJsonString(out, Version.String());
  // An empty synopsis drops its key altogether, while the other keys are written even when their
  // value is empty.
  if (!Synopsis.empty()) {
    out += ",\"synopsis\":";
    appendJsonString(out, Synopsis);
  }
  out += ",\"buildVersion\":";
  appendJsonString(out, BuildVersion);
  out += ",\"options\":[";
  bool first = true;
  optionSet->VisitAll([&](const Option& o) {
    bool isHidden = hide.count(o.Name) != 0;
    if (isHidden && !showHidden) return;
    if (!first) out += ',';
    // Changed only after the hidden check, so skipping leading hidden options leaves no stray
    // comma.
    first = false;
    out += "{\"name\":";
    appendJsonString(out, o.Name);
    out += ",\"description\":";
    appendJsonString(out, o.Usage);
    out += ",\"default\":";
    appendJsonString(out, o.DefValue);
    // The scope appears only when hidden options are included, since otherwise each listed option
    // would be public.
    if (showHidden) out += isHidden ? ",\"scope\":\"hidden\"" : ",\"scope\":\"public\"";
    out += '}';
  });
  out += "]}\n";
  return out;
}

std::string Config::MarshalJSON() { return marshal(true); }

void Config::UsageJSON(bool showHidden, bool indent) {
  const std::string doc = marshal(showHidden);
  platform_.writeStdout(indent ? IndentJSON(doc) : doc);
}

// Works on characters without parsing, so it needs valid, compact JSON. Other characters outside
// strings are copied, which is how the document's final newline survives.
std::string IndentJSON(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool inString = false, escaped = false, needIndent = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (char c : compact) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      // The depth grows only once a first element is seen, and before newline() reads it.
      depth++;
      newline();
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        // Delayed so that empty arrays and objects stay [] and {}.
        needIndent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        // A closer straight after its opener never raised the depth, so it must not lower it
        // either.
        if (needIndent) {
          needIndent = false;
        } else {
          depth--;
          newline();
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace config

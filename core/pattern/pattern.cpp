#include "core/pattern/pattern.hpp"

#include <cstdlib>

namespace pattern {

void Pattern::Free::operator()(regex_t* re) const {
  ::regfree(re);
  delete re;
}

std::string Pattern::ToExtended(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is taken as a pair, so \\d stays a backslash and a d.
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'd') {
        out += "[0-9]";
      } else {
        out += text.substr(i, 2);
      }
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

Pattern Pattern::MustCompile(std::string_view text) {
  const std::string ere = ToExtended(text);
  auto* re = new regex_t{};
  if (::regcomp(re, ere.c_str(), REG_EXTENDED) != 0) std::abort();
  Pattern p;
  p.re_.reset(re);
  return p;
}

std::size_t Pattern::Groups() const { return re_ ? re_->re_nsub : 0; }

bool Pattern::Match(std::string_view text, std::vector<std::string>* groups) const {
  if (groups != nullptr) groups->clear();
  if (!re_) return false;
  // REG_STARTEND bounds the search by rm_eo instead of a terminating NUL, so
  // the view needs no copy and an embedded NUL does not end the text.
  std::vector<regmatch_t> m(groups != nullptr ? re_->re_nsub + 1 : 1);
  m[0].rm_so = 0;
  m[0].rm_eo = static_cast<regoff_t>(text.size());
  // An empty view may have no storage; any readable address will do then.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (::regexec(re_.get(), data, m.size(), m.data(), REG_STARTEND) != 0) return false;
  if (groups != nullptr) {
    groups->reserve(m.size());
    for (const regmatch_t& g : m) {
      if (g.rm_so < 0) {
        groups->emplace_back();
      } else {
        groups->emplace_back(text.substr(static_cast<std::size_t>(g.rm_so),
                                         static_cast<std::size_t>(g.rm_eo - g.rm_so)));
      }
    }
  }
  return true;
}

}  // namespace pattern

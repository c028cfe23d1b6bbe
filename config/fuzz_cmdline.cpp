// Fuzzes the command-line parser through Parse, the number and switch
// parsers, and Quote. Input: arguments separated by NUL bytes.
#include <cstdlib>

#include "config/testing/fuzz_support.hpp"
#include "core/quote/quote.hpp"

// Errors from parsing are acceptable results; only a broken property of the output aborts and so
// counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace config;
  Platform& process = fake::quietProcess();
  std::vector<std::string> args = fake::splitAtNul(data, size);

  // These flags are globals that outlive one input, so a -help in an earlier input would otherwise
  // still be on.
  showVersion = showBuildVersion = showHelp = showHelpJSON = false;
  Config c(process, fake::noParameterStore());
  c.Name = "bw-dump";
  c.EnvPrefix = "BW";
  c.Init();
  bool license = false, q = true;
  std::uint64_t B = 0, s = 0;
  std::string i, f;
  c.Bool(&license, "license", false, "");
  c.Uint64(&B, "B", 2, "");
  c.Uint64(&s, "s", 65552, "");
  c.String(&i, "i", "", "");
  c.String(&f, "f", "", "");
  c.Bool(&q, "q", true, "");
  // Choice a mixes a value, a bare switch and a hexadecimal number; choice b names zz, which is
  // not registered here.
  c.Bundle("profile", {{"a", {"i=x", "q", "B=0x10"}}, {"b", {"zz=1"}}}, "", "");
  (void)c.Parse(args);
  (void)c.usageText(true);
  (void)c.marshal(true);

  for (const std::string& a : args) {
    std::string q1 = quote::Quote(a);
    // The quoted form is printable ASCII or valid UTF-8 and never shorter.
    if (q1.size() < a.size() + 2 || q1.front() != '"' || q1.back() != '"') std::abort();
    // U+FFFD can be a real character or the decoder's answer to a bad byte; comparing the three
    // bytes tells them apart.
    for (std::size_t k = 0; k < q1.size();
         k += quote::DecodeRune(std::string_view(q1).substr(k)).width) {
      if (quote::DecodeRune(std::string_view(q1).substr(k)).value == 0xFFFD &&
          q1.compare(k, 3, "\xef\xbf\xbd") != 0) {
        std::abort();
      }
    }
    // Only plain decimals must print back unchanged: 0x10, 1_0 or a leading zero may be accepted
    // and still print differently.
    auto n = ParseUint64(a);
    if (!n.err && std::to_string(n.value) != a && a.find_first_of("_xXbBoO") == std::string::npos &&
        a.size() > 0 && a[0] != '0') {
      std::abort();
    }
    (void)ParseSwitch(a);
  }
  return 0;
}

// Fuzzes the configuration-file reader: any bytes, deeply nested input
// included, must give a table or an error.
#include <cstdlib>

#include "config/jsontext.hpp"
#include "config/testing/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace config;
  Platform& process = fake::quietProcess();
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto decoded = decodeJsonOptions(content);
  // A failed decode must not hand out a partly filled table, and its error must carry a message.
  if (decoded.err && !decoded.value.empty()) std::abort();
  if (decoded.err && decoded.err.message().empty()) std::abort();

  // Globals keep their values between inputs, so they are cleared for each run.
  showVersion = showBuildVersion = showHelp = showHelpJSON = false;
  Config c(process, fake::noParameterStore());
  c.Name = "bw-dump";
  c.Init();
  std::uint64_t B = 0;
  std::string i;
  bool q = true;
  c.Uint64(&B, "B", 2, "");
  c.String(&i, "i", "", "");
  c.Bool(&q, "q", true, "");
  c.Bundle("profile", {{"a", {"i=x"}}}, "", "");
  auto err = ConfigTestPeer::readJsonBuffer(c, content);
  // A decoding error has to come through unchanged. After a successful decode err may still be
  // set, for instance by a rejected option, and that is accepted.
  if (decoded.err && !(err == decoded.err)) std::abort();
  return 0;
}

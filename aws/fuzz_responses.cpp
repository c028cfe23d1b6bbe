// Fuzzes what the AWS client reads from outside: service responses (success
// and error bodies), credential documents, STS XML, shared files, URLs, and
// the command line and output of a credential process.
// Any bytes must give a value or an error with a text, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "aws/credentials/assume_role.hpp"
#include "aws/credentials/process_credentials.hpp"
#include "aws/credentials/remote_credentials.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/shared_config.hpp"
#include "aws/ssm/endpoint.hpp"
#include "aws/ssm/ssm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);

  // SecureString values read below join this set for redaction; one input
  // must not slow down or grow the next.
  aws::Secrets secrets;
  for (long status : {200L, 400L, 503L}) {
    aws::HttpResponse resp;
    resp.status = status;
    resp.body = in;
    resp.headers = {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amzn-Errortype", in}};
    std::optional<aws::GetParametersByPathOutput> out;
    bool retryable = false;
    auto err = aws::ParseGetParametersByPathResponse(resp, secrets, &out, &retryable);
    if (err && err.message().empty()) std::abort();
    if (err && out) std::abort();
  }

  auto doc = aws::ParseCredentialsDocument(in, "fuzz", secrets);
  if (doc.err && doc.err.message().empty()) std::abort();
  (void)aws::XmlText(in, "Code");
  auto ini = aws::ParseIni(in, "fuzz");
  if (ini.err && ini.err.message().empty()) std::abort();
  auto url = aws::ParseUrl(in, "fuzz");
  if (!url.err) {
    // A parsed URL prints back into one that parses the same way.
    auto again = aws::ParseUrl(url.value.String(), "fuzz");
    if (again.err || again.value.String() != url.value.String()) std::abort();
  }
  (void)aws::ParseIsoTime(in);
  (void)aws::ParseRoleDuration(in);
  auto words = aws::SplitCommandLine(in);
  if (words.err ? words.err.message().empty() : words.value.empty()) std::abort();
  auto process = aws::ParseProcessOutput(in);
  if (process.err && process.err.message().empty()) std::abort();
  return 0;
}

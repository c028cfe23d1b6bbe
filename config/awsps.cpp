#include "config/awsps.hpp"

#include <fmt/format.h>

#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/text/text.hpp"

namespace config {
namespace {

// The configuration's view of the AWS Systems Manager client.
class AwsSsmClient : public SsmClient {
 public:
  explicit AwsSsmClient(std::unique_ptr<aws::SsmClient> client) : client_(std::move(client)) {}

  result::Error GetParametersByPath(const SsmGetParametersByPathInput& in,
                                    std::optional<SsmGetParametersByPathOutput>* out) override {
    out->reset();
    aws::GetParametersByPathInput req{in.Path, in.WithDecryption, in.NextToken};
    std::optional<aws::GetParametersByPathOutput> page;
    if (auto err = client_->GetParametersByPath(req, &page)) return err;
    if (!page) return {};
    SsmGetParametersByPathOutput o;
    o.NextToken = std::move(page->NextToken);
    for (auto& p : page->Parameters) {
      if (!p) {
        o.Parameters.emplace_back(std::nullopt);
        continue;
      }
      o.Parameters.emplace_back(SsmParameter{std::move(p->Name), std::move(p->Value), std::move(p->Type)});
    }
    *out = std::move(o);
    return {};
  }

 private:
  std::unique_ptr<aws::SsmClient> client_;
};

}  // namespace

result::Result<std::unique_ptr<SsmClient>> NewAwsSsmClient(std::shared_ptr<aws::Session> session) {
  if (!session) {
    auto made = aws::NewSession();
    if (made.err) return {nullptr, made.err};
    session = std::move(made.value);
  }
  auto client = aws::SsmClient::New(std::move(session));
  if (client.err) return {nullptr, client.err};
  return {std::make_unique<AwsSsmClient>(std::move(client.value)), {}};
}

SsmClientFactory& ssmClientFactory() {
  static nodestructor::NoDestructor<SsmClientFactory> factory([] { return NewAwsSsmClient(nullptr); });
  return *factory;
}

result::Result<ParameterStoreTable> readParameterStore(SsmClient* client, const std::string& prefixes) {
  ParameterStoreTable table;
  if (prefixes.empty()) return {std::move(table), {}};
  if (client == nullptr) return {std::move(table), result::Error::New("failed to create ssm client")};

  for (std::string path : text::Split(prefixes, ',')) {
    if (path.empty() || path.back() != '/') path += '/';

    SsmGetParametersByPathInput req;
    req.Path = path;
    req.WithDecryption = true;
    for (int pages = 1;; ++pages) {
      std::optional<SsmGetParametersByPathOutput> out;
      if (auto err = client->GetParametersByPath(req, &out)) return {std::move(table), err};
      if (!out) return {std::move(table), result::Error::New("unexpected EOF")};
      for (const auto& p : out->Parameters) {
        if (!p) continue;
        const std::string name = p->Name.value_or("");
        if (name.size() <= path.size()) continue;
        std::string option = name.compare(0, path.size(), path) == 0 ? name.substr(path.size()) : name;
        if (table.values.count(option) != 0) continue;
        table.values.emplace(option, p->Value.value_or(""));
        if (p->Type && *p->Type == "SecureString") table.secure.insert(option);
      }
      std::string next = out->NextToken.value_or("");
      if (next.empty() || next == req.NextToken.value_or("")) break;
      if (pages >= kMaxPagesPerPath) {
        return {std::move(table),
                result::Error::New(fmt::format(
                    "GetParametersByPath: path \"{}\" still had more after {} pages; giving up",
                    path, kMaxPagesPerPath))};
      }
      req.NextToken = std::move(next);
    }
  }
  return {std::move(table), {}};
}

}  // namespace config

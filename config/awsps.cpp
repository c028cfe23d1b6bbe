// Placeholder until the AWS client lands: no prefixes means no calls.
#include "config/awsps.hpp"

namespace config {

SsmClientFactory& ssmClientFactory() {
  static auto* factory = new SsmClientFactory([] {
    return result::Result<std::unique_ptr<SsmClient>>{nullptr, result::Error()};
  });
  return *factory;
}

result::Result<ParameterStoreTable> readParameterStore(SsmClient* client, const std::string& prefixes) {
  (void)client;
  (void)prefixes;
  return {};
}

}  // namespace config

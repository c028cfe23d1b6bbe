// The configuration library stands on its own: a binary linked as its tests
// and fuzz targets are (bw_config and its test support) carries neither the
// AWS client nor OpenSSL. The program hands the configuration its Parameter
// Store; nothing in the library reaches for the real one.
#include <link.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/testing/test_support.hpp"

// Weak references: they bind only when the definitions are linked in.
extern "C" [[gnu::weak]] int OPENSSL_init_crypto(std::uint64_t opts, const void* settings);
extern "C" [[gnu::weak]] int OPENSSL_init_ssl(std::uint64_t opts, const void* settings);
namespace aws {
[[gnu::weak]] config::ParameterStore& RealParameterStore();
}  // namespace aws

namespace {

std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

TEST(ConfigLinkage, NeitherTheAwsClientNorOpenSslIsLinked) {
  EXPECT_EQ(&aws::RealParameterStore, nullptr);
  EXPECT_EQ(&OPENSSL_init_crypto, nullptr);
  EXPECT_EQ(&OPENSSL_init_ssl, nullptr);
  for (const std::string& name : loadedObjects()) {
    for (const char* lib : {"libssl", "libcrypto", "libcurl"})
      EXPECT_EQ(name.find(lib), std::string::npos) << name;
  }
}

// The library is usable as linked: a record over a fake process and store
// parses and prints.
TEST(ConfigLinkage, RecordParsesWithTheStoreItIsHanded) {
  config::fake::FakeProcess process;
  config::fake::FakeParameterStore store;
  config::Config c(process, store);
  c.Name = "prog";
  c.Version = "1.0";
  ASSERT_FALSE(c.Parse({"-version"}));
  EXPECT_EQ(process.out, "prog version 1.0\n");
  EXPECT_EQ(process.exits, std::vector<int>{0});
}

}  // namespace

/*
 * Checks the INI parser, the file reader, the profile selection and the rules for empty and true
 * variables. The parser tests pass text directly, while the loader tests first write files and
 * then load them through a test environment. Errors are compared as whole messages, so a change of
 * wording has to be made here as well.
 */
#include "aws/shared_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::TestEnv;
using awstest::WriteFile;

TEST(AwsParseIni, ReadsSectionsKeysAndNestedSettings) {
  auto r = ParseIni(
      "# comment\n"
      "; another\n"
      "[default]\n"
      "region = eu-west-1\n"
      "aws_secret_access_key=abc/def+ghi=\n"
      "s3 =\n"
      "  max_concurrent_requests = 10\n"
      "  addressing_style=path\n"
      "note = first\n"
      "  continued = not nested\n"
      "\n"
      "[  profile   dev ]\n"
      "region: us-east-2\r\n"
      "empty =\n",
      "f");
  ASSERT_OK(r.err);
  // The blanks inside "[  profile   dev ]" collapse, which makes the second name "profile dev".
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value["default"]["region"], "eu-west-1");
  // Only the first separator splits the line, so the "=" that ends the value is kept.
  EXPECT_EQ(r.value["default"]["aws_secret_access_key"], "abc/def+ghi=");
  EXPECT_EQ(r.value["default"]["s3"], "");
  // A nested setting must not also appear under its bare name, where it could pass for a setting
  // of the profile itself.
  EXPECT_EQ(r.value["default"].count("max_concurrent_requests"), 0u);
  EXPECT_EQ(r.value["default"]["s3.max_concurrent_requests"], "10");
  EXPECT_EQ(r.value["default"]["s3.addressing_style"], "path");
  EXPECT_EQ(r.value["default"]["note"], "first");
  // The key note has a value, so the indented line below it is a continuation and is dropped.
  EXPECT_EQ(r.value["default"].count("note.continued"), 0u);
  // The six are region, aws_secret_access_key, s3, its two nested keys and note. Absent keys are
  // probed with count() because operator[] would insert them and change this size.
  EXPECT_EQ(r.value["default"].size(), 6u);
  EXPECT_EQ(r.value["profile dev"]["region"], "us-east-2");
  EXPECT_EQ(r.value["profile dev"]["empty"], "");
}

// Each case breaks a different rule. SECRETVALUE stands where a real key could be, and the second
// check in the loop keeps it out of the message even if the expected text is edited later.
TEST(AwsParseIni, MalformedLinesNameTheLineButNeverItsText) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"no separator", "[default]\naws_secret_access_key SECRETVALUE\n",
       "unable to parse AWS file \"/f\": line 2: expected \"[section]\" or \"key = value\""},
      {"before a section", "aws_secret_access_key = SECRETVALUE\n",
       "unable to parse AWS file \"/f\": line 1: setting before the first section header"},
      {"open section", "[default\n",
       "unable to parse AWS file \"/f\": line 1: section header without \"]\""},
      {"empty section", "[ ]\n", "unable to parse AWS file \"/f\": line 1: empty section name"},
      {"no key", "[default]\n= SECRETVALUE\n",
       "unable to parse AWS file \"/f\": line 2: setting without a name"},
  };
  for (const auto& c : cases) {
    auto r = ParseIni(c.text, "/f");
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    EXPECT_EQ(r.err.message().find("SECRETVALUE"), std::string::npos) << c.name;
  }
}

TEST(AwsReadSharedFile, MissingIsEmptyOtherKindsAreErrors) {
  const std::string home = awstest::Home();
  auto missing = ReadSharedFile(home + "/nope");
  EXPECT_OK(missing.err);
  EXPECT_EQ(missing.value, "");
  // With missingIsEmpty off, the same absent path is an error that gives the reason.
  EXPECT_EQ(ReadSharedFile(home + "/nope", false).err.message(),
            "cannot read file \"" + home + "/nope\": no such file or directory");

  // A directory can be opened for reading, so it is the file type check that turns it away.
  EXPECT_EQ(ReadSharedFile(home).err.message(), "file \"" + home + "\" is not a regular file");

  // A FIFO nobody writes to must not block the reader.
  ASSERT_EQ(mkfifo((home + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadSharedFile(home + "/fifo").err.message(),
            "file \"" + home + "/fifo\" is not a regular file");

  // One byte over the limit, the smallest size that must fail.
  WriteFile(home + "/big", std::string(kMaxSharedFileBytes + 1, 'x'));
  EXPECT_EQ(ReadSharedFile(home + "/big").err.message(),
            "file \"" + home + "/big\" is larger than 1048576 bytes");
}

// The config file also has a plain "[dev]" section. Only "default" may go without the "profile "
// prefix, so its region "wrong" must not be picked up; in the credentials file the plain name is
// the right one.
TEST(AwsLoadSharedConfig, SelectsTheProfileInBothFiles) {
  WriteFile(
      awstest::ConfigPath(),
      "[default]\nregion = eu-west-1\n[profile dev]\nregion = us-east-2\n[dev]\nregion = wrong\n");
  WriteFile(awstest::CredentialsPath(),
            "[default]\naws_access_key_id = A\n[dev]\naws_access_key_id = B\n");

  auto def = LoadSharedConfig(TestEnv());
  ASSERT_OK(def.err);
  EXPECT_EQ(def.value.profileName, "default");
  EXPECT_EQ(def.value.ConfigValue("region"), "eu-west-1");
  EXPECT_EQ(def.value.credentials.at("aws_access_key_id"), "A");

  auto dev = LoadSharedConfig(TestEnv({{"AWS_PROFILE", "dev"}}));
  ASSERT_OK(dev.err);
  EXPECT_EQ(dev.value.ConfigValue("region"), "us-east-2");
  EXPECT_EQ(dev.value.credentials.at("aws_access_key_id"), "B");

  // Neither file has this profile, and it was asked for by name, so the load fails.
  EXPECT_EQ(LoadSharedConfig(TestEnv({{"AWS_PROFILE", "ghost"}})).err.message(),
            "The config profile (ghost) could not be found");
}

TEST(AwsLoadSharedConfig, DefaultPathsAreUnderHome) {
  const std::string home = awstest::Home();
  ASSERT_EQ(mkdir((home + "/.aws").c_str(), 0700), 0);
  WriteFile(home + "/.aws/config", "[profile default]\nregion = ap-south-1\n");
  auto r = LoadSharedConfig(MapEnv({{"HOME", home}}));
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.configPath, home + "/.aws/config");
  EXPECT_EQ(r.value.credentialsPath, home + "/.aws/credentials");
  EXPECT_EQ(r.value.ConfigValue("region"), "ap-south-1");

  // No HOME: nowhere to look, and no error.
  auto none = LoadSharedConfig(MapEnv({}));
  EXPECT_OK(none.err);
  // Without HOME both default paths expand to empty text, which loads as a file with no sections.
  EXPECT_FALSE(none.value.configFound);
}

// The credentials file goes through the same parser, so a bad line there fails the load even
// though the config file is not at fault.
TEST(AwsLoadSharedConfig, MalformedFileFails) {
  WriteFile(awstest::CredentialsPath(), "[default]\ngarbage\n");
  EXPECT_EQ(LoadSharedConfig(TestEnv()).err.message(),
            "unable to parse AWS file \"" + awstest::CredentialsPath() +
                "\": line 2: expected \"[section]\" or \"key = value\"");
}

// Letter case does not matter for "true", but "1" is not true. A variable set to empty text is
// treated as unset.
TEST(AwsEnv, TruthAndEmptyValues) {
  MapEnv env({{"A", "TRUE"}, {"B", "1"}, {"C", ""}, {"D", "True"}});
  EXPECT_TRUE(EnvIsTrue(env, "A"));
  EXPECT_TRUE(EnvIsTrue(env, "D"));
  EXPECT_FALSE(EnvIsTrue(env, "B"));
  EXPECT_FALSE(EnvIsTrue(env, "Z"));
  EXPECT_FALSE(EnvValue(env, "C").has_value());
  EXPECT_EQ(EnvValue(env, "B"), "1");
}

}  // namespace
}  // namespace aws

/*
 * Checks on the real file system that a directory is open to its owner alone, takes nested files
 * and folders, and is gone once its object is destroyed. Slurp reads files back byte for byte for
 * comparison with what Write was given.
 */
#include "core/testing/tempdir.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace coretest {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TempDirTest, RemovedWithEverythingInItAtScopeEnd) {
  // Declared outside the inner scope so the name can still be checked after dir is destroyed.
  std::string path;
  {
    TempDir dir("bw-tempdir-test");
    path = dir.path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("bw-tempdir-test.", 0), 0u)
        << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The length 3 keeps the NUL; without it the string would end at x.
    EXPECT_EQ(dir.Write("a/b/c.txt", std::string("x\0y", 3)), path + "/a/b/c.txt");
    EXPECT_EQ(Slurp(path + "/a/b/c.txt"), std::string("x\0y", 3));
    dir.Write("a/b/c.txt", "shorter");  // replaced, not appended to
    EXPECT_EQ(Slurp(dir.Path("a/b/c.txt")), "shorter");
    EXPECT_EQ(dir.Mkdir("d/e"), path + "/d/e");
    EXPECT_TRUE(std::filesystem::is_directory(path + "/d/e"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDirTest, EachDirectoryIsNew) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

}  // namespace
}  // namespace coretest

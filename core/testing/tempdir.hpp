// Test helpers shared by every module's tests (linked by tests only).
#pragma once

#include <string>
#include <string_view>

namespace coretest {

// A new directory below the system's temporary folder ($TMPDIR or /tmp),
// removed with everything in it when the object goes. Creating it reports a
// test failure and leaves path() empty when mkdtemp fails.
class TempDir {
 public:
  // `tag` starts the directory's name ("TAG.XXXXXX").
  explicit TempDir(std::string_view tag = "bw-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory.
  const std::string& path() const { return path_; }
  // `name` below the directory (nothing is created).
  std::string Path(std::string_view name) const;
  // Writes `content` to the file `name` (creating the folders above it,
  // replacing the file) and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;
  // Creates the folder `name` (and those above it) and returns its path.
  std::string Mkdir(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace coretest

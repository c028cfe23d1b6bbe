/*
 * Gives a test its own directory on disk and deletes it afterwards. The constructor sets path_
 * once mkdtemp has succeeded, and the other methods build their paths from it. Write and Mkdir
 * create missing folders on the way.
 */
#include "core/testing/tempdir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/sysio/sysio.hpp"

namespace coretest {

TempDir::TempDir(std::string_view tag) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (std::string(tag) + ".XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so tmpl must be a writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << sysio::SysError("mkdtemp", tmpl, errno).message();
    return;
  }
  path_ = std::move(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // An empty path_ means construction failed and there is nothing to remove.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  const std::string p = Path(name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  return p;
}

std::string TempDir::Mkdir(std::string_view name) const {
  const std::string p = Path(name);
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return p;
}

}  // namespace coretest

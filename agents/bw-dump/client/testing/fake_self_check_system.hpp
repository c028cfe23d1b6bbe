// Tests only: the self-check's system with given user ids and executable
// path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "agents/bw-dump/client/client.hpp"

namespace client::fake {

// Reports the given user ids (or fails with `idsErrno`) and executable
// path; stat is the real one, on the test's own file.
class FakeSelfCheckSystem final : public SelfCheckSystem {
 public:
  int getresuid(uid_t* r, uid_t* e, uid_t* s) override {
    if (idsErrno != 0) {
      errno = idsErrno;
      return -1;
    }
    *r = real;
    *e = effective;
    *s = saved;
    return 0;
  }
  const std::string& exePath() override { return path; }
  const result::Error& exePathError() override { return pathErr; }
  int stat(const std::string& p, struct stat* st) override { return ::stat(p.c_str(), st); }

  uid_t real = 1000, effective = 1000, saved = 1000;
  int idsErrno = 0;
  std::string path;
  result::Error pathErr;
};

}  // namespace client::fake

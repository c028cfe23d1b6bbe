#include "core/fd/fd.hpp"

#include <fcntl.h>

#include <utility>

#include <gtest/gtest.h>

namespace sysio {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor that is open, for the owner to take.
int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesExactlyOnceWhateverEndsTheOwnership) {
  struct Case {
    const char* name;
    void (*end)(UniqueFd& owner);
    bool stillOpen;  // the first descriptor, after `end`
  };
  const Case cases[] = {
      {"reset", [](UniqueFd& o) { o.reset(); }, false},
      {"reset to another", [](UniqueFd& o) { o.reset(OpenNull()); }, false},
      {"assigned another", [](UniqueFd& o) { o = UniqueFd(OpenNull()); }, false},
      {"moved out", [](UniqueFd& o) { UniqueFd taken(std::move(o)); }, false},
      {"self-assigned", [](UniqueFd& o) { o = std::move(*&o); }, true},
      {"released", [](UniqueFd& o) { EXPECT_GE(o.release(), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = OpenNull();
    ASSERT_GE(fd, 0);
    UniqueFd owner(fd);
    c.end(owner);
    EXPECT_EQ(IsOpen(fd), c.stillOpen);
    // Whatever the owner holds now closes with it.
    const int held = owner.get();
    { UniqueFd last(std::move(owner)); }
    if (held >= 0) {
      EXPECT_FALSE(IsOpen(held));
    }
    if (held != fd && c.stillOpen) ::close(fd);
  }
}

TEST(UniqueFdTest, MovedFromOwnerHoldsNothing) {
  const int fd = OpenNull();
  UniqueFd a(fd);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(a.get(), -1);
  EXPECT_TRUE(b);
  EXPECT_EQ(b.get(), fd);
  a.reset();  // holds nothing: must not close b's descriptor
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_FALSE(UniqueFd());
  EXPECT_FALSE(UniqueFd(-1));
}

}  // namespace
}  // namespace sysio

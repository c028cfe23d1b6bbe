#include "core/nodestructor/nodestructor.hpp"

#include <cstdint>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace nodestructor {
namespace {

// Can only be passed on as an rvalue.
struct MoveOnly {
  explicit MoveOnly(int v) : value(v) {}
  MoveOnly(MoveOnly&&) = default;
  MoveOnly(const MoveOnly&) = delete;
  int value;
};

// Counts the destructor runs of every instance. Its members own no heap
// memory: a never-destroyed local would leak it.
struct Counted {
  Counted(const std::string& t, MoveOnly m, int& seen) : text(t), number(m.value), seenBy(&seen) {}
  ~Counted() { ++destroyed; }
  std::string text;
  int number;
  int* seenBy;
  static inline int destroyed = 0;
};

TEST(NoDestructorTest, ForwardsArgumentsAndNeverDestroys) {
  {
    int seen = 0;
    const std::string text = "built";
    NoDestructor<Counted> held(text, MoveOnly(7), seen);
    EXPECT_EQ(held.get().text, "built");
    EXPECT_EQ(held->number, 7);
    EXPECT_EQ(held->seenBy, &seen);
    (*held).text = "changed";
    EXPECT_EQ(held->text, "changed");
    const NoDestructor<Counted>& view = held;
    EXPECT_EQ(view->text, "changed");
    EXPECT_EQ(&*view, &held.get());
  }
  EXPECT_EQ(Counted::destroyed, 0) << "the held value's destructor ran";
  static_assert(std::is_trivially_destructible_v<NoDestructor<Counted>>);
}

TEST(NoDestructorTest, KeepsTheValueAligned) {
  struct alignas(64) Wide {
    char c = 'x';
  };
  NoDestructor<Wide> held;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&held.get()) % 64, 0u);
  EXPECT_EQ(held->c, 'x');
}

}  // namespace
}  // namespace nodestructor

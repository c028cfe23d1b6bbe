#include "core/task/task.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <future>
#include <thread>

namespace {

struct Seen {
  std::thread::id id;
  std::size_t stack = 0;
  int detach = -1;
};

TEST(StartDetached, RunsTheBodyOnADetachedThreadWithTheAskedStack) {
  for (const std::size_t asked : {std::size_t{256 * 1024}, std::size_t{1024 * 1024}}) {
    std::promise<Seen> done;
    ASSERT_TRUE(task::StartDetached(
        [&done] {
          Seen s;
          s.id = std::this_thread::get_id();
          pthread_attr_t attr;
          if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &s.stack);
            ::pthread_attr_getdetachstate(&attr, &s.detach);
            ::pthread_attr_destroy(&attr);
          }
          done.set_value(s);
        },
        asked));
    const Seen s = done.get_future().get();
    EXPECT_NE(s.id, std::this_thread::get_id());
    EXPECT_GE(s.stack, asked);
    // Not the default 8 MiB; ThreadSanitizer adds some stack of its own.
    EXPECT_LT(s.stack, asked + 1024 * 1024) << "asked " << asked;
    EXPECT_EQ(s.detach, PTHREAD_CREATE_DETACHED);
  }
}

TEST(StartDetached, AnImpossibleStackMakesNoThreadAndDropsTheBody) {
  // A stack larger than the address space cannot be mapped.
  bool ran = false;
  EXPECT_FALSE(task::StartDetached([&ran] { ran = true; }, ~std::size_t{0} / 2));
  EXPECT_FALSE(ran);
}

}  // namespace

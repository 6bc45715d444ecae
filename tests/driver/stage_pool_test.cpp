#include "driver/stage_pool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "base/fast_paths.h"
#include "driver/stage_policy.h"

namespace {

// Each item counts the parts that covered it; each part must be one
// contiguous range. The plain count is what a stage's pixels are: written
// by one thread, read by the calling one after the hand-off, which
// ThreadSanitizer sees unordered if a hand-off does not order them.
struct Marks {
  std::vector<std::atomic<int>> hits;
  std::vector<int> plain;
  explicit Marks(size_t n) : hits(n), plain(n) {}
};

void mark(void* context, uint32_t first, uint32_t count) {
  Marks& marks = *static_cast<Marks*>(context);
  for (uint32_t i = first; i < first + count; ++i) {
    ++marks.hits[i];
    ++marks.plain[i];
  }
}

// PAVOLA_STAGE_THREADS for the life of a test.
class AskedThreads {
 public:
  explicit AskedThreads(const char* value) {
    if (value != nullptr)
      setenv(STAGE_THREADS_VARIABLE, value, 1);
    else
      unsetenv(STAGE_THREADS_VARIABLE);
  }
  ~AskedThreads() { unsetenv(STAGE_THREADS_VARIABLE); }
};

void pauseFor(long microseconds) {
  timespec pause{0, microseconds * 1000};
  nanosleep(&pause, nullptr);
}

TEST(StagePool, EveryItemOnceInEveryHandOff) {
  // Counted from the processors, and set to more threads than they have.
  for (const char* asked : {static_cast<const char*>(nullptr), "8"}) {
    AskedThreads threads(asked);
    for (unsigned most : {0u, 1u, 3u, 7u}) {
      StagePool pool;
      pool.start(most);
      EXPECT_LE(pool.threads(), most + 1);
      for (uint32_t items : {0u, 1u, 2u, 3u, 7u, 1000u, 8000u * 9u}) {
        SCOPED_TRACE(testing::Message() << (asked ? asked : "-") << ' ' << most << ' ' << items);
        Marks marks(items);
        for (int handOff = 0; handOff < 3; ++handOff) pool.share(items, mark, &marks);
        // Begun, then finished after other work.
        pool.begin(items, mark, &marks);
        pauseFor(50);
        pool.finish();
        for (uint32_t i = 0; i < items; ++i) {
          ASSERT_EQ(4, marks.hits[i].load()) << i;
          ASSERT_EQ(4, marks.plain[i]) << i;
        }
      }
      pool.stop();
      EXPECT_EQ(1u, pool.threads());
      EXPECT_EQ(0u, pool.started());
    }
  }
}

TEST(StagePool, TheAskedCountStartsThatManyThreads) {
  struct Case {
    const char* asked;
    unsigned most, threads;
  };
  const Case CASES[] = {
      {"1", 7, 1}, {"2", 7, 2}, {"5", 7, 5}, {"8", 7, 8}, {"64", 7, 8}, {"3", 1, 2},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(testing::Message() << t.asked << ' ' << t.most);
    AskedThreads threads(t.asked);
    StagePool pool;
    pool.start(t.most);
    const unsigned meant = PAVOLA_FAST_PATHS ? t.threads : 1;
    EXPECT_EQ(meant, pool.threads());
    EXPECT_EQ(meant - 1, pool.started());
    EXPECT_EQ(meant - 1, pool.active());
  }
}

// Many short hand-offs of every size among eight threads, some of them
// with the workers set aside and taken back in between, and the pool
// stopped while its workers spin, sleep or are set aside.
TEST(StagePool, ManyShortHandOffsAndStopsAtAnyMoment) {
  AskedThreads threads("8");
  std::mt19937 random(23);
  for (int life = 0; life < 12; ++life) {
    SCOPED_TRACE(life);
    StagePool pool;
    pool.start(7);
    const unsigned started = pool.started();
    for (int handOff = 0; handOff < 2000; ++handOff) {
      const uint32_t items = random() % 4 == 0 ? random() % 20000 : random() % 2100;
      if (random() % 16 == 0) pool.setTaking(static_cast<unsigned>(random() % (started + 1)));
      Marks marks(items);
      if (random() % 2 == 0) {
        pool.share(items, mark, &marks);
      } else {
        pool.begin(items, mark, &marks);
        if (random() % 8 == 0) pauseFor(random() % 300);
        pool.finish();
      }
      for (uint32_t i = 0; i < items; ++i) {
        ASSERT_EQ(1, marks.hits[i].load()) << i;
        ASSERT_EQ(1, marks.plain[i]) << i;
      }
    }
    // Spinning (no pause), asleep (their spin is 200 microseconds), set aside.
    if (life % 3 == 1) pauseFor(3000);
    if (life % 3 == 2) pool.setTaking(0);
    pool.stop();
    EXPECT_EQ(0u, pool.started());
  }
  // Stopped at once after the start, before the workers may have run.
  for (int life = 0; life < 50; ++life) {
    StagePool pool;
    pool.start(7);
    pool.stop();
  }
}

}  // namespace

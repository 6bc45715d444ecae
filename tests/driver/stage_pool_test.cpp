#include "driver/stage_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Each item counts the parts that covered it; each part must be one
// contiguous range.
struct Marks {
  std::vector<std::atomic<int>> hits;
  explicit Marks(size_t n) : hits(n) {}
};

void mark(void* context, uint32_t first, uint32_t count) {
  Marks& marks = *static_cast<Marks*>(context);
  for (uint32_t i = first; i < first + count; ++i) ++marks.hits[i];
}

TEST(StagePool, EveryItemOnceInEveryRun) {
  for (unsigned most : {0u, 1u, 3u}) {
    StagePool pool;
    pool.start(most);
    EXPECT_LE(pool.threads(), most + 1);
    for (uint32_t items : {0u, 1u, 2u, 3u, 7u, 1000u, 8000u * 9u}) {
      SCOPED_TRACE(testing::Message() << most << ' ' << items);
      Marks marks(items);
      for (int run = 0; run < 3; ++run) pool.run(items, mark, &marks);
      // Begun, then finished after other work.
      pool.begin(items, mark, &marks);
      pool.finish();
      for (uint32_t i = 0; i < items; ++i) ASSERT_EQ(4, marks.hits[i].load()) << i;
    }
    pool.stop();
    EXPECT_EQ(1u, pool.threads());
  }
}

}  // namespace

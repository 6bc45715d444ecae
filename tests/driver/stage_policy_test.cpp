/*
 * Tables of inputs and expected results for two decisions about worker threads: how many a stage
 * gets from the processor counts, and how a thread count written as text is read. Each row is
 * traced by its description or its text, so a failure names the row.
 */
#include "driver/stage_policy.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(StageWorkers, OneForEachIdleProcessorThisProcessMayUse) {
  struct Case {
    unsigned online, busy, usable, most, workers;
    const char* what;
  };
  // The rows fit min(online - busy, usable) - 1, cut to most and not below 0. With 15 online, 12
  // busy and 3 usable, that is 3 - 1 = 2 workers.
  const Case CASES[] = {
      {15, 0, 15, 7, 7, "an idle machine: at most `most`"},
      {15, 0, 15, 20, 14, "every processor but the caller's"},
      {4, 0, 4, 7, 3, "a small idle machine"},
      {15, 12, 15, 7, 2, "three idle processors"},
      {15, 14, 15, 7, 0, "one idle processor: the caller's"},
      {15, 15, 15, 7, 0, "every processor busy"},
      {15, 40, 15, 7, 0, "more tasks than processors"},
      {15, 0, 3, 7, 2, "pinned to three of an idle machine"},
      {15, 12, 3, 7, 2, "pinned to three; as many idle elsewhere"},
      {15, 15, 3, 7, 0, "pinned to three; the machine counted busy"},
      {3, 0, 3, 7, 2, "three pinned processors, idle while others are busy"},
      {3, 1, 3, 7, 1, "three pinned processors, one busy"},
      {3, 3, 3, 7, 0, "three pinned processors, all busy"},
      {1, 0, 1, 7, 0, "one processor"},
      {15, 0, 0, 7, 0, "no usable processor counted"},
      {0, 0, 4, 7, 0, "no online processor counted"},
      {15, 0, 15, 0, 0, "no workers wanted"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(t.workers, stageWorkers(ProcessorCounts{t.online, t.busy, t.usable}, t.most));
  }
}

TEST(ParseStageThreads, CountsFromOneUp) {
  struct Case {
    const char* text;
    unsigned threads;
  };
  // Blanks around the digits and leading zeros are accepted; 0 stands for no usable count, and a
  // number too large becomes UINT_MAX.
  const Case CASES[] = {
      {"1", 1},
      {"8", 8},
      {" 3\t", 3},
      {"0012", 12},
      {"0", 0},
      {"", 0},
      {"  ", 0},
      {"-1", 0},
      {"+2", 0},
      {"2x", 0},
      {"2 3", 0},
      {"abc", 0},
      {"99999999999999999999", UINT_MAX},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.threads, parseStageThreads(t.text));
  }
  EXPECT_EQ(0u, parseStageThreads(nullptr));
}

}  // namespace

/*
 * Works out thread counts from processor counts or from a user's text, keeping no state.
 */
#include "driver/stage_policy.h"

#include <climits>

unsigned stageWorkers(const ProcessorCounts& counts, unsigned most) {
  // Never below 1, so taking off the calling thread cannot wrap: 8 online, 3 busy and 6 usable
  // give 4 workers.
  const unsigned idle = counts.online > counts.busy ? counts.online - counts.busy : 1;
  const unsigned usable = counts.usable > 0 ? counts.usable : 1;
  unsigned workers = usable < idle ? usable - 1 : idle - 1;
  return workers < most ? workers : most;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

unsigned parseStageThreads(const char* text) {
  if (text == nullptr) return 0;
  while (isBlank(*text)) ++text;
  if (*text < '0' || *text > '9') return 0;
  unsigned count = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const unsigned digit = static_cast<unsigned>(*text - '0');
    // Tested before multiplying, so a count too large stays at UINT_MAX.
    count = count > (UINT_MAX - digit) / 10 ? UINT_MAX : count * 10 + digit;
  }
  while (isBlank(*text)) ++text;
  return *text == '\0' ? count : 0;
}

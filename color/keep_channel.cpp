// One loop for both versions: compiled for SSSE3, whose byte shuffles let
// the compiler vectorise it about ten times over, and for the base set.
#include "color/keep_channel.h"

namespace {

template <int CHANNEL>
inline void greyOfChannel(uint8_t* bytes, uint32_t size, uint8_t flip) {
  for (uint32_t i = 0; i < size; i += 3) {
    const uint8_t level = static_cast<uint8_t>(bytes[i + CHANNEL] ^ flip);
    bytes[i] = level;
    bytes[i + 1] = level;
    bytes[i + 2] = level;
  }
}

inline void greyOf(Pixel* output, uint16_t count, int channel, uint8_t flip) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  const uint32_t size = static_cast<uint32_t>(count) * 3u;
  switch (channel) {
    case 0: greyOfChannel<0>(bytes, size, flip); break;
    case 1: greyOfChannel<1>(bytes, size, flip); break;
    default: greyOfChannel<2>(bytes, size, flip); break;
  }
}

}  // namespace

void keepChannelPlain(Pixel* output, uint16_t count, int channel, uint8_t flip) {
  greyOf(output, count, channel, flip);
}

#if PAVOLA_KEEP_CHANNEL_SSSE3
bool hasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

__attribute__((target("ssse3"))) void keepChannelSsse3(Pixel* output, uint16_t count,
                                                       int channel, uint8_t flip) {
  greyOf(output, count, channel, flip);
}
#endif

void keepChannel(Pixel* output, uint16_t count, int channel, uint8_t flip) {
#if PAVOLA_KEEP_CHANNEL_SSSE3
  if (hasSsse3()) return keepChannelSsse3(output, count, channel, flip);
#endif
  keepChannelPlain(output, count, channel, flip);
}

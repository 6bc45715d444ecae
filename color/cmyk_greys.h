// The CMYK greys a vector at a time: each pixel's level is looked up by
// its ink byte and its largest byte in the table of the choice, as the
// plain loop looks it up, so the bytes are the same.
#ifndef PAVOLA_COLOR_CMYK_GREYS_H_
#define PAVOLA_COLOR_CMYK_GREYS_H_

#include <cstdint>

#include "base/cpu_support.h"
#include "image/pixel.h"

// Room the table needs after its last entry: the lookups read four bytes.
constexpr uint32_t CMYK_LEVELS_SLACK = 3;

// How an ink's level may be had besides its table: where the table holds
// floor(255 (largest - ink) / largest), or floor(255 ink / largest) when
// negated, for every pair whose quotient is not whole and every pair whose
// ink is 0 or the largest byte (the table's builder checks each pair),
// only the other whole ones, and black pixels, need their entry.
enum class GreyForm { LOOKED_UP, QUOTIENT, NEGATED_QUOTIENT };

#if PAVOLA_X86_VECTORS
// Greys for the pixels of `input` into `output` (which may be `input`), 16
// at a time; returns how many it did, a multiple of 16. `ink` is the byte
// of the ink's channel (0 blue, 1 green, 2 red), or -1 for black, looked
// up by the largest byte alone. `levels` is ink * 256 + largest.
uint16_t keepGreysAvx512(const Pixel* input, Pixel* output, uint16_t count, int ink,
                         GreyForm form, const uint8_t* levels);
#endif

#endif  // PAVOLA_COLOR_CMYK_GREYS_H_

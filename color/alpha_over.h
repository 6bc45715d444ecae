// The input laid over an output that keeps alpha, by the over operator on
// straight (not pre-multiplied) alpha. An output segment is its colours, as
// every colour stage sees them, and its alpha bytes beside them.
#ifndef PAVOLA_COLOR_ALPHA_OVER_H_
#define PAVOLA_COLOR_ALPHA_OVER_H_

#include <cstdint>

#include "image/pixel.h"

// The opacity an input pixel lays down, as a byte: (1 - k) * alpha rounded
// to the nearest, halves up, each step a double; k is the transparency the
// keys and /G give the pixel, alpha its own (255 without alpha). Without
// keys or /G (k = 0) it is the alpha byte itself.
uint8_t opacityByte(double keyed, uint8_t alpha);

// The over of one segment pair, on colorKeys. An output pixel of alpha 255
// gets exactly what the 24-bit blend gives it (and keeps 255); one of alpha
// 0 takes the input pixel's colour and opacity byte; any other takes the
// over operator's colour and alpha, each rounded to the nearest. An input
// of `inputAlpha` null is opaque; with `premultiplied` its colours are
// made straight first where they are mixed. May repaint input pixels that
// an opaque key catches, as the 24-bit blend does.
void alphaOverSegment(Pixel* input, const uint8_t* inputAlpha, bool premultiplied,
                      Pixel* output, uint8_t* outputAlpha, uint16_t width);

#endif  // PAVOLA_COLOR_ALPHA_OVER_H_

#include "color/rgb_to_cmyk.h"

void rgbToCmyk(double r, double g, double b, double* c, double* m, double* y,
               double* k) {
  const double cyan = 1.0 - r;
  const double magenta = 1.0 - g;
  const double yellow = 1.0 - b;
  // The smallest of the three, tested in this order (it decides the
  // result only for inputs outside 0.0 to 1.0, such as NaN).
  double black;
  if (cyan <= magenta && cyan <= yellow) {
    black = cyan;
  } else if (magenta <= cyan && magenta <= yellow) {
    black = magenta;
  } else {
    black = yellow;
  }
  *k = black;
  if (black == 1.0) {
    *c = 0.0;
    *m = 0.0;
    *y = 0.0;
    return;
  }
  const long double white = 1.0L - static_cast<long double>(black);
  *c = static_cast<double>((cyan - static_cast<long double>(black)) / white);
  *m = static_cast<double>((magenta - static_cast<long double>(black)) / white);
  *y = static_cast<double>((yellow - static_cast<long double>(black)) / white);
}

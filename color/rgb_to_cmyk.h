// Red, green, blue fractions (0.0 to 1.0) to cyan, magenta, yellow, black
// fractions. The differences of the last step are taken in long double,
// the quotients stored as double, so results are bit-exact on x86-64.
#ifndef PAVOLA_COLOR_RGB_TO_CMYK_H_
#define PAVOLA_COLOR_RGB_TO_CMYK_H_

void rgbToCmyk(double r, double g, double b, double* c, double* m, double* y,
               double* k);

#endif  // PAVOLA_COLOR_RGB_TO_CMYK_H_

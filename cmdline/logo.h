// The logo of the first help screen: PAVOLA in large block letters, as UTF-8
// lines without their line end, at most LOGO_WIDTH characters each.
#ifndef PAVOLA_CMDLINE_LOGO_H_
#define PAVOLA_CMDLINE_LOGO_H_

constexpr int LOGO_LINES = 16;
constexpr int LOGO_WIDTH = 78;

extern const char* const LOGO[LOGO_LINES];

#endif  // PAVOLA_CMDLINE_LOGO_H_

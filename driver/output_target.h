// How the output picture is opened, created or modified, its geometry
// settled and its header written, before the rows are walked.
#ifndef PAVOLA_DRIVER_OUTPUT_TARGET_H_
#define PAVOLA_DRIVER_OUTPUT_TARGET_H_

struct RunSettings;
class TgaImage;

// Leaves `output` open with its header written. The result tells whether
// an existing picture is modified in place (only its target rows visited).
bool prepareOutput(RunSettings& settings, const TgaImage& input, TgaImage& output);

#endif  // PAVOLA_DRIVER_OUTPUT_TARGET_H_

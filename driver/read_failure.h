// A picture whose file failed to read (an I/O error, not its end) ends the
// run: what was read since could not be trusted.
#ifndef PAVOLA_DRIVER_READ_FAILURE_H_
#define PAVOLA_DRIVER_READ_FAILURE_H_

class TgaImage;

// When a read of the picture's file failed: the reason on standard error,
// then "Read error in TGA file <NAME>" through fatalError.
void failOnReadError(const TgaImage& picture);

#endif  // PAVOLA_DRIVER_READ_FAILURE_H_

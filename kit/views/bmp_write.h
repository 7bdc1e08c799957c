// Writes a 24-bit picture to a BMP file, a debugging aid exported by the
// library (nothing inside the kit calls it). Any thread.
#pragma once

extern "C" {

// Writes "<name>.bmp": the 54-byte header, then height rows of width x 3
// bytes as given (the caller passes BMP order: B, G, R, bottom row first),
// each padded with zeros to a multiple of 4 bytes as the format requires.
// 0 when written; -1 when the sizes are not above 0, the path does not fit
// in 128 bytes, or the file cannot be opened or written.
int bmp_write(const unsigned char* image, int width, int height, const char* name);
}

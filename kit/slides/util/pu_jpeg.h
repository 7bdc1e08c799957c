// JPEG decoding over a pu_file with libjpeg, including the SWF tables-only
// mode: a decoder that first reads a tables stream (a JPEGTables tag or the
// front of a DefineBitsJPEG2/3 tag) and then decodes images that rely on it.
// The owner (an image reader, or the page definition for a JPEGTables
// decoder) deletes it. Main thread only.
//
// JPEG data is outside input: every libjpeg error unwinds to the call that
// met it, which returns false (or null) and leaves the decoder reusable for
// deletion only; lines are always RGB, 3 bytes a pixel.
#pragma once

#include <cstdint>

class pu_file;

class jpeg_input {
public:
    virtual ~jpeg_input() = default;

    // A decoder over a complete JPEG stream with its image started; null when
    // the header cannot be read or the image cannot be decoded.
    static jpeg_input* create(pu_file* in);
    // A decoder that has read a tables-only stream; null on a libjpeg error.
    static jpeg_input* create_swf_jpeg2_header_only(pu_file* in);

    // Drops buffered input so the next read starts at the file's position.
    virtual void discard_partial_buffer() = 0;
    // Reads on to the next image header and starts decoding it. False for
    // corrupt data, data that ends without an image header, images over the
    // size limits or colour spaces that do not convert to RGB.
    virtual bool start_image() = 0;
    virtual bool finish_image() = 0;
    virtual int get_height() const = 0;
    virtual int get_width() const = 0;
    // One line of 3 × width bytes; false on an error or past the last line.
    virtual bool read_scanline(uint8_t* rgb_data) = 0;
    // Up to `count` lines straight into rows `pitch` bytes apart from
    // `first_row`; answers the lines read (as many as the decoder gives in
    // one step), 0 on an error or past the last line. Reading the decoder's
    // whole row group saves the copy it makes when asked for one line.
    virtual int read_scanlines(uint8_t* first_row, int pitch, int count) = 0;
};

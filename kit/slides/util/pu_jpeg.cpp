/*
 * Adapts libjpeg decompression to a pu_file. A source manager feeds the decoder in 4096-byte
 * reads, turns the end of the data into an end-of-image marker and rewrites an end-then-start
 * marker prefix into an empty stream. An error manager turns each fatal libjpeg error into a
 * longjmp back to the setjmp of whichever public call is running. jpeg_input_impl keeps three
 * flags: m_created once the libjpeg object exists, m_header_ready when a header has been read but
 * no image started from it, and m_opened while an image is being decoded. Calls go create_object,
 * then start_image or read_tables (whose images later start after discard_partial_buffer), then
 * the scanline reads, then finish_image.
 */
#include "kit/slides/util/pu_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/swf_limits.h"

namespace {

// Bytes read from the pu_file on each refill of the decoder's input buffer.
constexpr int kJpegBufferSize = 4096;
// More than any row group the decoder produces in one step.
constexpr int kRowsPerRead = 16;

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the recovery point the current jpeg_input call set.
struct jpeg_error_unwinder {
    // pub comes first so that the error manager pointer libjpeg holds can be cast back to this
    // struct to reach recovery.
    jpeg_error_mgr pub;
    jmp_buf recovery;
};

// Logs the message and jumps to the setjmp of the jpeg_input call that is running. longjmp runs no
// destructors, so the skipped frames must hold nothing that needs one.
[[noreturn]] void jpeg_unwind(j_common_ptr cinfo, const char* message) {
    log_msg("jpeg error: %s\n", message);
    longjmp(reinterpret_cast<jpeg_error_unwinder*>(cinfo->err)->recovery, 1);
}

// Replaces libjpeg's default, which exits the process, with the unwind.
void jpeg_error_exit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    jpeg_unwind(cinfo, message);
}

// Warnings and trace messages go to the log instead of stderr.
void jpeg_output_message(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    log_msg("jpeg: %s\n", message);
}

// pub comes first, as above, so that cinfo->src casts back to this struct.
struct jpeg_rw_source {
    jpeg_source_mgr pub;
    pu_file* in;
    bool start_of_file;
    bool hit_end; // the data ended and an end-of-image marker was given instead
    JOCTET buffer[kJpegBufferSize];
};

// libjpeg calls this as it begins each new stream, including the image stream after a tables
// stream. After the fake end marker, start_of_file stays false, so a further empty read gives
// another end marker instead of the fatal empty-stream error.
void jpeg_rw_init_source(j_decompress_ptr cinfo) {
    jpeg_rw_source* src = reinterpret_cast<jpeg_rw_source*>(cinfo->src);
    // A new data stream in the middle of buffered data is not a new file.
    if (src->pub.bytes_in_buffer == 0 && !src->hit_end) {
        src->start_of_file = true;
    }
}

boolean jpeg_rw_fill_input_buffer(j_decompress_ptr cinfo) {
    jpeg_rw_source* src = reinterpret_cast<jpeg_rw_source*>(cinfo->src);
    int got = src->in->read_bytes(src->buffer, kJpegBufferSize);
    // Running out of data at the start of a stream is fatal. Later on, the end of the data becomes
    // a fake end-of-image marker, so the decoder finishes with what it has.
    if (got <= 0) {
        if (src->start_of_file) {
            jpeg_unwind(reinterpret_cast<j_common_ptr>(cinfo), "empty jpeg source stream.");
        }
        // A truncated image ends here instead of waiting for data.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
        src->hit_end = true;
    } else if (src->start_of_file && got >= 4 && src->buffer[0] == 0xFF && src->buffer[1] == 0xD9 &&
               src->buffer[2] == 0xFF && src->buffer[3] == 0xD8) {
        // Some SWF writers put an end marker before the start marker; read
        // it as an empty tables stream.
        src->buffer[1] = 0xD8;
        src->buffer[3] = 0xD9;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(got);
    // Only the first fill of a stream counts as its start; init_source or discard_partial_buffer
    // set the flag again for the next stream.
    src->start_of_file = false;
    return TRUE;
}

void jpeg_rw_skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    jpeg_rw_source* src = reinterpret_cast<jpeg_rw_source*>(cinfo->src);
    if (num_bytes <= 0) {
        return;
    }
    // Refills until the skip ends inside the buffer. Each fill yields at least two bytes or
    // unwinds, so the loop always makes progress.
    while (num_bytes > static_cast<long>(src->pub.bytes_in_buffer)) {
        num_bytes -= static_cast<long>(src->pub.bytes_in_buffer);
        jpeg_rw_fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += num_bytes;
    src->pub.bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

// The pu_file belongs to the caller, so there is nothing to release.
void jpeg_rw_term_source(j_decompress_ptr) {}

class jpeg_input_impl : public jpeg_input {
public:
    explicit jpeg_input_impl(pu_file* in) {
        // Zeroed so that the buffer counts start empty. The error manager is installed before any
        // libjpeg call, so errors during creation also unwind.
        memset(&m_cinfo, 0, sizeof(m_cinfo));
        memset(&m_source, 0, sizeof(m_source));
        m_cinfo.err = jpeg_std_error(&m_error.pub);
        m_error.pub.error_exit = jpeg_error_exit;
        m_error.pub.output_message = jpeg_output_message;
        m_source.in = in;
        m_source.start_of_file = true;
        m_source.pub.init_source = jpeg_rw_init_source;
        m_source.pub.fill_input_buffer = jpeg_rw_fill_input_buffer;
        m_source.pub.skip_input_data = jpeg_rw_skip_input_data;
        // libjpeg's own resynchronisation after a damaged restart marker.
        m_source.pub.resync_to_restart = jpeg_resync_to_restart;
        m_source.pub.term_source = jpeg_rw_term_source;
    }

    ~jpeg_input_impl() override {
        // Only an object that jpeg_create_decompress finished may be destroyed.
        if (m_created) {
            jpeg_destroy_decompress(&m_cinfo);
        }
    }

    bool create_object() {
        // An error inside jpeg_create_decompress lands here before m_created is set, so the
        // destructor skips the destroy.
        if (setjmp(m_error.recovery)) {
            return false;
        }
        jpeg_create_decompress(&m_cinfo);
        m_created = true;
        // Set after creation because jpeg_create_decompress clears the struct apart from its error
        // manager.
        m_cinfo.src = &m_source.pub;
        return true;
    }

    bool read_tables() {
        if (setjmp(m_error.recovery)) {
            abort_image();
            return false;
        }
        // FALSE lets a tables-only stream end without an image. JPEG_HEADER_OK means the data held
        // a full image, whose header start_image then uses instead of reading another.
        int result = jpeg_read_header(&m_cinfo, FALSE);
        if (result == JPEG_HEADER_OK) {
            m_header_ready = true; // a complete image without separate tables
        }
        return true;
    }

    void discard_partial_buffer() override {
        // With an empty buffer, the next read calls fill_input_buffer at the file's current
        // position. start_of_file makes that fill treat it as a new stream, including the
        // end-marker prefix check.
        m_source.pub.bytes_in_buffer = 0;
        m_source.pub.next_input_byte = nullptr;
        m_source.start_of_file = true;
        m_source.hit_end = false;
    }

    bool start_image() override {
        // A second start while an image is open, or a decoder whose creation failed, is refused.
        if (m_opened || !m_created) {
            return false;
        }
        if (setjmp(m_error.recovery)) {
            abort_image();
            return false;
        }
        // Each pass reads one stream. A tables-only stream returns without JPEG_HEADER_OK, so the
        // loop reads on until it meets an image header or the fake end marker after the data.
        while (!m_header_ready) {
            int result = jpeg_read_header(&m_cinfo, FALSE);
            if (result == JPEG_HEADER_OK) {
                m_header_ready = true;
            } else if (m_source.hit_end) {
                // Only tables before the end of the data: there is no image.
                log_msg("jpeg error: no image header before the end of the data\n");
                abort_image();
                return false;
            }
        }
        // Checked before jpeg_start_decompress, so refused sizes never reach the decoder's buffer
        // setup.
        if (!image_size_allowed(m_cinfo.image_width, m_cinfo.image_height)) {
            log_msg("jpeg error: image %u x %u refused\n", m_cinfo.image_width, m_cinfo.image_height);
            abort_image();
            return false;
        }
        // Grayscale converts to RGB; CMYK and YCCK do not, and are refused.
        m_cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&m_cinfo);
        // The header is used up, so the next start_image reads a fresh one.
        m_header_ready = false;
        if (m_cinfo.output_components != 3) {
            abort_image();
            return false;
        }
        m_opened = true;
        return true;
    }

    bool finish_image() override {
        if (!m_opened) {
            return false;
        }
        // Cleared before the setjmp, so the decoder counts as closed whichever way this call
        // returns.
        m_opened = false;
        if (setjmp(m_error.recovery)) {
            abort_image();
            return false;
        }
        // Lines left unread (a reader that stopped early) are not decoded.
        if (m_cinfo.output_scanline < m_cinfo.output_height) {
            // jpeg_finish_decompress raises an error when lines remain unread; abort ends the
            // image without one.
            jpeg_abort_decompress(&m_cinfo);
            return true;
        }
        jpeg_finish_decompress(&m_cinfo);
        return true;
    }

    // Zero whenever no image is open.
    int get_height() const override { return m_opened ? static_cast<int>(m_cinfo.output_height) : 0; }
    int get_width() const override { return m_opened ? static_cast<int>(m_cinfo.output_width) : 0; }

    bool read_scanline(uint8_t* rgb_data) override {
        if (!m_opened || !rgb_data || m_cinfo.output_scanline >= m_cinfo.output_height) {
            return false;
        }
        if (setjmp(m_error.recovery)) {
            m_opened = false;
            abort_image();
            return false;
        }
        JSAMPROW row = rgb_data;
        // libjpeg writes straight into the caller's buffer, which must hold 3·width bytes.
        return jpeg_read_scanlines(&m_cinfo, &row, 1) == 1;
    }

    int read_scanlines(uint8_t* first_row, int pitch, int count) override {
        if (!m_opened || !first_row || count <= 0 || m_cinfo.output_scanline >= m_cinfo.output_height) {
            return 0;
        }
        JSAMPROW rows[kRowsPerRead];
        // Capped at kRowsPerRead so the rows array is never overrun. libjpeg may return fewer than
        // n lines, for example near the bottom of the image.
        const int n = count < kRowsPerRead ? count : kRowsPerRead;
        for (int i = 0; i < n; i++) {
            rows[i] = first_row + static_cast<ptrdiff_t>(i) * pitch;
        }
        if (setjmp(m_error.recovery)) {
            m_opened = false;
            abort_image();
            return 0;
        }
        return static_cast<int>(jpeg_read_scanlines(&m_cinfo, rows, static_cast<JDIMENSION>(n)));
    }

    // Set by a successful start_image; finish_image and every error path clear it.
    bool m_opened = false;

private:
    // Returns the libjpeg object to its idle state after a failure so it can still be destroyed;
    // skipped when creation itself failed.
    void abort_image() {
        m_opened = false;
        m_header_ready = false;
        if (m_created) {
            jpeg_abort_decompress(&m_cinfo);
        }
    }

    jpeg_decompress_struct m_cinfo;
    jpeg_error_unwinder m_error;
    jpeg_rw_source m_source;
    bool m_created = false;
    // True when a header has been read but no image has been started from it yet.
    bool m_header_ready = false;
};

} // namespace

jpeg_input* jpeg_input::create(pu_file* in) {
    if (!in) {
        return nullptr;
    }
    jpeg_input_impl* decoder = new jpeg_input_impl(in);
    // On failure the decoder is deleted here, so a non-null result always has its image started.
    if (!decoder->create_object() || !decoder->start_image()) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

jpeg_input* jpeg_input::create_swf_jpeg2_header_only(pu_file* in) {
    if (!in) {
        return nullptr;
    }
    jpeg_input_impl* decoder = new jpeg_input_impl(in);
    // The result holds the tables; its images come later through discard_partial_buffer and
    // start_image.
    if (!decoder->create_object() || !decoder->read_tables()) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

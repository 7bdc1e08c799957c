/*
 * Wraps a zlib stream read from another pu_file as a read-only, seekable pu_file, and separately
 * inflates one zlib block straight into a caller's buffer. zlib_make_inflater puts a zlib_inflater
 * behind pu_file's callback table; each callback casts the opaque pointer back and forwards to it,
 * and inflate_close also deletes it. Reads pass through an 8192-byte window of inflated bytes, so
 * backward seeks inside it only move the position, seeks before it restart inflation from the
 * recorded source position, and forward seeks inflate and discard. Closing gives unconsumed
 * compressed input back to the source so it stands right after the stream.
 */
#include "kit/slides/util/pu_zlib.h"

#include <zlib.h>

#include <cstring>

#include "kit/slides/util/log_msg.h"

namespace {

// Size of each compressed read from the source and of the scratch buffers that seeking and
// draining use.
constexpr int kZlibPiece = 4096;
// Inflated bytes are kept in a window so that byte-sized reads do not call
// inflate each time and short backward seeks (a JPEG reader that read ahead,
// a bitmap reader giving back unused input) need no re-inflation from the
// start. The window keeps at least kZlibHistory bytes behind the position.
constexpr int kZlibHistory = 4096;
// Twice the history, so that after the window is cut back to kZlibHistory a small read can refill
// up to 4096 fresh bytes in one inflate call.
constexpr int kZlibWindow = 2 * kZlibHistory;

// Holds one z_stream plus the window; once reading starts, m_logical_pos stays within
// m_window_base to m_window_base + m_window_len, and all three count inflated output bytes, not
// source bytes.
class zlib_inflater {
public:
    explicit zlib_inflater(pu_file* in) : m_in(in) {
        memset(&m_zstream, 0, sizeof(m_zstream));
        // Recorded so reset() can put the source back where the compressed stream starts.
        m_initial_stream_pos = in->get_position();
        if (inflateInit(&m_zstream) != Z_OK) {
            // A failed init leaves m_error set, so read() returns 0 and seek() fails;
            // m_zstream_ready stays false so close() skips inflateEnd.
            m_error = 1;
        } else {
            m_zstream_ready = true;
        }
    }

    int read(void* dst, int count);
    int seek(int position);
    int seek_to_end();
    int close();
    int tell() const { return m_logical_pos; }
    // True once zlib has reported stream end and every inflated byte up to the window's end has
    // been read; a backward seek makes it false again.
    bool eof() const { return m_at_eof && m_logical_pos >= m_window_base + m_window_len; }

private:
    int inflate_into(unsigned char* dst, int count);
    void append_history(const unsigned char* data, int count);
    void reset();
    void rewind_unused_bytes();

    pu_file* m_in;
    z_stream m_zstream;
    bool m_zstream_ready = false;
    int m_initial_stream_pos = 0;
    int m_logical_pos = 0; // bytes delivered to the reader
    bool m_at_eof = false;
    // Compressed input buffer; zlib's next_in points into it between calls, so its unread tail is
    // what rewind_unused_bytes gives back to the source.
    unsigned char m_rawdata[kZlibPiece];
    // Set by a zlib failure and cleared only by reset(), which seek() runs when moving before the
    // window.
    int m_error = 0;
    unsigned char m_window[kZlibWindow];
    int m_window_base = 0; // logical position of m_window[0]
    int m_window_len = 0;
};

// Inflates up to count bytes into dst; returns how many were produced.
int zlib_inflater::inflate_into(unsigned char* dst, int count) {
    // After stream end or an error nothing more is inflated until reset().
    if (m_error || m_at_eof || count <= 0) {
        return 0;
    }
    m_zstream.next_out = dst;
    m_zstream.avail_out = static_cast<uInt>(count);
    while (m_zstream.avail_out > 0) {
        // Refills only once zlib has consumed the whole previous piece.
        if (m_zstream.avail_in == 0) {
            int got = m_in->read_bytes(m_rawdata, kZlibPiece);
            if (got <= 0) {
                break; // the source ended inside the stream: deliver what there is
            }
            m_zstream.next_in = m_rawdata;
            m_zstream.avail_in = static_cast<uInt>(got);
        }
        // Z_SYNC_FLUSH makes zlib emit all the output it can for the input so far, so a partial
        // piece still yields bytes.
        int result = inflate(&m_zstream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            m_at_eof = true;
            break;
        }
        if (result != Z_OK) {
            m_error = 1;
            break;
        }
    }
    // Bytes produced are the request less what zlib left unfilled: count 4096 with avail_out 96 at
    // stream end gives 4000.
    return count - static_cast<int>(m_zstream.avail_out);
}

// Adds freshly inflated bytes at the window's end, dropping the oldest so it never exceeds
// kZlibWindow while base plus length stays the logical end of inflated data.
void zlib_inflater::append_history(const unsigned char* data, int count) {
    int window_end = m_window_base + m_window_len;
    // A run at least as large as the window replaces it with the run's last 8192 bytes: window end
    // 20000 and count 10000 give base 21808 and end 30000.
    if (count >= kZlibWindow) {
        memcpy(m_window, data + count - kZlibWindow, kZlibWindow);
        m_window_base = window_end + count - kZlibWindow;
        m_window_len = kZlibWindow;
        return;
    }
    // Otherwise the oldest bytes are shifted out first: length 6000 and count 3000 overflow by
    // 808, keeping 5192 old bytes at base + 808, then 8192 in all.
    int overflow = m_window_len + count - kZlibWindow;
    if (overflow > 0) {
        memmove(m_window, m_window + overflow, static_cast<size_t>(m_window_len - overflow));
        m_window_base += overflow;
        m_window_len -= overflow;
    }
    memcpy(m_window + m_window_len, data, static_cast<size_t>(count));
    m_window_len += count;
}

// Serves bytes from the window, then inflates more, until count bytes are delivered or the stream
// ends or fails; the return is the number delivered, which may be short.
int zlib_inflater::read(void* dst, int count) {
    if (m_error || count <= 0) {
        return 0;
    }
    unsigned char* out = static_cast<unsigned char*>(dst);
    int done = 0;
    while (done < count) {
        int window_end = m_window_base + m_window_len;
        // Anything already inflated at or after the position is copied out first, which is also
        // how re-reading after a backward seek works.
        if (m_logical_pos < window_end) {
            int n = window_end - m_logical_pos;
            if (n > count - done) {
                n = count - done;
            }
            memcpy(out + done, m_window + (m_logical_pos - m_window_base), static_cast<size_t>(n));
            m_logical_pos += n;
            done += n;
            continue;
        }
        if (m_error || m_at_eof) {
            break;
        }
        // A remaining need of 4096 or more bypasses the window; the output is still appended so a
        // later backward seek can reach its last bytes.
        if (count - done >= kZlibHistory) {
            // Large reads inflate straight into the caller's buffer.
            int n = inflate_into(out + done, count - done);
            if (n <= 0) {
                break;
            }
            append_history(out + done, n);
            m_logical_pos += n;
            done += n;
            continue;
        }
        // Before refilling, the window is cut to its last 4096 bytes, so at least kZlibHistory
        // stays behind the position and 4096 new bytes fit.
        if (m_window_len > kZlibHistory) {
            int drop = m_window_len - kZlibHistory;
            memmove(m_window, m_window + drop, static_cast<size_t>(kZlibHistory));
            m_window_base += drop;
            m_window_len = kZlibHistory;
        }
        int n = inflate_into(m_window + m_window_len, kZlibWindow - m_window_len);
        if (n <= 0) {
            break;
        }
        m_window_len += n;
    }
    return done;
}

// Restarts inflation from the recorded source position with an empty window; the error state is
// cleared, but a failing inflateReset sets it again.
void zlib_inflater::reset() {
    m_error = 0;
    m_at_eof = false;
    if (inflateReset(&m_zstream) != Z_OK) {
        m_error = 1;
        return;
    }
    m_zstream.next_in = nullptr;
    m_zstream.avail_in = 0;
    m_zstream.next_out = nullptr;
    m_zstream.avail_out = 0;
    m_in->set_position(m_initial_stream_pos);
    m_logical_pos = 0;
    m_window_base = 0;
    m_window_len = 0;
}

// Before the window it resets and inflates forward from 0; inside the window behind the position
// it only moves the position; otherwise it inflates forward, discarding. With base 8000 and
// position 12000, seek(9000) just sets 9000, while seek(5000) resets and reads 4096 then 904
// bytes.
int zlib_inflater::seek(int position) {
    if (position < 0) {
        return pu_file::ERROR_SEEK;
    }
    if (position < m_window_base) {
        reset();
    } else if (position < m_logical_pos) {
        m_logical_pos = position;
        return 0;
    }
    // Also catches a reset whose inflateReset failed.
    if (m_error) {
        return pu_file::ERROR_SEEK;
    }
    unsigned char scratch[kZlibPiece];
    // Skipping goes through read(), so the skipped bytes still enter the window and stay reachable
    // behind the new position.
    while (m_logical_pos < position) {
        int want = position - m_logical_pos;
        if (want > kZlibPiece) {
            want = kZlibPiece;
        }
        if (read(scratch, want) <= 0) {
            return pu_file::ERROR_SEEK; // the data ends before the target
        }
    }
    return 0;
}

// Drains the stream in 4096-byte reads until no more bytes come, leaving the position at the
// inflated length.
int zlib_inflater::seek_to_end() {
    unsigned char scratch[kZlibPiece];
    while (!m_error && read(scratch, kZlibPiece) > 0) {
    }
    return 0;
}

// Gives back the compressed bytes zlib has not consumed, so the source stands right after the
// stream, but never moves the source before the stream's start.
void zlib_inflater::rewind_unused_bytes() {
    int unused = static_cast<int>(m_zstream.avail_in);
    if (unused <= 0) {
        return;
    }
    int position = m_in->get_position();
    if (position - unused >= m_initial_stream_pos) {
        m_in->set_position(position - unused);
    }
    m_zstream.avail_in = 0;
}

// Returns ERROR_CLOSE only when inflateEnd fails; clearing m_zstream_ready keeps a second close
// from ending the stream twice.
int zlib_inflater::close() {
    rewind_unused_bytes();
    int result = 0;
    if (m_zstream_ready && inflateEnd(&m_zstream) != Z_OK) {
        result = pu_file::ERROR_CLOSE;
    }
    m_zstream_ready = false;
    return result;
}

int inflate_read(void* dst, int count, void* data) {
    return static_cast<zlib_inflater*>(data)->read(dst, count);
}

// Reports 0 bytes written for every call.
int inflate_write(const void*, int, void*) {
    return 0; // an inflating file is read-only
}

int inflate_seek(int position, void* data) {
    return static_cast<zlib_inflater*>(data)->seek(position);
}

int inflate_seek_to_end(void* data) {
    return static_cast<zlib_inflater*>(data)->seek_to_end();
}

int inflate_tell(const void* data) {
    return static_cast<const zlib_inflater*>(data)->tell();
}

bool inflate_get_eof(void* data) {
    return static_cast<zlib_inflater*>(data)->eof();
}

// Closes and frees the inflater; the data pointer must not be used after this.
int inflate_close(void* data) {
    zlib_inflater* inflater = static_cast<zlib_inflater*>(data);
    int result = inflater->close();
    delete inflater;
    return result;
}

} // namespace

// Returns nullptr for a null source; otherwise the stream is taken to start at in's current
// position, even when zlib failed to initialise, in which case reads yield nothing.
pu_file* zlib_make_inflater(pu_file* in) {
    if (!in) {
        return nullptr;
    }
    zlib_inflater* inflater = new zlib_inflater(in);
    return new pu_file(inflater, inflate_read, inflate_write, inflate_seek, inflate_seek_to_end, inflate_tell,
                       inflate_get_eof, inflate_close);
}

// Works on a local z_stream with no window and no seeking; zlib writes straight into the caller's
// buffer.
bool inflate_wrapper(pu_file* in, void* buffer, int buffer_bytes) {
    if (!in || !buffer || buffer_bytes <= 0) {
        return false;
    }
    z_stream d_stream;
    memset(&d_stream, 0, sizeof(d_stream));
    d_stream.next_out = static_cast<Bytef*>(buffer);
    d_stream.avail_out = static_cast<uInt>(buffer_bytes);
    int err = inflateInit(&d_stream);
    if (err != Z_OK) {
        log_msg("error: inflate_wrapper() inflateInit() returned %d\n", err);
        return false;
    }
    // zlib is given whole pieces; what it leaves unused is given back to the
    // source afterwards, since further tag fields may follow the block.
    unsigned char piece[kZlibPiece];
    bool input_ended = false;
    for (;;) {
        if (d_stream.avail_in == 0) {
            int got = in->read_bytes(piece, kZlibPiece);
            if (got <= 0) {
                // Input ending with the buffer full counts like a stream that overran the buffer;
                // with room left, the stream was cut short.
                if (d_stream.avail_out == 0) {
                    err = Z_BUF_ERROR; // the buffer filled as the input ended
                } else {
                    input_ended = true;
                }
                break;
            }
            d_stream.next_in = piece;
            d_stream.avail_in = static_cast<uInt>(got);
        }
        err = inflate(&d_stream, Z_SYNC_FLUSH);
        // Z_STREAM_END also lands here and ends the loop with the stream complete.
        if (err != Z_OK) {
            break;
        }
        // Only checked while input remains; with none left the loop first reads another piece.
        if (d_stream.avail_out == 0 && d_stream.avail_in > 0) {
            // The buffer is full: one more call tells stream end from overflow.
            err = inflate(&d_stream, Z_SYNC_FLUSH);
            break;
        }
    }
    // Moves the source back by the unused part of the last piece: 2500 read and 700 used sets it
    // back 1800 bytes.
    if (d_stream.avail_in > 0) {
        in->set_position(in->get_position() - static_cast<int>(d_stream.avail_in));
    }
    if (input_ended) {
        log_msg("error: inflate_wrapper() input ended before the stream\n");
        inflateEnd(&d_stream);
        return false;
    }
    // An outcome other than stream end is only logged; just an early input end or an inflateEnd
    // failure makes the result false.
    if (err != Z_STREAM_END) {
        log_msg("error: inflate_wrapper() inflate() returned %d\n", err);
    }
    err = inflateEnd(&d_stream);
    if (err != Z_OK) {
        log_msg("error: inflate_wrapper() inflateEnd() return %d\n", err);
        return false;
    }
    return true;
}

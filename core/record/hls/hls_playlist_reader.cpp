/*
 * Splits a playlist text into lines and reads the target duration, the media sequence and the
 * entries into one CM3u8Playlist. An "#EXTINF" line sets a pending length and arms expectUri. The
 * next line that the rule accepts as a URI then becomes an entry with that length. Tags are found
 * anywhere in a line, and a repeated tag overwrites the earlier one.
 */
#include "core/record/hls/hls_playlist_reader.h"

#include "core/record/number_text.h"

namespace qv_record {

namespace {

// The text of a line from from on (empty past its end), as a number.
double NumberFrom(const std::string& line, size_t from) {
    return from >= line.size() ? 0.0 : ParseDouble(line.substr(from));
}

// Leading decimal digits from from on; false without any or past 64 bits.
bool SequenceFrom(const std::string& line, size_t from, uint64_t& value) {
    uint64_t v = 0;
    size_t i = from;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(line[i] - '0');
        // Overflow guard: v * 10 + digit stays at or below UINT64_MAX exactly when v is at most
        // (UINT64_MAX - digit) / 10, so twenty nines fail here.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    // With no digits, or after the overflow above, value is left untouched.
    if (i == from)
        return false;
    value = v;
    return true;
}

} // namespace

CM3u8Playlist ReadM3u8Playlist(const std::string& text, M3u8UriRule rule) {
    CM3u8Playlist out;
    bool expectUri = false;
    DWORD pendingMs = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        // Under kNextLine an unterminated last piece is dropped.
        if (lf == std::string::npos && rule == M3u8UriRule::kNextLine)
            break;
        size_t end = lf == std::string::npos ? text.size() : lf;
        const size_t next = lf == std::string::npos ? text.size() : lf + 1;
        if (lf != std::string::npos)
            out.sawLineFeed = true;
        if (end > pos && text[end - 1] == '\r')
            --end;
        const std::string line = text.substr(pos, end - pos);
        pos = next;
        if (expectUri) {
            // Any line is the URI here, even a blank line or a tag, and it is not scanned for
            // tags.
            if (rule == M3u8UriRule::kNextLine) {
                out.entries.push_back({line, pendingMs});
                expectUri = false;
                continue;
            }
            // Blank and '#' lines fall through to the tag checks, so a further "#EXTINF" replaces
            // pendingMs.
            if (!line.empty() && line[0] != '#') {
                out.entries.push_back({line, pendingMs});
                expectUri = false;
                continue;
            }
        }
        if (line.find("#EXTM3U") != std::string::npos || line.find("#EXT-X-VERSION") != std::string::npos)
            continue;
        size_t tag = line.find("#EXT-X-TARGETDURATION");
        if (tag != std::string::npos) {
            out.hasTarget = true;
            out.targetSeconds = NumberFrom(line, tag + 22);
            continue;
        }
        tag = line.find("#EXT-X-MEDIA-SEQUENCE");
        if (tag != std::string::npos) {
            // A failed read clears hasSequence but leaves any mediaSequence read earlier.
            out.hasSequence = SequenceFrom(line, tag + 22, out.mediaSequence);
            continue;
        }
        tag = line.find("#EXTINF");
        if (tag != std::string::npos) {
            pendingMs = TruncToLow32(NumberFrom(line, tag + 8) * 1000.0);
            expectUri = true;
        }
    }
    return out;
}

} // namespace qv_record

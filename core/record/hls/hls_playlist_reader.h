// The line reader of HLS media playlists, shared by the recorded-session HLS
// reader (CHlsPlayer) and the live HLS player: target duration, media
// sequence and the entries with their URI as written and their EXTINF
// length. The two players differ only in which line after "#EXTINF" is the
// URI and whether text after the last LF counts; the rule says which.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base_types.h"

namespace qv_record {

enum class M3u8UriRule {
    // Recordings: the very next line is the URI, whatever it holds; text
    // after the last LF is not read.
    kNextLine,
    // Live playlists: the first non-empty line not starting with '#' after
    // "#EXTINF" is the URI (blank and comment lines between are skipped);
    // text after the last LF is a line like any other.
    kFirstUriLine,
};

struct CM3u8Entry {
    std::string uri;      // as written, query included
    DWORD durationMs = 0; // the EXTINF length, truncated to whole ms
};

struct CM3u8Playlist {
    bool hasTarget = false;
    double targetSeconds = 0; // the EXT-X-TARGETDURATION value as written
    bool hasSequence = false;
    uint64_t mediaSequence = 0; // EXT-X-MEDIA-SEQUENCE: the first entry's number
    std::vector<CM3u8Entry> entries;
    bool sawLineFeed = false; // at least one LF in the text
};

// Reads a playlist text. Lines end at LF; one CR before it is dropped (CRLF
// playlists are legal). Never fails: what cannot be read is left out.
CM3u8Playlist ReadM3u8Playlist(const std::string& text, M3u8UriRule rule);

} // namespace qv_record

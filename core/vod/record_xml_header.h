// The record XML's header as the recorded-session player reads it (the
// attributes that choose the reader and describe the recording), the reader
// choice, and the CDN list that turns one base URL into one per CDN. Pure
// functions over texts that come from the network; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"

struct CRecordXmlHeader {
    std::string hls, hlsAudioOnly, hlsV2, hlsAudioOnlyV2, mobileNormal;
    std::string startTime, continueFlag, videoWidth, videoHeight, duration, kbps, noVideo, storage;
    std::string loadVideoMd5, onlyAudioMd5;
    bool hasLoadVideoMd5 = false;
    bool hasOnlyAudioMd5 = false;

    // "hlsv2" when set, else "hls"; the same for the audio-only playlist.
    const std::string& Playlist() const { return hlsV2.empty() ? hls : hlsV2; }
    const std::string& AudioOnlyPlaylist() const {
        return hlsAudioOnlyV2.empty() ? hlsAudioOnly : hlsAudioOnlyV2;
    }
    // Recordings up to 2015-01-01 (compared as bytes; an empty time is old)
    // were never published as HLS.
    bool Old() const { return startTime.compare("2015-01-01") <= 0; }
    DWORD WidthValue() const;
    DWORD HeightValue() const;
    // Seconds x 1000 + 0.5, truncated ("12.3456" is 12346).
    DWORD DurationMs() const;
    // kbps x 1000 in bit/s, 200000 when that is 0.
    DWORD BandwidthBps() const;
    // The FLV readers, not HLS: an old session, "continue" exactly "false",
    // or no playlist for the variant asked for.
    bool UseFlv(bool audioOnly) const;
};

// Reads the header attributes of a (possibly partial) record XML.
void ParseRecordXmlHeader(const std::string& xml, CRecordXmlHeader& out);

// An https URL keeps its scheme (the HTTP client checks the certificate);
// only the first ":443/" becomes "/", so it matches the same CDN written
// without the port.
std::string DropDefaultHttpsPort(const std::string& url);

// The base URLs of a recording on every CDN of aCdnList (a JSON array of
// {"cdn": "<prefix>"}): when one entry is a prefix of aBaseUrl, each entry
// followed by the rest of aBaseUrl, the matching entry first. true and aOut
// filled on a match; false (aOut untouched) when the list is empty, not an
// array, or nothing matches.
bool BaseUrlsFromCdnList(const std::string& aCdnList, const std::string& aBaseUrl,
                         std::vector<std::string>& aOut);

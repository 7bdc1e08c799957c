/*
 * Reads the record XML's header attributes into CRecordXmlHeader and turns its text fields into
 * numbers, with clamping and defaults. It also expands a base URL into one URL per CDN from a JSON
 * list. Each attribute is read on its own, so an absent one leaves its field empty. Only the two
 * padding signatures also record whether they were present.
 */
#include "core/vod/record_xml_header.h"

#include <cjson/cJSON.h>

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"
#include "core/record/number_text.h"

namespace {

// The value is cleared first, so a missing attribute leaves an empty string. The result is true
// only when CUtilAPI::XMLGetAttribute returns 0.
bool Attr(const std::string& xml, const char* name, std::string& value) {
    value.clear();
    return CUtilAPI::XMLGetAttribute(xml, name, value) == 0;
}

DWORD DecimalValue(const std::string& text) {
    // Negative values become 0, and values above 32 bits are clamped to 0xFFFFFFFF. The test shows
    // "360x" reading as 360.
    const int64_t v = qv_record::ParseInt64(text);
    return v < 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(v, 0xFFFFFFFF));
}

} // namespace

DWORD CRecordXmlHeader::WidthValue() const {
    return DecimalValue(videoWidth);
}

DWORD CRecordXmlHeader::HeightValue() const {
    return DecimalValue(videoHeight);
}

DWORD CRecordXmlHeader::DurationMs() const {
    return qv_record::DurationToMs(qv_record::ParseDouble(duration));
}

DWORD CRecordXmlHeader::BandwidthBps() const {
    // "0.0009" kbps is 0.9 bit/s, which truncates to 0, so the 200000 default applies, as it does
    // for an absent kbps. "512" gives 512000.
    const DWORD bps = qv_record::TruncToLow32(qv_record::ParseDouble(kbps) * 1000);
    return bps ? bps : 200000;
}

bool CRecordXmlHeader::UseFlv(bool audioOnly) const {
    // "continue" is compared exactly, so "False" still allows HLS. Which playlist must be
    // non-empty depends on audioOnly.
    return Old() || continueFlag == "false" || (audioOnly ? AudioOnlyPlaylist() : Playlist()).empty();
}

void ParseRecordXmlHeader(const std::string& xml, CRecordXmlHeader& h) {
    Attr(xml, "hls", h.hls);
    Attr(xml, "hlsaudioonly", h.hlsAudioOnly);
    Attr(xml, "hlsv2", h.hlsV2);
    Attr(xml, "hlsaudioonlyv2", h.hlsAudioOnlyV2);
    Attr(xml, "mobilenormal", h.mobileNormal);
    Attr(xml, "starttime", h.startTime);
    Attr(xml, "continue", h.continueFlag);
    Attr(xml, "videowidth", h.videoWidth);
    Attr(xml, "videoheight", h.videoHeight);
    Attr(xml, "duration", h.duration);
    Attr(xml, "kbps", h.kbps);
    Attr(xml, "novideo", h.noVideo);
    Attr(xml, "storage", h.storage);
    h.hasLoadVideoMd5 = Attr(xml, "loadvideomd5", h.loadVideoMd5);
    h.hasOnlyAudioMd5 = Attr(xml, "onlyaudiomd5", h.onlyAudioMd5);
}

std::string DropDefaultHttpsPort(const std::string& url) {
    if (url.compare(0, 8, "https://") != 0)
        return url;
    std::string out = url;
    size_t p = out.find(":443/");
    if (p != std::string::npos)
        out.replace(p, 5, "/");
    return out;
}

bool BaseUrlsFromCdnList(const std::string& aCdnList, const std::string& aBaseUrl,
                         std::vector<std::string>& aOut) {
    if (aCdnList.empty() || aBaseUrl.empty())
        return false;
    cJSON* root = cJSON_Parse(aCdnList.c_str());
    if (!root || !cJSON_IsArray(root)) {
        QV_LOG_WARN("error root=" << static_cast<const void*>(root) << ", type=" << (root ? root->type : -1));
        cJSON_Delete(root);
        return false;
    }
    std::vector<std::string> cdns;
    const int count = cJSON_GetArraySize(root);
    for (int i = 0; i < count; ++i) {
        cJSON* item = cJSON_GetArrayItem(root, i);
        cJSON* cdn = cJSON_IsObject(item) ? cJSON_GetObjectItemCaseSensitive(item, "cdn") : nullptr;
        if (!cJSON_IsString(cdn) || !cdn->valuestring || !*cdn->valuestring)
            continue;
        std::string entry = cdn->valuestring;
        if (entry.back() != '/')
            entry += '/';
        entry = DropDefaultHttpsPort(entry);
        cdns.push_back(entry);
    }
    cJSON_Delete(root);
    auto match = std::find_if(cdns.begin(), cdns.end(),
                              [&](const std::string& e) { return aBaseUrl.compare(0, e.size(), e) == 0; });
    // Only the first matching entry in list order is used. A match as long as the whole base URL
    // would leave nothing to append, so it is refused.
    if (match == cdns.end() || match->size() == aBaseUrl.size()) {
        QV_LOG_WARN("error ,There is not a match with cdn list and baseurl,strBaseUrl=" << aBaseUrl);
        return false;
    }
    const std::string suffix = aBaseUrl.substr(match->size());
    // The matching entry moves to the front while the others keep their order: [a, b, c] with b
    // matching becomes [b, a, c].
    std::rotate(cdns.begin(), match, match + 1);
    // aOut is cleared only after a match, so every false return leaves the caller's vector as it
    // was.
    aOut.clear();
    std::string text = "[";
    for (const std::string& e : cdns) {
        aOut.push_back(e + suffix);
        text += aOut.back() + ",";
    }
    QV_LOG_INFO("strBaseUrlList=" << text << "]");
    return true;
}

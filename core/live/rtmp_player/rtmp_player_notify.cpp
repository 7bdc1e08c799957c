// The stream notifications the RTMP live viewer handles itself: every data
// message or command the session does not route elsewhere. One table names
// each notification, the values it needs and its handler; the handlers
// shared with the other live players are in core/live/common/live_notify.h.
// Main task thread only.
#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/session/live_notify.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/media/rtmp/rtmp_param_reader.h"

// Each notification name is logged, then matched against the table by a linear scan, and only the
// first matching row runs; a name that no row matches is logged and nothing else happens.
void CRtmpPlayer::OnMetaData(CRtmpNotify* notify, unsigned int timestamp) {
    if (!notify)
        return;
    const std::string& name = notify->GetName();
    QV_LOG_INFO_THIS("notify action=" << name);
    using Handler = void (*)(CRtmpPlayer&, const CParamReader&, DWORD);
    struct Row {
        const char* name;
        size_t values; // fewer values than this: ignored
        Handler handle;
    };
    // Values are read from 0 here: the first value is p.Str(0).
    static const Row kRows[] = {
        {"onImageData", 9,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD ts) {
             // The values are passed in the order 0, 1, 5, 4, 6, so values 4 and 5 swap places
             // relative to their index; values 2, 3 and 7 are not read.
             self.OnImageData(p.UInt(0), p.UInt(1), p.UInt(5), p.UInt(4), ts, p.Str(6));
             // Value 8 may arrive as either a string or a number. A string goes to the string form
             // of OnAnimation, and anything else is read as an unsigned number.
             const CAmfType* step = p.Get(8);
             if (step && step->AsString())
                 self.OnAnimation(p.Str(8), ts);
             else
                 self.OnAnimation(p.UInt(8), ts);
         }},
        {"onXmlNotify", 1,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD ts) { self.OnXmlNotify(p.Str(0), ts); }},
        {"onTotalUserNumNotify", 1,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) { LiveNotifyOnlineCount(self, p.UInt(0)); }},
        {"OnLiveDemand", 1,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) {
             // Any nonzero value counts as open, so both 1 and -1 open.
             const BOOL open = p.Int(0) != 0 ? TRUE : FALSE;
             QV_LOG_INFO("OnLiveDemand " << (open ? "Open" : "Close"));
             // Without a wrapper the demand is only logged.
             if (self.m_pWrapper)
                 self.m_pWrapper->OnLiveDemand(open);
         }},
        {"onAVIndex", 1, [](CRtmpPlayer& self, const CParamReader& p, DWORD) { self.OnAVIndex(p.Str(0)); }},
        {"onLayout", 1,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) { LiveNotifyLayout(self, p.UInt(0)); }},
        {"OnAudioCodec", 1,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) {
             // A nonzero value selects AAC and zero selects Speex, as the following log line
             // reports.
             self.m_decode.SetAac(p.Int(0) != 0);
             QV_LOG_INFO("OnAudioCodec Set AudioType =" << (self.m_decode.IsAac() ? "aac" : "speex"));
         }},
        {"onLiveText", 2,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) { self.OnLiveTextNotify(p.Str(1)); }},
        {"onLottery", 2,
         [](CRtmpPlayer& self, const CParamReader& p, DWORD) {
             QV_LOG_INFO("onLottery  cmd=" << p.UInt(0) << ", info=" << p.Str(1));
             LiveNotifyLottery(self, p.UInt(0), p.Str(1));
         }},
    };
    for (const Row& row : kRows) {
        if (name != row.name)
            continue;
        // A notification with too few values is dropped whole and its handler never runs. For
        // example, "onLottery" with one value logs "1 values, 2 needed".
        if (notify->GetParamCount() < row.values) {
            QV_LOG_WARN_THIS(name << " with " << notify->GetParamCount() << " values, " << row.values
                                  << " needed");
            return;
        }
        // The reader is built only after the count check, so a handler can index values 0 to
        // values-1.
        const CParamReader params(notify->GetParams());
        row.handle(*this, params, timestamp);
        return;
    }
}

// Only the "document action" module is acted on; a module that parses but has another name is
// logged as unknown.
void CRtmpPlayer::OnXmlNotify(const std::string& xml, DWORD timestamp) {
    std::string module, frameIdx;
    if (!LiveParseXmlNotify(xml, module, frameIdx)) {
        QV_LOG_ERROR_THIS("wrong COMMON_XML_NOTIFY " << xml);
        return;
    }
    if (module == "document action") {
        LiveNotifyDocumentAction(*this, frameIdx, timestamp);
        return;
    }
    QV_LOG_INFO_THIS("unknown COMMON_XML_NOTIFY " << module);
}

// Only the first "screen" element is used. A nonzero return from the lookup leaves the delay, sink
// and picture size unchanged.
void CRtmpPlayer::OnAVIndex(const std::string& xml) {
    std::string element;
    DWORD offset = 0;
    if (CUtilAPI::XMLGetElement(xml, offset, "screen", element, TRUE) != 0)
        return;
    // Only the element's own tag: a child's attributes are not its own.
    const std::string tag = element.substr(0, element.find('>'));
    std::string stop;
    CUtilAPI::XMLGetAttribute(tag, "stop", stop);
    // A non-empty stop attribute marks the screen as stopped. For example, "stop" set gives a 3000
    // ms delay and a picture size of 0x0, while width 640 and height 480 without stop give 6000 ms
    // and 640x480.
    if (!stop.empty()) {
        m_media.SetMaxDelay(3000);
        // The sink lock is held to the end of the branch, so it also covers the picture-size
        // updates that follow.
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnScreenStatus(FALSE);
        m_decode.SetMetaWidth(0);
        m_decode.SetMetaHeight(0);
    } else {
        m_media.SetMaxDelay(6000);
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnScreenStatus(TRUE);
        std::string width, height;
        CUtilAPI::XMLGetAttribute(tag, "width", width);
        CUtilAPI::XMLGetAttribute(tag, "height", height);
        // A missing width or height keeps whatever value was set earlier.
        if (!width.empty())
            m_decode.SetMetaWidth(static_cast<DWORD>(ReadLeadingNumber(width)));
        if (!height.empty())
            m_decode.SetMetaHeight(static_cast<DWORD>(ReadLeadingNumber(height)));
    }
    QV_LOG_INFO_THIS("set maxdelay=" << m_media.MaxDelay());
}

void CRtmpPlayer::OnLiveTextNotify(const std::string& xml) {
    std::string lang, text;
    // If the text cannot be parsed, it is logged and nothing is forwarded.
    if (!LiveParseLiveTextEms(xml, lang, text)) {
        QV_LOG_ERROR_THIS("onLiveText get ems fail,data:" << xml);
        return;
    }
    QV_LOG_INFO_THIS("onLiveText lang=" << lang << ", text=" << text);
    LiveNotifyLiveText(*this, lang, text);
}

// The WebSocket live viewer's tag handlers: FLV audio through the decode
// pipeline (decoded here, on the main task thread), H.264 to the pipeline's
// decode thread and its newest-picture slot or handed out as Annex B, and the
// session's XML commands carried in script-data tags.
#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/live/common/live_xml_guard.h"
#include "core/media/amf/amf_object.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/wslive/ws_live_player.h"

namespace {

constexpr DWORD kFlvVideoHeaderLen = 5;

} // namespace

bool CHttpPlayer::DecodeWanted() {
    const int status = m_playstatus.load();
    return status == PS_PLAYING ||
           (m_bReconnectPlaying.load() &&
            (status == PS_CONNECTING || status == PS_HANDSHAKE || status == PS_RECONNECT));
}

// ---- tag handlers (main task thread) ----

void CHttpPlayer::HandleAudioData(CDataPackage& body, DWORD ts) {
    if (m_bIsSpeaker)
        return; // the viewer's own voice would come back
    // The FLV audio front every live player shares: codec from the first
    // tag, the AAC configuration as the tag holds it, ADTS before each frame.
    m_decode.PlayAudio(body, ts, true);
}

void CHttpPlayer::HandleVideoData(CDataPackage& body, DWORD ts) {
    BYTE head[2] = {0, 0};
    if (body.GetPackageLength() < kFlvVideoHeaderLen || body.Peek(head, 2) != RV_OK) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    using Kind = CLiveDecodePipeline::CVideoMsg::Kind;
    int kind = Kind::kOtherFrame;
    if (head[0] == 0x17)
        kind = head[1] == 1 ? Kind::kKeyFrame : Kind::kSequenceHeader;
    std::string payload = body.FlattenPackage().substr(kFlvVideoHeaderLen);
    if (payload.empty()) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    auto annexB = [&](int type) {
        BYTE* out = nullptr;
        DWORD outLen = 0;
        m_flvToAnnexB.TransferFlv(static_cast<AVCPackageType>(type), reinterpret_cast<const BYTE*>(payload.data()),
                                  static_cast<DWORD>(payload.size()), out, outLen);
        if (out && outLen)
            CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnVideo(ts, out, outLen, 0, 0, FALSE); });
    };
    if (kind == Kind::kSequenceHeader) {
        // A configuration goes to the decoder whatever the switches.
        if (m_bRawH264)
            annexB(kind);
        else
            m_decode.DecodeFrame(kind, std::move(payload), 0);
        return;
    }
    if (m_bVideoCacheOn) {
        if (kind == Kind::kOtherFrame && m_decodeCache.empty()) {
            QV_LOG_WARN_THIS("cache not start with K ...");
        } else {
            if (kind == Kind::kKeyFrame)
                m_decodeCache.clear();
            m_decodeCache.push_back(payload);
            m_dwLastCachedTime = ts;
        }
    }
    if (m_bNoVideo.load() || m_bPause.load())
        return;
    if (kind == Kind::kKeyFrame) {
        m_bGotKeyFrame = true;
    } else if (!m_bGotKeyFrame) {
        QV_LOG_WARN_THIS("not start with K frame drop this P frame...");
        return;
    }
    if (m_bRawH264) {
        annexB(kind);
        return;
    }
    // The sink lock before the pipeline's decoder lock, as in the play
    // timer, which holds it around this call: without a decode thread the
    // frame is decoded and shown here.
    CLockObjT<CMutexWrapper> sinkGuard(m_channel.SinkLock());
    m_decode.DecodeFrame(kind, std::move(payload), ts);
    // Each posted frame hands out the picture already waiting, if any.
    m_decode.TakeNewestPicture();
}

void CHttpPlayer::HandleMetaData(CDataPackage& body, DWORD ts) {
    const DWORD length = body.GetPackageLength();
    if (length < 4)
        return;
    // The script-data end marker (00 00 09) is not part of the message.
    std::string flat = body.FlattenPackage();
    flat.resize(flat.size() - 3);
    CDataPackage package(static_cast<DWORD>(flat.size()), flat.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(flat.size()));
    CFlashStream stream(package, FALSE);
    CRtmpNotify notify;
    if (notify.Decode(stream) != RV_OK) {
        QV_LOG_ERROR_THIS("parse metadata fail...");
        return;
    }
    const size_t count = notify.GetParamCount();
    if (count >= 2)
        QV_LOG_WARN_THIS("metadata param number:" << count << " more than 1 ...");
    std::string xml;
    const CAmfType* first = count > 0 ? notify.GetParam(0) : nullptr;
    const CAmfPropertyList* properties = nullptr;
    if (first && first->AsObject())
        properties = first->AsObject();
    else if (first && first->AsEcmaArray())
        properties = first->AsEcmaArray();
    if (properties && properties->GetCount() > 0) {
        if (properties->GetCount() >= 2)
            QV_LOG_WARN_THIS("metadata array number=" << properties->GetCount() << " more than 1 ...");
        const CAmfType* value = properties->GetProperty(0)->GetValue();
        if (value && (value->GetType() == AMF_STRING || value->GetType() == AMF_LONG_STRING) && value->AsString())
            xml = value->AsString()->GetValue();
    }
    TiXmlDocument doc;
    const TiXmlElement* root = LiveParseCommandXml(doc, xml) ? doc.RootElement() : nullptr;
    if (!root) {
        QV_LOG_ERROR_THIS("XML get FirstChildElement fail,data=" << xml);
        return;
    }
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        HandleXmlData(xml, *child, ts);
        if (m_playstatus.load() == PS_FINISHED)
            return;
    }
}

int CHttpPlayer::StartSpeakerAudio(bool isSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << isSpeaker << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", m_bNoAudio=" << m_bNoAudio.load() << ", m_LastAudio=" << m_LastAudio);
    if (isSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio.load();
        m_bIsSpeaker = true;
        m_bNoAudio = true;
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = false;
        m_bNoAudio = m_LastAudio;
    }
    return 0;
}

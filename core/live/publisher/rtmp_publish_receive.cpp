// Two-way audio: the other speakers' bodies received on "webvoice", sorted
// into at most two channels in sequence order, decoded and mixed on the
// publisher's 40 ms tick at the pace of the application's play queue.
// Everything here runs on the main task thread.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/live/publisher/rtmp_publish_msgs.h"
#include "core/live/publisher/speaker_bodies.h"
#include "core/media/codec/audio/uni_audio_decoder.h"

namespace {
// At most two other speakers are decoded and mixed; bodies for a third channel are dropped while
// two exist.
constexpr DWORD kMaxChannels = 2;
// An arrival gap above this is only logged; the packet is still queued.
constexpr DWORD kLateArrivalMs = 300;
} // namespace

// Every audio body is counted, even when audio is closed. The checks follow the parser's result: a
// codec mismatch is rejected before truncation or a bad version.
void CRtmpPublish::OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int /*timestamp*/) {
    if (!bAudio)
        return;
    ++m_dwRecvAudioNum;
    if (m_bCloseAudio)
        return;
    const DWORD now = get_tick_count();
    const std::string bytes = data.FlattenPackage();
    CWebvoicePacket packet;
    const WebvoiceParse parsed = ParseWebvoiceBody(reinterpret_cast<const BYTE*>(bytes.data()),
                                                   static_cast<DWORD>(bytes.size()), packet);
    if (parsed == WEBVOICE_EMPTY) {
        QV_LOG_ERROR_THIS("empty audio body dropped");
        return;
    }
    if (parsed == WEBVOICE_UNKNOWN_TAG) {
        QV_LOG_ERROR_THIS("RTMP Body first byte=" << static_cast<int>(packet.tagByte)
                                                  << ", unknow audio type="
                                                  << static_cast<int>(packet.soundFormat));
        return;
    }
    if (packet.soundFormat == kFlvSoundSpeex && m_bIsAac) {
        QV_LOG_ERROR_THIS("use aac but recv speex rtmp body !!!");
        return;
    }
    if (packet.soundFormat == kFlvSoundAac && !m_bIsAac) {
        QV_LOG_ERROR_THIS("use speex but recv aac rtmp body !!!");
        return;
    }
    if (parsed == WEBVOICE_TRUNCATED) {
        QV_LOG_ERROR_THIS("audio body of " << bytes.size() << " bytes is shorter than its header, dropped");
        return;
    }
    if (parsed == WEBVOICE_BAD_VERSION) {
        QV_LOG_ERROR_THIS("error rtp version=" << static_cast<int>(packet.version));
        return;
    }
    auto found = std::find_if(
        m_audioChannelList.begin(), m_audioChannelList.end(),
        [&](const std::unique_ptr<CAudioChannel>& c) { return c->m_dwChannelID == packet.channel; });
    CAudioChannel* channel = found == m_audioChannelList.end() ? nullptr : found->get();
    if (!channel) {
        if (m_audioChannelList.size() >= kMaxChannels) {
            QV_LOG_ERROR_THIS("audio channel number >= 2");
            return;
        }
        // A new channel is created only while there is room and the RTP payload type matches the
        // session codec. The decoder kind is 0 for AAC and 1 for Speex, at the output rate and
        // channel count.
        int kind;
        if (packet.payloadType == kRtpAac1 || packet.payloadType == kRtpAac2) {
            if (!m_bIsAac) {
                QV_LOG_ERROR_THIS("use speex but recv aac rtp payload !!!");
                return;
            }
            kind = 0;
        } else if (packet.payloadType == kRtpSpeex) {
            if (m_bIsAac) {
                QV_LOG_ERROR_THIS("use aac but recv speex rtp payload !!!");
                return;
            }
            kind = 1;
        } else {
            QV_LOG_ERROR_THIS("Unknow rtp payload type=" << static_cast<int>(packet.payloadType));
            return;
        }
        IUniAudioDecoder* decoder = CreateUniAudioDecode(kind, static_cast<int>(m_dwOutSampleRate),
                                                         static_cast<int>(m_dwOutChannels));
        if (!decoder) {
            QV_LOG_ERROR_THIS("CreateUniAudioDecode error");
            return;
        }
        auto created = std::make_unique<CAudioChannel>();
        created->m_dwChannelID = packet.channel;
        created->m_dwLastRecvTime = now;
        created->m_pDecoder = decoder;
        channel = created.get();
        m_audioChannelList.push_back(std::move(created));
        QV_LOG_INFO_THIS("Create an new audio channel channelID=" << packet.channel << ",  audio type ="
                                                                  << static_cast<int>(packet.payloadType));
    }
    if (LiveTickAfter(now, channel->m_dwLastRecvTime + kLateArrivalMs))
        QV_LOG_WARN_THIS("recv audio diff time is too big channelID:"
                         << channel->m_dwChannelID << ", DiffTime=" << now - channel->m_dwLastRecvTime
                         << ", NowRecvTimeStamp=" << now
                         << ", LastRecvAudioTime=" << channel->m_dwLastRecvTime);
    CAudioData item;
    item.m_dwSeq = packet.seq;
    item.m_strData.assign(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
    item.m_wLevel = packet.level;
    const DWORD seq = packet.seq;
    const DWORD last = channel->m_dwLastSeq;
    std::list<CAudioData>& list = channel->m_dataList;
    DWORD newLast = seq;
    // Appended in these cases: the channel's first packet (the 0xFFFF mark), the next number in
    // order, or a new SSRC. A repeat of the last number is dropped before the receive time is
    // refreshed. A gap is appended and logged. A lower number is inserted in order; for example,
    // with last 12 and [11, 12] waiting, 9 goes in front and last stays 12.
    if (last == 0xFFFF || seq == last + 1 || packet.ssrc != channel->m_dwSSRC) {
        list.push_back(std::move(item));
    } else if (seq == last) {
        QV_LOG_WARN_THIS("Repeat Package:channelID=" << channel->m_dwChannelID << ", rtpSeq=" << seq
                                                     << ", lastSeq=" << last);
        return;
    } else if (seq > last) {
        QV_LOG_WARN_THIS("Lost Package:channelID=" << channel->m_dwChannelID << ", rtpSeq=" << seq
                                                   << ", lastSeq=" << last << ", LostNum=" << seq - last);
        list.push_back(std::move(item));
    } else {
        QV_LOG_WARN_THIS("Out of Order:channelID=" << channel->m_dwChannelID << ", rtpSeq=" << seq
                                                   << ", lastSeq=" << last);
        auto at =
            std::find_if(list.begin(), list.end(), [&](const CAudioData& d) { return d.m_dwSeq >= seq; });
        if (at != list.end() && at->m_dwSeq == seq)
            return; // already waiting
        list.insert(at, std::move(item));
        newLast = list.back().m_dwSeq;
    }
    // Updated only for an accepted packet, so a repeat or duplicate leaves the channel's state as
    // it was.
    channel->m_dwSSRC = packet.ssrc;
    channel->m_dwLastRecvTime = now;
    channel->m_dwLastSeq = newLast;
}

// Erases any channel silent for longer than its timeout (10 s by default); the unique_ptr deletes
// the channel with it. Returns the total number of packets still waiting in the remaining
// channels.
DWORD CRtmpPublish::GetAudioNum() {
    const DWORD now = get_tick_count();
    DWORD total = 0;
    for (auto it = m_audioChannelList.begin(); it != m_audioChannelList.end();) {
        CAudioChannel& channel = **it;
        if (LiveTickAfter(now, channel.m_dwLastRecvTime + channel.m_dwTimeout)) {
            QV_LOG_WARN_THIS(
                "Long time no audio data and delete a channel channelID=" << channel.m_dwChannelID);
            it = m_audioChannelList.erase(it);
            continue;
        }
        total += static_cast<DWORD>(channel.m_dataList.size());
        ++it;
    }
    return total;
}

// Takes at most one packet from the head of each channel per call. A packet that fails to decode
// is still consumed.
void CRtmpPublish::HandleAudio() {
    if (!m_pSink || m_audioChannelList.empty())
        return;
    if (m_audioChannelList.size() > kMaxChannels) {
        QV_LOG_ERROR_THIS("audio channel is more than 2 !!!!! ");
        return;
    }
    struct Decoded {
        std::string pcm; // copied: the decoder's buffer is reused by its next call
        WORD level = 0;
    };
    std::vector<Decoded> blocks;
    for (const std::unique_ptr<CAudioChannel>& channel : m_audioChannelList) {
        if (channel->m_dataList.empty())
            continue;
        CAudioData packet = std::move(channel->m_dataList.front());
        channel->m_dataList.pop_front();
        unsigned char* pcm = nullptr;
        unsigned int pcmLen = 0;
        unsigned short level = packet.m_wLevel;
        if (channel->m_pDecoder->Decode(reinterpret_cast<unsigned char*>(packet.m_strData.data()),
                                        static_cast<int>(packet.m_strData.size()), pcm, pcmLen, level) != 0 ||
            !pcm) {
            QV_LOG_ERROR_THIS("AudioDecodeFrame error");
            continue;
        }
        blocks.push_back(Decoded{std::string(reinterpret_cast<const char*>(pcm), pcmLen), level});
    }
    if (blocks.size() == 2) {
        // Mixed over the common length; the longer block's rest follows as it is.
        const Decoded& a = blocks[0];
        const Decoded& b = blocks[1];
        // Rounded down to an even byte count for 16-bit samples. With blocks of 640 and 321 bytes,
        // 320 bytes are mixed, and bytes 320 to 639 of the longer block follow unmixed.
        const size_t common = std::min(a.pcm.size(), b.pcm.size()) & ~static_cast<size_t>(1);
        const Decoded& longer = a.pcm.size() >= b.pcm.size() ? a : b;
        std::string out(longer.pcm.size(), '\0');
        if (common) {
            const unsigned char* mix = m_codecUtil.AudioMix(
                reinterpret_cast<const unsigned char*>(a.pcm.data()),
                reinterpret_cast<const unsigned char*>(b.pcm.data()), static_cast<int>(common), 16);
            // If the mix fails, nothing is delivered this tick, even though both packets were
            // already taken.
            if (!mix)
                return;
            std::memcpy(out.data(), mix, common);
        }
        std::memcpy(out.data() + common, longer.pcm.data() + common, longer.pcm.size() - common);
        // The level is recomputed over the mixed samples (byte count halved) instead of using
        // either speaker's level.
        const WORD level = static_cast<WORD>(CodecUtil::GetVolumeLevel(
            reinterpret_cast<const short*>(out.data()), static_cast<int>(out.size() / 2)));
        m_pSink->OnPublishAudio(reinterpret_cast<const BYTE*>(out.data()), static_cast<DWORD>(out.size()),
                                level);
        ++m_dwPostAudioNum;
    } else if (blocks.size() == 1) {
        m_pSink->OnPublishAudio(reinterpret_cast<const BYTE*>(blocks[0].pcm.data()),
                                static_cast<DWORD>(blocks[0].pcm.size()), blocks[0].level);
        ++m_dwPostAudioNum;
    } else {
        QV_LOG_WARN_THIS("no audio data...");
    }
}

// Thins a backed-up channel by removing every step-th waiting packet: every 3rd above 200, every
// 5th above 100, every 10th above 50. For example, 120 waiting gives step 5, so 24 are removed and
// 96 remain.
void CRtmpPublish::HandleDrop() {
    for (const std::unique_ptr<CAudioChannel>& channel : m_audioChannelList) {
        const size_t before = channel->m_dataList.size();
        size_t step = 0;
        if (before > 200)
            step = 3;
        else if (before > 100)
            step = 5;
        else if (before > 50)
            step = 10;
        if (!step)
            continue;
        size_t number = 0;
        for (auto it = channel->m_dataList.begin(); it != channel->m_dataList.end();) {
            if (++number % step == 0)
                it = channel->m_dataList.erase(it);
            else
                ++it;
        }
        QV_LOG_WARN_THIS("channel too much and drop channelID:"
                         << channel->m_dwChannelID << ",  DropBefore=" << before
                         << ",  DropAfter=" << channel->m_dataList.size()
                         << ",  DropPerNum=" << 100.0 / static_cast<double>(step) << "%");
    }
}

std::vector<DWORD> CRtmpPublish::GetWaitingSeqs(DWORD channelId) const {
    std::vector<DWORD> seqs;
    for (const std::unique_ptr<CAudioChannel>& channel : m_audioChannelList)
        if (channel->m_dwChannelID == channelId)
            for (const CAudioData& data : channel->m_dataList)
                seqs.push_back(data.m_dwSeq);
    return seqs;
}

// Each channel's destructor runs as the list is cleared.
void CRtmpPublish::ClearChannels() {
    m_audioChannelList.clear();
}

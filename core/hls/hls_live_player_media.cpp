// The HLS live viewer's media output: segment demultiplexing into the audio
// and video tag lists (main task thread), the audio output thread (AAC
// decoded just in time for the application's queue), the video output
// thread (frames released against the audio being heard and handed to the
// decode pipeline) and the buffering check of the status timer.
#include <chrono>
#include <iterator>
#include <thread>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/media/live_ticks.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/ts/adts_frames.h"

namespace {

// The audio thread tops the application's audio queue up to this many frames: with 3 already
// queued it decodes 7 more in one pass.
constexpr size_t kAudioQueueTop = 10;
// Milliseconds added to the audio clock on each video pass while it is driven without audio, close
// to the 15 ms sleep of that loop.
constexpr int64_t kNoAudioStepMs = 16;

// PES time stamps count 90 kHz ticks, so dividing by 90 gives milliseconds: pts 900000 becomes
// stamp 10000.
int64_t StampOf(const CTsTag& tag) {
    return tag.m_pts / 90;
}

} // namespace

// Demultiplexes one TS segment body into the shared video and audio tag lists and updates the
// begin and final stamps and the no-audio flag that the output threads and the buffering check
// read. An empty body is not an error and changes nothing; a reader that fails to open or yields
// no tags returns failure before any list is touched.
int CHlsLivePlayer::M3U8Parser(const std::string& body) {
    if (body.empty())
        return 0;
    if (m_tsReader.Init(body, TRUE, TRUE, 0) != 0)
        return RV_ERROR_FAILURE;
    TagList tags;
    // Reads packets until the reader reports anything but 0, collecting every tag of the segment
    // before any is moved.
    while (m_tsReader.mpegts_read_packet(tags) == 0) {
    }
    m_tsReader.CloseFile();
    if (tags.empty())
        return RV_ERROR_FAILURE;
    bool haveAudio = false;
    bool haveVideo = false;
    DWORD firstAudio = 0, lastAudio = 0, firstVideo = 0, lastVideo = 0;
    int64_t lastFigure = 0;
    // Tags are counted without a lock, so a video unit is moved onto the
    // shared list whole (its reference goes with it), never copied there.
    for (auto it = tags.begin(); it != tags.end();) {
        // Taken before the switch, because splicing moves the current node out of tags and it
        // could no longer be advanced.
        const auto next = std::next(it);
        CTsTag& tag = **it;
        // Tags with no payload are skipped and stay in the local list, which is freed on return.
        if (!tag.m_data || tag.m_data->GetPackageLength() == 0) {
            it = next;
            continue;
        }
        const DWORD stamp = static_cast<DWORD>(StampOf(tag));
        switch (tag.m_type) {
        case TS_TAG_NAL_SLICE:
        case TS_TAG_NAL_IDR:
        case TS_TAG_NAL_SPS:
        case TS_TAG_NAL_PPS: {
            if (!haveVideo)
                firstVideo = stamp;
            lastVideo = stamp;
            haveVideo = true;
            CLockObjT<CMutexWrapper> guard(m_tagLock);
            // Moves the node itself onto the shared list under the tag lock, so the video thread
            // sees each unit whole.
            m_videoTags.splice(m_videoTags.end(), tags, it);
            break;
        }
        case TS_TAG_AUDIO_AAC: {
            TagList frames;
            const std::string payload = tag.m_data->FlattenPackage();
            // Splits the AAC payload into single ADTS frames, each given its own stamp from the
            // PES pts, so the audio thread can feed and time frames one by one.
            const CAdtsCut cut = CutAdtsFrames(payload, tag.m_pts, frames);
            if (cut.keptBytes != payload.size())
                QV_LOG_WARN_THIS("length error dwTotalByte=" << cut.keptBytes
                                                             << ",strData.length()=" << payload.size());
            // Only the last audio tag's figure is kept; it is the margin used below when comparing
            // the video and audio ends.
            lastFigure = cut.figure;
            {
                CLockObjT<CMutexWrapper> guard(m_tagLock);
                m_audioTags.splice(m_audioTags.end(), frames);
            }
            if (!haveAudio)
                firstAudio = stamp;
            lastAudio = stamp;
            haveAudio = true;
            break;
        }
        default:
            break;
        }
        it = next;
    }
    if (haveAudio) {
        m_llFinalStamp = lastAudio;
        // Video counts as outrunning audio when its last stamp passes the last audio stamp by more
        // than that margin: last video 10500, last audio 10000 and a figure of 200 give 500 > 200,
        // so the video thread paces itself by its own clock.
        m_bNoAudioTags =
            haveVideo && static_cast<int64_t>(lastVideo) - static_cast<int64_t>(lastAudio) > lastFigure;
        // The begin stamp is set by the first segment with audio only and kept for later ones,
        // until a segment without audio resets it to 0.
        if (m_llBeginStamp.load() == 0)
            m_llBeginStamp = firstAudio;
    } else {
        m_bNoAudioTags = true;
        m_llBeginStamp = 0;
        // Without audio the final stamp is taken from this segment's first video stamp only while
        // no final stamp has been set yet.
        if (m_llFinalStamp.load() == 0)
            m_llFinalStamp = haveVideo ? firstVideo : 0;
    }
    return 0;
}

size_t CHlsLivePlayer::AudioTagsForTest() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    return m_audioTags.size();
}

size_t CHlsLivePlayer::VideoTagsForTest() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    return m_videoTags.size();
}

// The test helpers swap or splice whole lists under the tag lock, so the output threads never see
// a half-moved list.
CHlsLivePlayer::TagList CHlsLivePlayer::TakeVideoTagsForTest() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    TagList out;
    out.swap(m_videoTags);
    return out;
}

CHlsLivePlayer::TagList CHlsLivePlayer::TakeAudioTagsForTest() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    TagList out;
    out.swap(m_audioTags);
    return out;
}

void CHlsLivePlayer::PutVideoTagsForTest(TagList tags) {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    m_videoTags.splice(m_videoTags.end(), tags);
}

void CHlsLivePlayer::PutAudioTagsForTest(TagList tags) {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    m_audioTags.splice(m_audioTags.end(), tags);
}

// Zero or negative durations return at once, which lets callers pass a delay they have not
// computed yet.
void CHlsLivePlayer::SleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Feeds decoded audio to the sink about every 100 ms until the player stops. The empty lock scopes
// before and after the loop wait for any current holder of the sink lock to release it.
void CHlsLivePlayer::AudioThreadFunction() {
    { CLockObjT<CMutexWrapper> guard(m_channel.SinkLock()); }
    while (!Stopping()) {
        if (m_bIsSpeaker.load(std::memory_order_relaxed)) {
            SleepMs(100);
            continue;
        }
        // While a switch or buffering is under way nothing is decoded and the audio clock stands
        // still, so the video thread holds its frames as well.
        if (m_bSwitching.load(std::memory_order_relaxed) || m_bBuffering.load(std::memory_order_relaxed)) {
            SleepMs(20);
            continue;
        }
        // When muted or paused, frames are dropped at their own pace so the audio clock keeps
        // moving and the video keeps its timing.
        if (m_bNoAudio.load(std::memory_order_relaxed) || m_bPause.load(std::memory_order_relaxed)) {
            OnlyPopAudio();
            SleepMs(100);
            continue;
        }
        // A clock still below the begin stamp means audio from an older segment set it; the thread
        // waits rather than decode ahead.
        const int64_t clock = m_llAudioClock.load(std::memory_order_relaxed);
        if (clock != 0 && clock < m_llBeginStamp.load(std::memory_order_relaxed)) {
            SleepMs(100);
            continue;
        }
        int queued = -1;
        bool haveSink = false;
        {
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (m_channel.Sink()) {
                haveSink = true;
                queued = m_channel.Sink()->OnGetAudioQueueLen();
            }
        }
        if (haveSink && queued < static_cast<int>(kAudioQueueTop)) {
            // A negative queue length counts as an empty queue, so at most kAudioQueueTop frames
            // are decoded per pass.
            const size_t wanted = kAudioQueueTop - static_cast<size_t>(queued < 0 ? 0 : queued);
            for (size_t k = 0; k < wanted && !Stopping(); ++k) {
                CSmartPointer<CTsTag> tag;
                {
                    CLockObjT<CMutexWrapper> guard(m_tagLock);
                    if (m_audioTags.empty())
                        break;
                    tag = m_audioTags.front();
                    m_audioTags.pop_front();
                }
                const int64_t stamp = StampOf(*tag);
                // The clock is set to the frame's stamp before it is decoded, so it reads the
                // stamp of the newest frame handed to the sink, not the one being heard.
                m_llAudioClock.store(stamp, std::memory_order_relaxed);
                DecodeAudioFrame(tag->m_data ? tag->m_data->FlattenPackage() : std::string(),
                                 static_cast<DWORD>(stamp));
            }
        }
        SleepMs(100);
    }
    { CLockObjT<CMutexWrapper> guard(m_channel.SinkLock()); }
}

// Pops one audio frame per frame duration while muted or paused and moves the audio clock to it;
// with an empty list it polls every 10 ms, and it returns once neither flag is set or the player
// stops.
void CHlsLivePlayer::OnlyPopAudio() {
    int delay = 0;
    while (!Stopping() &&
           (m_bNoAudio.load(std::memory_order_relaxed) || m_bPause.load(std::memory_order_relaxed))) {
        SleepMs(delay);
        CLockObjT<CMutexWrapper> guard(m_tagLock);
        if (m_audioTags.empty()) {
            delay = 10;
            continue;
        }
        const CSmartPointer<CTsTag>& tag = m_audioTags.front();
        m_llAudioClock.store(StampOf(*tag), std::memory_order_relaxed);
        // The duration is in 90 kHz ticks, so 1920 ticks sleep 21 ms before the next frame is
        // popped.
        delay = static_cast<int>(tag->m_duration / 90);
        m_audioTags.pop_front();
    }
}

// Creates the decoder on first use from the stored sample rate and channel count; if creation
// fails it returns false and tries again on the next frame.
bool CHlsLivePlayer::DecodeAudioFrame(const std::string& frame, DWORD stamp) {
    if (!m_audioDecoder) {
        m_audioDecoder = CreateUniAudioDecode(0, m_audioFormat.sampleRate, m_audioFormat.channels);
        if (!m_audioDecoder) {
            QV_LOG_ERROR_THIS("CreateUniAudioDecode error...");
            return false;
        }
    }
    // Copied because the decoder takes a writable buffer.
    std::string bytes = frame;
    unsigned char* pcm = nullptr;
    unsigned int pcmLen = 0;
    unsigned short level = 0;
    if (bytes.empty())
        return true;
    m_audioDecoder->Decode(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                           pcm, pcmLen, level);
    // A frame the decoder rejected gives an empty block: nothing to play.
    if (!pcm || pcmLen == 0)
        return true;
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (m_channel.Sink())
        m_channel.Sink()->OnAudio(stamp, pcm, pcmLen, level);
    return true;
}

// Releases video frames once the audio being heard has reached their stamp, converts them and
// hands them to the decode pipeline, repeating roughly every 15 ms until the player stops.
void CHlsLivePlayer::VideoThreadFunction() {
    { CLockObjT<CMutexWrapper> guard(m_channel.SinkLock()); }
    int64_t remembered = 0;
    // Bytes of 16-bit PCM per millisecond: 44100 Hz stereo gives 44100 * 2 / 500 = 176.
    const int64_t bytesPerMs = static_cast<int64_t>(m_audioFormat.sampleRate) * m_audioFormat.channels / 500;
    QV_LOG_INFO_THIS("VideoThreadFunction=" << bytesPerMs);
    while (!Stopping()) {
        int64_t queuedBytes = 0;
        {
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (m_channel.Sink())
                queuedBytes = m_channel.Sink()->OnGetAudioDataSize();
        }
        const int64_t a = m_llAudioClock.load(std::memory_order_relaxed);
        // The stamp being heard is the clock minus what the sink still has queued: clock 10000
        // with 17600 bytes queued at 176 bytes per ms gives 9900.
        const int64_t played = a - (bytesPerMs > 0 ? queuedBytes / bytesPerMs : 0);
        int64_t target = played;
        bool advance = false;
        bool clockZero = false;
        // Without usable audio the clock starts at the final stamp and then steps by itself once
        // the played position reaches that stamp.
        if (m_bNoAudioTags.load(std::memory_order_relaxed)) {
            if (a == 0) {
                m_llAudioClock.store(m_llFinalStamp.load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
                advance = true;
            } else if (played >= m_llFinalStamp.load(std::memory_order_relaxed)) {
                advance = true;
            }
        } else if (a == 0) {
            // With audio tags but no frame decoded yet, the clock counts as 0 and no video is
            // released.
            clockZero = true;
        } else if (a < m_llBeginStamp.load(std::memory_order_relaxed)) {
            advance = true;
        }
        // The clock steps only while video is waiting, so it does not run ahead of an empty list.
        if (advance) {
            {
                CLockObjT<CMutexWrapper> guard(m_tagLock);
                if (!m_videoTags.empty())
                    m_llAudioClock.fetch_add(kNoAudioStepMs, std::memory_order_relaxed);
            }
            target = m_llAudioClock.load(std::memory_order_relaxed);
        }
        int64_t c = clockZero ? 0 : m_llAudioClock.load(std::memory_order_relaxed);
        // A clock lower than on the last pass means the stamps went back; the old video before the
        // first backward step in the list is dropped.
        if (remembered > c) {
            const int64_t clock = m_llAudioClock.load(std::memory_order_relaxed);
            QV_LOG_INFO_THIS("Audio be lower, lLastAudioDecodedStamp = "
                             << remembered << ", lTagAudioDecodedStamp = " << clock);
            CLockObjT<CMutexWrapper> guard(m_tagLock);
            int64_t previous = 0;
            size_t p = 0;
            for (auto it = m_videoTags.begin(); it != m_videoTags.end(); ++it, ++p) {
                const int64_t stamp = StampOf(**it);
                if (stamp < previous) {
                    QV_LOG_INFO_THIS("Stamp changed, delete old stamp video, Num="
                                     << p << ", LastStamp=" << previous << ", CurAudioStamp=" << clock);
                    // With stamps 5000, 5040, 100 the first two are erased; a list that never
                    // steps back is left whole.
                    m_videoTags.erase(m_videoTags.begin(), it);
                    break;
                }
                previous = stamp;
            }
            c = clock;
        }
        remembered = c;
        SleepMs(15);
        while (!Stopping()) {
            CSmartPointer<CTsTag> tag;
            {
                CLockObjT<CMutexWrapper> guard(m_tagLock);
                if (m_videoTags.empty())
                    break;
                const int64_t stamp = StampOf(*m_videoTags.front());
                // The head's stamp is recorded even when it is not yet due, so m_llVideoStamp
                // shows the next frame waiting.
                m_llVideoStamp.store(stamp, std::memory_order_relaxed);
                if (stamp > target)
                    break;
                tag = m_videoTags.front();
                m_videoTags.pop_front();
            }
            if (!tag->m_data)
                continue;
            AVCPackageType type = AVC_INTER_FRAME;
            CDataPackage* out = nullptr;
            m_ts2Flv.Transfer(tag->m_type, *tag->m_data, type, out);
            if (out) {
                HandleVideoData(type, *out, static_cast<DWORD>(StampOf(*tag)));
                out->DestroyPackage();
            }
        }
    }
    { CLockObjT<CMutexWrapper> guard(m_channel.SinkLock()); }
}

// Sends one converted video unit to the decode pipeline, reporting OnVideoBegin for the first
// frame while the last video tick is still all ones.
void CHlsLivePlayer::HandleVideoData(AVCPackageType type, CDataPackage& package, DWORD stamp) {
    if (m_dwLastVideoTick.load() == 0xFFFFFFFF) {
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        if (m_channel.Sink())
            m_channel.Sink()->OnVideoBegin();
    }
    // The tick is updated before the empty-frame check, so an empty frame still counts as video
    // received.
    m_dwLastVideoTick = get_tick_count();
    std::string frame = package.FlattenPackage();
    if (frame.empty()) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    // Inter frames are dropped until a key frame has been seen, so decoding starts on a complete
    // picture.
    if (type == AVC_KEY_FRAME) {
        m_bKeySeen = true;
    } else if (type == AVC_INTER_FRAME && !m_bKeySeen.load()) {
        QV_LOG_WARN_THIS("not start with K frame drop this P frame...");
        return;
    }
    // The decode pipeline takes FLV video tag bodies: the 5-byte header
    // (frame kind and codec, AVC packet type, composition time 0) first.
    std::string body(5, '\0');
    // 0x17 is a key frame with codec id 7 (AVC) and 0x27 an inter frame with the same codec.
    body[0] = static_cast<char>(type == AVC_INTER_FRAME ? 0x27 : 0x17);
    // AVC packet type 0 marks a sequence header and 1 a NAL unit; bytes 2 to 4 stay 0 as the
    // composition time.
    body[1] = static_cast<char>(type == AVC_SEQUENCE_HEADER ? 0 : 1);
    body += frame;
    // The package is built over body's bytes, which stay alive until PlayVideo returns.
    CDataPackage wrapped(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(body.size()));
    m_decode.PlayVideo(wrapped, stamp);
}

// Buffering check run by the status timer: returns 1 only when no switch is under way and the
// watched tag list holds data; in every other case it returns 0, starting or ending buffering on
// the sink as needed.
int CHlsLivePlayer::CheckAudioCanPlay() {
    const DWORD now = get_tick_count();
    const bool paused = m_bPause.load();
    const bool audioOnlyClosed = m_nowRate.load() == RATE_AUDIO_ONLY && m_bNoAudio.load();
    if (m_bSwitching.load()) {
        // An all-ones start tick marks a switch not yet timed: the first call records the start
        // and a 10 s wait.
        if (m_dwSwitchStartTick == 0xFFFFFFFF) {
            m_dwSwitchStartTick = now;
            m_dwSwitchWait = 10000;
            return 0;
        }
        // The wait is capped at 30 s, however large it has been set.
        if (m_dwSwitchWait > 30000)
            m_dwSwitchWait = 30000;
        if (!LiveTickAfter(now, m_dwSwitchStartTick + m_dwSwitchWait))
            return 0;
        // Once the wait has run out, a muted audio-only stream or a pause ends buffering, and an
        // idle viewer that is neither speaker nor paused starts it.
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        if (m_bBuffering.load()) {
            if (audioOnlyClosed || paused) {
                m_bBuffering = false;
                if (m_channel.Sink())
                    m_channel.Sink()->OnBuffer(FALSE);
            }
        } else if (!(m_bIsSpeaker.load() || m_bSessionPaused.load() || audioOnlyClosed || paused)) {
            m_bBuffering = true;
            if (m_channel.Sink())
                m_channel.Sink()->OnBuffer(TRUE);
        }
        return 0;
    }
    // When video outruns audio the video list is watched, otherwise the audio list.
    const bool watchVideo = m_bNoAudioTags.load();
    bool empty;
    {
        CLockObjT<CMutexWrapper> guard(m_tagLock);
        empty = watchVideo ? m_videoTags.empty() : m_audioTags.empty();
    }
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (!empty) {
        if (m_bBuffering.load()) {
            m_bBuffering = false;
            if (m_channel.Sink())
                m_channel.Sink()->OnBuffer(FALSE);
        }
        return 1;
    }
    // Buffering already shown is only ended here by a muted audio-only stream or a pause;
    // otherwise it waits for data.
    if (m_bBuffering.load()) {
        if (audioOnlyClosed || paused) {
            m_bBuffering = false;
            if (m_channel.Sink())
                m_channel.Sink()->OnBuffer(FALSE);
        }
        return 0;
    }
    if (m_bSessionPaused.load() || audioOnlyClosed || paused)
        return 0;
    // With only video to watch, an empty list starts buffering at once.
    if (watchVideo) {
        m_bBuffering = true;
        if (m_channel.Sink())
            m_channel.Sink()->OnBuffer(TRUE);
        return 0;
    }
    const int queued = m_channel.Sink() ? m_channel.Sink()->OnGetAudioQueueLen() : -1;
    // Only an empty application queue starts buffering; -1 (no sink) does not, so Sink() is never
    // null on the next line.
    if (queued == 0) {
        m_bBuffering = true;
        m_channel.Sink()->OnBuffer(TRUE);
    }
    return 0;
}

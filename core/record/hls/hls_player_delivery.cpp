// The HLS reader's delivery side: each cached segment is demultiplexed into
// units, video moved ahead of later audio, AAC cut into single ADTS frames
// and the tail held back for the next segment; units are placed on the
// recording's time line by the playlist's segment starts (each segment's
// earliest decode time at its start, so a unit has the same time whether it
// was reached by playing or by seeking) and stamped with their decode times
// (pictures carry their composition offset beside it); they are delivered every
// 20 ms on a clock running at the speed factor while the application's audio
// queue is short, with the timeline's data items merged in.
#include <algorithm>
#include <iterator>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/media/ts/adts_frames.h"
#include "core/record/hls/hls_player.h"

namespace {

constexpr DWORD kHlsNone = 0xFFFFFFFF;
// The AAC unit after which the frames' own durations are trusted: a gap of
// 2 s or more to the next unit means a broken time line.
constexpr int64_t kHlsMaxAacGap = 180000;
constexpr int kHlsReferenceSearch = 20;

CDataPackage* HlsNewPackage(const char* data, size_t size) {
    CDataPackage tmp(static_cast<DWORD>(size));
    tmp.Write(data, static_cast<DWORD>(size));
    return tmp.DuplicatePackage();
}

} // namespace

DWORD CHlsPlayer::ItemTime(const CTsTag& tag) {
    const int64_t v = tag.m_dts / 90;
    return v < 0 ? 0 : static_cast<DWORD>(v);
}

int32_t CHlsPlayer::CompositionTime(const CTsTag& tag) {
    if (tag.m_pts == TS_NO_PTS || tag.m_dts == TS_NO_PTS)
        return 0;
    return static_cast<int32_t>(tag.m_pts / 90 - tag.m_dts / 90);
}

void CHlsPlayer::PlaceOnTimeLine(TsTagList& units, DWORD dwSegStart) {
    // The earliest decode time, not the first unit: audio may be stamped
    // ahead of the first video unit, and the choice must not depend on
    // which units came before (a held-back tail, a seek).
    int64_t anchor = 0;
    bool found = false;
    for (const CSmartPointer<CTsTag>& tag : units) {
        if (tag->m_pts == TS_NO_PTS)
            continue;
        if (tag->m_dts == TS_NO_PTS)
            tag->m_dts = tag->m_pts;
        if (!found || tag->m_dts < anchor)
            anchor = tag->m_dts;
        found = true;
    }
    if (!found)
        return;
    const int64_t shift = static_cast<int64_t>(dwSegStart) * 90 - anchor;
    for (const CSmartPointer<CTsTag>& tag : units) {
        if (tag->m_pts == TS_NO_PTS)
            continue;
        tag->m_pts += shift;
        tag->m_dts += shift;
    }
}

int CHlsPlayer::AssignUnit(CFlvData& item, const CTsTag& tag) {
    const int rv = Assign(item, ItemTime(tag), tag.m_type, *tag.m_data);
    if (rv == RV_OK && (item.m_tagType == TAG_VIDEO_KEY || item.m_tagType == TAG_VIDEO_INTER))
        item.m_nCompositionTime = CompositionTime(tag);
    return rv;
}

int CHlsPlayer::Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwSecPackageWhenStart="
                     << dwSecPackageWhenStart << ", bAddAdtsHeader=" << bAddAdtsHeader
                     << ", bForceGetAllDataInCall=" << bForceGetAllDataInCall << ", m_ps=" << m_ps);
    if (m_ps != PS_INIT)
        return RV_ERROR_NOT_OPEN;
    m_ps = PS_PLAY;
    m_dwStartTime = kHlsNone;
    m_dwStartAdjustTime = kHlsNone;
    Play();
    if (dwSecPackageWhenStart != 0 && m_ps == PS_PLAY) {
        DWORD real = 0;
        Skip_i(dwSecPackageWhenStart, real, nullptr);
    }
    // The sink may have stopped the reader from inside a callback.
    if (m_ps != PS_PLAY)
        return RV_OK;
    if (!m_playerTimer.IsScheduled()) {
        m_playerTimer.Schedule(this, CTimeValueWrapper(0, 20000), 0);
        m_waiting_play = 0;
    }
    if (!m_dataTimer.IsScheduled())
        ScheduleOnce(m_dataTimer, 0);
    if (!m_otherTimer.IsScheduled())
        ScheduleOnce(m_otherTimer, 0);
    if (!m_timeoutTimer.IsScheduled())
        m_timeoutTimer.Schedule(this, CTimeValueWrapper(1, 500000), 0);
    return RV_OK;
}

int CHlsPlayer::Pause(BOOL bPause) {
    QV_CHECK_THREAD(m_est);
    if (bPause && m_ps == PS_PLAY) {
        m_ps = PS_PAUSE;
        m_playerTimer.Cancel();
        m_waiting_play = 0;
    } else if (!bPause && m_ps == PS_PAUSE) {
        m_ps = PS_PLAY;
        m_playerTimer.Schedule(this, CTimeValueWrapper(0, 20000), 0);
        m_waiting_play = 0;
        m_dwStartTime = kHlsNone;
        m_dwStartAdjustTime = kHlsNone;
        if (m_pSink)
            m_pSink->OnPlay();
    }
    return RV_OK;
}

int CHlsPlayer::Speed(float nSpeed) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("old speed=" << m_nSpeed << ", new speed=" << nSpeed);
    m_nSpeed = nSpeed;
    m_dwStartTime = kHlsNone;
    m_dwStartAdjustTime = kHlsNone;
    return RV_OK;
}

int CHlsPlayer::Stop() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("stop");
    m_ps = 4;
    for (CSmartPointer<IHttpRequest>* request : {&m_pMainRequest, &m_pOtherRequest, &m_pDataRequest}) {
        if (*request)
            (*request)->SetSink(nullptr);
        *request = nullptr;
    }
    m_waiting_play = 0;
    for (CTimerWrapper* timer :
         {&m_playerTimer, &m_dataTimer, &m_otherTimer, &m_downloadTimer, &m_timeoutTimer})
        timer->Cancel();
    return RV_OK;
}

int CHlsPlayer::Play() {
    CM3u8SubInfo info;
    if (!GetInfoByIndex(m_dwCurIndex, info, m_bAudioOnly)) {
        QV_LOG_WARN_THIS("play the end and stop m_dwCurIndex=" << m_dwCurIndex);
        if (m_pSink)
            m_pSink->OnStop(m_dwLastTagTime);
        return RV_ERROR_FAILURE;
    }
    std::string path;
    // A segment whose name would leave the cache is never fetched: it is
    // skipped like one that does not open.
    const bool refused = !CacheFile(info.m_strFileName, path);
    if (refused || qv_record::IsDownloaded(path)) {
        if (m_waiting_play) {
            m_playerTimer.Cancel();
            m_playerTimer.Schedule(this, CTimeValueWrapper(0, 20000), 0);
            m_waiting_play = 0;
        }
        if (m_dwCurIndex == 0 && m_bPlayInDownload)
            m_bPlayInDownload = 0;
        m_tags.clear();
        if (refused || GetAllTags(info.m_strFileName, FALSE, TRUE, TRUE, info.m_dwStartTimeStamp) != RV_OK) {
            QV_LOG_ERROR_THIS("GetAllTags error and play next ts file m_dwCurIndex:"
                              << m_dwCurIndex << ", filename=" << info.m_strFileName);
            ++m_dwCurIndex;
            m_tags.clear();
            m_tags_remain.clear();
            return RV_ERROR_FAILURE;
        }
        if (m_tags.empty()) {
            ++m_dwCurIndex;
            QV_LOG_ERROR_THIS("m_tags.empty() get next ts m_dwCurIndex:" << m_dwCurIndex);
        }
        QV_LOG_INFO_THIS("start play ts m_dwCurIndex="
                         << m_dwCurIndex << ", name=" << info.m_strFileName
                         << ", m_dwCurDlIndex=" << m_dwCurDlIndex << ", m_dwEndDlIndex=" << m_dwEndDlIndex
                         << ", m_bIsDownLoading=" << static_cast<int>(m_bIsDownLoading)
                         << ", m_tags=" << m_tags.size() << ", m_tags_remain=" << m_tags_remain.size());
        MoveDownloadWindow();
        if (m_dwLastTagTime != 0) {
            // Playing on into the next segment: the clock goes on from the
            // last time delivered. The tail held back from the segment
            // before is already due and goes at once; restarting the clock
            // on it would make every segment boundary late by its span.
            m_dwStartTime = get_tick_count();
            m_dwStartAdjustTime = m_dwLastTagTime;
        } else {
            m_dwStartTime = kHlsNone;
            m_dwStartAdjustTime = kHlsNone;
        }
        return RV_OK;
    }
    if (m_dwCurDlIndex != m_dwCurIndex) {
        QV_LOG_INFO_THIS("(1) force download m_dwCurIndex=" << m_dwCurIndex
                                                            << ", m_dwCurDlIndex=" << m_dwCurDlIndex);
        m_dwCurDlIndex = m_dwCurIndex;
        m_dwEndDlIndex = m_dwCurIndex + 15;
        if (m_bIsDownLoading)
            ReleaseMainRequest();
        ScheduleOnce(m_downloadTimer, 0);
        m_playerTimer.Cancel();
        m_playerTimer.Schedule(this, CTimeValueWrapper(0, 20000), 0);
        m_waiting_play = 1;
    }
    if (!m_bEmptyBatchSent) {
        m_bEmptyBatchSent = 1;
        FlvDataList empty;
        if (m_pSink)
            m_pSink->OnPackage(empty);
    }
    return RV_OK;
}

void CHlsPlayer::MoveDownloadWindow() {
    if (!m_bIsDownLoading) {
        m_dwCurDlIndex = m_dwCurIndex + 1;
        ScheduleOnce(m_downloadTimer, 0);
    }
    m_dwEndDlIndex = m_dwCurDlIndex + 15;
}

void CHlsPlayer::JoinHeldTail() {
    if (m_bPlayInDownload || m_dwSeekTimeStamp != 0 || m_ps != PS_PLAY || m_tags_remain.empty())
        return;
    TsTagList joined;
    const DWORD next = m_dwCurIndex + 1;
    if (static_cast<size_t>(next) >= CurList().size()) {
        // No segment follows to time the held-back packet against: its
        // frames are cut by their own lengths and durations.
        CutHeldAac(m_tags_remain);
        joined.swap(m_tags_remain);
    } else {
        CM3u8SubInfo info;
        std::string path;
        if (!GetInfoByIndex(next, info, m_bAudioOnly))
            return;
        const bool refused = !CacheFile(info.m_strFileName, path);
        // Not fetched yet: the tail waits for it, and Play reads it.
        if (!refused && !qv_record::IsDownloaded(path))
            return;
        // The next segment is read as Play would read it (the tail framed
        // against its first units), only sooner; the units of this segment
        // not delivered yet stay in front.
        TsTagList rest;
        rest.swap(m_tags);
        const int rv = refused ? RV_ERROR_FAILURE
                               : GetAllTags(info.m_strFileName, FALSE, TRUE, TRUE, info.m_dwStartTimeStamp);
        joined.swap(m_tags);
        m_tags.swap(rest);
        m_dwCurIndex = next;
        if (rv != RV_OK) {
            // Skipped, with the tail, as Play skips it.
            QV_LOG_ERROR_THIS("GetAllTags error and play next ts file m_dwCurIndex:"
                              << m_dwCurIndex << ", filename=" << info.m_strFileName);
            m_tags_remain.clear();
            return;
        }
        QV_LOG_INFO_THIS("read ahead ts m_dwCurIndex="
                         << m_dwCurIndex << ", name=" << info.m_strFileName << ", left=" << m_tags.size()
                         << ", joined=" << joined.size() << ", m_tags_remain=" << m_tags_remain.size());
        MoveDownloadWindow();
    }
    // The tail's leading audio frames go among the units left by decode
    // time, though never before their audio; every other unit keeps its
    // order behind them. So the sound and the pictures each keep the order
    // a read after the last unit would give them.
    auto at = m_tags.begin();
    for (auto it = m_tags.begin(); it != m_tags.end(); ++it) {
        if ((*it)->m_type == TS_TAG_AUDIO_AAC)
            at = std::next(it);
    }
    while (!joined.empty() && joined.front()->m_type == TS_TAG_AUDIO_AAC) {
        while (at != m_tags.end() && joined.front()->m_dts > (*at)->m_dts)
            ++at;
        m_tags.splice(at, joined, joined.begin());
    }
    m_tags.splice(m_tags.end(), joined);
}

int CHlsPlayer::GetAllTags(const std::string& name, BOOL bMemFile, BOOL bFinished, BOOL bNeedInit,
                           DWORD aSegStart) {
    QV_LOG_INFO_THIS("Will open ts file:" << (bMemFile ? std::string("<memory>") : name));
    const DWORD begin = get_tick_count();
    std::string path = name;
    if (!bMemFile && !CacheFile(name, path))
        return RV_ERROR_FAILURE;
    if (bNeedInit && m_tsReader.Init(path, bMemFile, bFinished, 0) != RV_OK)
        return RV_ERROR_FAILURE;
    TsTagList local;
    while (m_tsReader.mpegts_read_packet(local) == 0) {
    }
    m_tsReader.CloseFile();
    const DWORD read = get_tick_count();
    if (local.empty())
        return RV_ERROR_FAILURE;
    const size_t segmentUnits = local.size();
    PlaceOnTimeLine(local, aSegStart);
    local.splice(local.begin(), m_tags_remain);

    // Video before audio: a video unit decoded before an AAC unit goes ahead of it.
    for (auto it = local.begin(); it != local.end(); ++it) {
        if ((*it)->m_type != TS_TAG_AUDIO_AAC)
            continue;
        const int64_t pts = (*it)->m_dts;
        auto scan = std::next(it);
        while (scan != local.end()) {
            if ((*scan)->m_type == TS_TAG_AUDIO_AAC) {
                ++scan;
            } else if ((*scan)->m_dts < pts) {
                auto moved = scan++;
                local.splice(it, local, moved);
            } else {
                break;
            }
        }
        if (scan == local.end())
            break;
    }
    FrameAac(local);
    m_tags.splice(m_tags.end(), local);
    QV_LOG_INFO_THIS("m_tags size=" << m_tags.size() << ", ts units=" << segmentUnits
                                    << ", m_tags_remain=" << m_tags_remain.size() << ", read=" << read - begin
                                    << "ms, parse=" << get_tick_count() - read
                                    << "ms, file=" << (bMemFile ? std::string("<memory>") : name)
                                    << ", bFinished=" << bFinished << ", bNeedInit=" << bNeedInit);
    return RV_OK;
}

void CHlsPlayer::FrameAac(TsTagList& list) {
    auto merge = list.begin();
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->m_type != TS_TAG_AUDIO_AAC) {
            ++it;
            continue;
        }
        // The reference unit: the next AAC unit among the 20 that follow.
        auto ref = list.end();
        auto scan = std::next(it);
        int seen = 0;
        for (; scan != list.end() && seen < kHlsReferenceSearch; ++scan, ++seen) {
            if ((*scan)->m_type == TS_TAG_AUDIO_AAC) {
                ref = scan;
                break;
            }
        }
        if (ref == list.end()) {
            if (scan == list.end()) {
                // The tail from the last AAC unit on waits for the next segment.
                m_tags_remain.splice(m_tags_remain.begin(), list, it, list.end());
                return;
            }
            ref = std::next(it);
        }
        const auto after = std::next(it);
        const int64_t gap = (*ref)->m_pts - (*it)->m_pts;
        if (gap >= kHlsMaxAacGap)
            QV_LOG_WARN_THIS("aac duration is too big, dwDurationAudio=" << gap);
        else if (gap < 0)
            QV_LOG_WARN_THIS("aac packet timestamp is chaotic,the behind timestamp less than the front "
                             "timpstamp,drop it,dwDurationAudio="
                             << gap);
        TsTagList frames;
        if (gap > 0 && gap < kHlsMaxAacGap && (*it)->m_data)
            GetAudioPackage((*it)->m_data->FlattenPackage(), (*it)->m_pts, frames);
        // Frames go among the units between the previous AAC unit and this
        // one by time; those later than all of them take the unit's place.
        for (CSmartPointer<CTsTag>& frame : frames) {
            while (merge != it && frame->m_dts > (*merge)->m_dts)
                ++merge;
            list.insert(merge, frame);
        }
        list.erase(it);
        it = after;
        merge = after;
    }
}

void CHlsPlayer::GetAudioPackage(const std::string& strData, int64_t pts, TsTagList& out) {
    const CAdtsCut cut = CutAdtsFrames(strData, pts, out);
    if (cut.keptBytes != strData.size())
        QV_LOG_WARN_THIS("length error dwTotalByte=" << cut.keptBytes << ", payload=" << strData.size());
}

void CHlsPlayer::CutHeldAac(TsTagList& units) {
    for (auto it = units.begin(); it != units.end();) {
        if ((*it)->m_type != TS_TAG_AUDIO_AAC || !(*it)->m_data || (*it)->m_pts == TS_NO_PTS) {
            ++it;
            continue;
        }
        TsTagList frames;
        GetAudioPackage((*it)->m_data->FlattenPackage(), (*it)->m_pts, frames);
        auto next = units.erase(it);
        // Each frame before the first later unit decoded after it.
        auto at = next;
        for (CSmartPointer<CTsTag>& frame : frames) {
            while (at != units.end() && (*at)->m_type != TS_TAG_AUDIO_AAC && (*at)->m_dts <= frame->m_dts)
                ++at;
            units.insert(at, frame);
        }
        it = next;
    }
}

int CHlsPlayer::Assign(CFlvData& item, DWORD dwTimeStamp, TsTagType type, CDataPackage& data) {
    switch (static_cast<int>(type)) {
    case TS_TAG_NAL_SLICE:
    case TS_TAG_NAL_IDR:
    case TS_TAG_NAL_SPS:
    case TS_TAG_NAL_PPS: {
        if (data.GetPackageLength() == 0)
            return RV_ERROR_FAILURE;
        AVCPackageType kind = AVC_SEQUENCE_HEADER;
        CDataPackage* out = nullptr;
        m_ts2Flv.Transfer(type, data, kind, out);
        if (!out)
            return RV_ERROR_FAILURE;
        item.m_dwTimeStamp = dwTimeStamp;
        item.m_tagType = kind == AVC_SEQUENCE_HEADER ? TAG_AVC_CONFIG
                         : kind == AVC_KEY_FRAME     ? TAG_VIDEO_KEY
                                                     : TAG_VIDEO_INTER;
        item.m_wSource = 1;
        item.m_pData = out;
        return RV_OK;
    }
    case TS_TAG_AUDIO_AAC:
        item.m_dwTimeStamp = dwTimeStamp;
        item.m_tagType = TAG_AUDIO;
        item.m_wSource = 1;
        item.m_pData = data.DuplicatePackage();
        return RV_OK;
    case TS_TAG_AUDIO_MPEG:
        if (!m_bMp3Warned) {
            QV_LOG_WARN_THIS("mp3 audio is not supported and will not be heard");
            m_bMp3Warned = 1;
        }
        return RV_ERROR_FAILURE;
    default:
        return RV_ERROR_FAILURE;
    }
}

int CHlsPlayer::DataChange(CDataTimeStampPair* pItem, CFlvData& item) {
    if (!pItem || !pItem->m_dataInfo) {
        QV_ASSERT_LOG_("pItem->m_dataInfo");
        return RV_ERROR_NOT_OPEN;
    }
    std::string path;
    std::string bytes;
    const bool page = pItem->m_dataInfo->m_dwType == DATA_PAGE;
    if (page) {
        if (!CacheFile(pItem->m_strName, path)) {
            m_givenUp.insert(pItem->m_strName);
            return RV_ERROR_FAILURE;
        }
        if (!qv_record::IsDownloaded(path)) {
            QV_LOG_WARN_THIS("waiting file=" << path);
            return RV_ERROR_FAILURE;
        }
        QV_LOG_INFO_THIS("get file=" << path);
    }
    item = CFlvData(*pItem->m_dataInfo, pItem->m_dwStartStamp);
    if (page) {
        if (!m_bDocByData)
            item.m_pInfo->m_strInfo = path;
        else if (qv_record::GetFileData(path, bytes) == RV_OK && !bytes.empty())
            item.m_pData = HlsNewPackage(bytes.data(), bytes.size());
    }
    return RV_OK;
}

bool CHlsPlayer::IsPageQueued(const std::string& strName) const {
    if (m_givenUp.count(strName))
        return false;
    for (const std::string& name : m_downloads) {
        if (strName.find(name) != std::string::npos)
            return true;
    }
    return strName.find(m_strCurDownloadDataFile) != std::string::npos;
}

void CHlsPlayer::ReleaseDataItems(FlvDataList& batch, DWORD now) {
    if (!m_pCurDataItem) {
        for (;;) {
            CDataTimeStampPair* next = nullptr;
            if (m_xmlReader->GetNextDataItem(next) != RV_OK || !next)
                return;
            m_pCurDataItem = next;
            if (next->m_dwStartStamp >= m_dwLastTagTime)
                return;
            CFlvData item;
            if (DataChange(next, item) != RV_OK)
                return;
            batch.push_back(item);
            m_pCurDataItem = nullptr;
        }
    }
    const DWORD start = m_pCurDataItem->m_dwStartStamp;
    const bool due = start < m_dwStartAdjustTime || static_cast<float>(now - m_dwStartTime) * m_nSpeed >
                                                        static_cast<float>(start - m_dwStartAdjustTime);
    if (!due)
        return;
    CFlvData item;
    if (DataChange(m_pCurDataItem, item) == RV_OK) {
        batch.push_back(item);
        m_pCurDataItem = nullptr;
        return;
    }
    if (IsPageQueued(m_pCurDataItem->m_strName))
        return;
    m_pCurDataItem = nullptr;
    std::string queue = "[data:";
    for (const std::string& name : m_downloads)
        queue += name + ",";
    QV_LOG_WARN_THIS("not in download list and ignore it m_strCurDownloadDataFile="
                     << m_strCurDownloadDataFile << ", wait download list=" << queue << "]");
}

void CHlsPlayer::HandleTsData() {
    if (m_dwPendingSeekTime != kHlsNone)
        return;
    if (m_tags.empty()) {
        if (m_dwSeekTimeStamp != 0) {
            SeekAV(nullptr);
        } else {
            QV_LOG_INFO_THIS("tag empty");
            Play();
        }
        if (m_ps != PS_PLAY || m_tags.empty())
            return;
        QV_LOG_INFO_THIS("start play ts m_dwCurIndex:" << m_dwCurIndex
                                                       << ", first unit=" << ItemTime(*m_tags.front())
                                                       << ", units=" << m_tags.size());
        m_bFirstAudioFrame = 1;
        m_bFirstVideoFrame = 1;
    }
    const DWORD now = get_tick_count();
    FlvDataList batch;
    // The tail held back for the next segment starts with the segment's
    // last audio packet, which may begin hundreds of ms before the last
    // units (ffmpeg puts a dozen or more AAC frames in one). It is joined
    // once the units left are no earlier than it, so its sound comes at its
    // time and not after the segment's last picture. One try a step.
    bool joinTried = false;
    for (;;) {
        if (m_tags.empty()) {
            if (joinTried || m_tags_remain.empty())
                break;
            joinTried = true;
            JoinHeldTail();
            continue;
        }
        const CSmartPointer<CTsTag> tag = m_tags.front();
        if (tag->m_pts == TS_NO_PTS || tag->m_dts == TS_NO_PTS || !tag->m_data) {
            QV_LOG_WARN_THIS("error ts tag tagType=" << static_cast<int>(tag->m_type)
                                                     << ", pts=" << tag->m_pts);
            m_tags.pop_front();
            continue;
        }
        if (!joinTried && !m_tags_remain.empty() && ItemTime(*tag) >= ItemTime(*m_tags_remain.front())) {
            joinTried = true;
            JoinHeldTail();
            continue;
        }
        if (m_dwStartTime == kHlsNone)
            m_dwStartTime = now;
        const DWORD v = ItemTime(*tag);
        if (m_dwStartAdjustTime == kHlsNone)
            m_dwStartAdjustTime = v;
        // In 64 bits: near the top of the 32-bit range the sum would wrap and
        // the same unit would restart the clock for ever.
        if (m_dwLastTagTime != 0 &&
            static_cast<uint64_t>(v) > static_cast<uint64_t>(m_dwLastTagTime) + 1000) {
            QV_LOG_WARN_THIS("diff time too big and rest play time diff=" << v - m_dwLastTagTime
                                                                          << ", dwCurTagTime=" << v);
            m_dwStartTime = kHlsNone;
            m_dwStartAdjustTime = kHlsNone;
            m_dwLastTagTime = v;
            continue;
        }
        if (v >= m_dwStartAdjustTime &&
            static_cast<float>(v - m_dwStartAdjustTime) > static_cast<float>(now - m_dwStartTime) * m_nSpeed)
            break;
        m_dwLastTagTime = std::max(v, m_dwStartAdjustTime);
        batch.emplace_back();
        if (AssignUnit(batch.back(), *tag) != RV_OK) {
            batch.pop_back();
        } else if (batch.back().m_tagType == TAG_AUDIO) {
            if (m_bFirstAudioFrame) {
                QV_LOG_INFO_THIS("play first audio frame,TagTimeStamp=" << tag->m_pts / 90 << ", v=" << v);
                m_bFirstAudioFrame = 0;
            }
            if (m_dwOpenAudioTick != kHlsNone) {
                QV_LOG_INFO_THIS("Seconds to open audio time=" << now - m_dwOpenAudioTick);
                m_dwOpenAudioTick = kHlsNone;
            }
        } else if (tag->m_type == TS_TAG_NAL_SLICE || tag->m_type == TS_TAG_NAL_IDR) {
            if (m_bFirstVideoFrame) {
                QV_LOG_INFO_THIS("play first video frame,TagTimeStamp=" << tag->m_pts / 90 << ", v=" << v);
                m_bFirstVideoFrame = 0;
            }
            if (m_dwOpenVideoTick != kHlsNone) {
                QV_LOG_INFO_THIS("Seconds to open video time=" << now - m_dwOpenVideoTick);
                m_dwOpenVideoTick = kHlsNone;
            }
        }
        m_tags.pop_front();
    }
    ReleaseDataItems(batch, now);
    if (!batch.empty()) {
        m_bEmptyBatchSent = 0;
        if (m_pSink)
            m_pSink->OnPackage(batch);
    }
    EndOfSegment();
}

void CHlsPlayer::EndOfSegment() {
    if (!m_tags.empty() || m_bPlayInDownload || m_ps != PS_PLAY)
        return;
    QV_LOG_INFO_THIS("end play ts m_dwCurIndex=" << m_dwCurIndex << ", m_dwLastTagTime=" << m_dwLastTagTime);
    if (static_cast<size_t>(m_dwCurIndex) + 1 == CurList().size()) {
        QV_LOG_INFO_THIS("play last index m_dwCurIndex=" << m_dwCurIndex
                                                         << ", remain=" << m_tags_remain.size());
        // No segment follows to time the held-back packet against: its
        // frames are cut by their own lengths and durations.
        CutHeldAac(m_tags_remain);
        m_tags.splice(m_tags.end(), m_tags_remain);
        if (m_tags.empty())
            ++m_dwCurIndex;
        return;
    }
    ++m_dwCurIndex;
}

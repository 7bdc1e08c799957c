// COnlineVodPlayer: choosing and opening FLV files, paced delivery, pause,
// speed and seek.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/record/flv/flv_item.h"
#include "core/record/flv/online_vod_player.h"

using qv_record::AdoptTag;

namespace online_vod_play_impl {

constexpr int64_t kTickUsec = 5000;

} // namespace online_vod_play_impl

using namespace online_vod_play_impl;

CFlvReader* COnlineVodPlayer::OpenFlv(const std::string& aPath, bool aFinished) {
    auto* reader = new CFlvReader;
    reader->Init(aPath, m_xml_reader.m_byVer != 3, TRUE, aFinished ? TRUE : FALSE);
    CZKFlvHeader header(1, 1);
    if (reader->ReadHeader(header) != RV_OK && !aFinished) {
        delete reader;
        return nullptr;
    }
    m_bOpenedFlv = true;
    return reader;
}

int COnlineVodPlayer::Start(DWORD /*dwSecPackageWhenStart*/, BOOL bAddAdtsHeader, BOOL /*bForce*/) {
    QV_CHECK_THREAD(m_thread);
    if (m_ps != PS_INIT) {
        QV_ASSERT_LOG_("m_ps == PS_INIT");
        return RV_ERROR_NOT_OPEN;
    }
    m_ps = PS_PLAY;
    Play(0, std::string(), false);
    m_playTimer.Schedule(this, CTimeValueWrapper(0, kTickUsec), 0);
    m_dwStartTime = get_tick_count();
    m_dwOffsetTimeStamp = 0;
    m_bAddAdtsHeader = bAddAdtsHeader != 0;
    m_dwSeekTime = 0;
    m_dwLastTagTimeStamp = 0;
    return RV_OK;
}

DWORD COnlineVodPlayer::GetLastTimeStampOfSub(DWORD aIndex) const {
    if (!HasSubRecords() || aIndex >= m_pSubRecords->size())
        return 0;
    auto it = m_pSubRecords->begin();
    std::advance(it, aIndex);
    return it->Get() ? it->Get()->m_dwSubEnd : 0;
}

int COnlineVodPlayer::GetSubFlvInfo(DWORD aTime, std::string& aName, DWORD& aStart, DWORD& aEnd,
                                    DWORD& aIndex, const std::string& aExcluded) const {
    if (!m_pSubRecords)
        return RV_ERROR_FAILURE;
    DWORD index = 0;
    for (const CSmartPointer<CSubRecord>& entry : *m_pSubRecords) {
        const CSubRecord* sub = entry.Get();
        if (sub &&
            ((sub->m_dwSubStart <= aTime && aTime < sub->m_dwSubEnd && sub->m_strFlvName != aExcluded) ||
             sub->m_dwSubStart >= aTime)) {
            aName = sub->m_strFlvName;
            aStart = sub->m_dwSubStart;
            aEnd = sub->m_dwSubEnd;
            aIndex = index;
            return aName.empty() ? RV_ERROR_FAILURE : RV_OK;
        }
        ++index;
    }
    return RV_ERROR_FAILURE;
}

int COnlineVodPlayer::Play(DWORD aTime, const std::string& aCurrent, bool aSeeking) {
    m_bSameFile = false;
    std::string name;
    DWORD start = 0, end = 0, index = kNone;
    if (HasSubRecords()) {
        const int rv = GetSubFlvInfo(aTime, name, start, end, index, aSeeking ? std::string() : aCurrent);
        if (rv != RV_OK) {
            QV_LOG_INFO_THIS("COnlineVodPlayer::Play,dwTimeSTamp=" << aTime);
            return rv;
        }
    } else {
        name = m_xml_reader.m_flvfilename;
    }
    if (name.empty()) {
        QV_LOG_INFO_THIS("COnlineVodPlayer::Play,dwTimeSTamp=" << aTime);
        return RV_OK;
    }
    if (name == aCurrent) {
        m_strDownloadFLV = aCurrent;
        m_bSameFile = true;
        QV_LOG_INFO_THIS("COnlineVodPlayer::Play,same file=" << name);
        return RV_OK;
    }
    QV_LOG_INFO_THIS("COnlineVodPlayer::Play,dwTimeSTamp="
                     << aTime << ",strFlvName=" << name << ",dwIndex=" << static_cast<int>(index)
                     << ",m_nIndex=" << m_nIndex << ",dwStartTime=" << start);
    const std::string path = LocalPath(name);
    if (path.empty())
        return RV_ERROR_INVALID_ARG;
    m_nPlayingIndex = static_cast<int>(index);
    if (IsDownloaded(name)) {
        m_reader.reset(OpenFlv(path, true));
        m_strPlayingFlv = name;
        m_dwStartTime = get_tick_count();
        m_dwOffsetTimeStamp = start;
        m_nIndex = static_cast<int>(index);
        QV_LOG_INFO_THIS("COnlineVodPlayer::Play,m_dwOffsetTimeStamp=" << start);
    } else {
        m_strDownloadFLV = name;
        bool fetching = false;
        if (m_main_request) {
            QV_LOG_INFO_THIS("COnlineVodPlayer::Play,main is download,cancel it,m_main_request="
                             << static_cast<void*>(m_main_request.Get())
                             << ", file=" << m_main_request->GetURL());
            if (m_main_request->IsDownloading() && m_main_request->GetSaveFile() == path) {
                m_openTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
                fetching = true;
            } else {
                m_main_request->Destroy();
                m_main_request = nullptr;
            }
        }
        if (!fetching) {
            m_nIndex = -1;
            Download(index);
            m_openTimer.Schedule(this, CTimeValueWrapper(2, 0), 1);
        }
        // The player shows that it waits: once per wait.
        FlvDataList empty;
        if (m_pSink)
            m_pSink->OnPackage(empty);
    }
    m_dwFlvOffSetTime = start;
    return RV_OK;
}

void COnlineVodPlayer::OnOpenTimer() {
    QV_LOG_INFO_THIS("COnlineVodPlayer::OnTimer,m_reader=" << static_cast<void*>(m_reader.get())
                                                           << ",m_strDownloadFLV=" << m_strDownloadFLV);
    if (m_reader || m_strDownloadFLV.empty())
        return;
    const std::string path = LocalPath(m_strDownloadFLV);
    if (path.empty())
        return;
    m_reader.reset(OpenFlv(path, false));
    if (m_reader)
        m_strPlayingFlv = m_strDownloadFLV;
    if (!m_reader || (m_dwSeekTime != 0 && SeekAV() != RV_OK)) {
        m_reader.reset();
        m_openTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
        return;
    }
    m_dwStartTime = get_tick_count();
    m_dwLastTagTimeStamp = m_dwFlvOffSetTime;
    m_dwOffsetTimeStamp = kNone;
    m_pendingTag = nullptr;
    QV_LOG_INFO_THIS("COnlineVodPlayer::OnTimer,m_reader="
                     << static_cast<void*>(m_reader.get()) << ", begin to play,m_dwOffsetTimeStamp="
                     << m_dwOffsetTimeStamp << ",m_dwFlvOffSetTime=" << m_dwFlvOffSetTime);
}

bool COnlineVodPlayer::TagDue(DWORD aTime, DWORD aNow) const {
    if (aTime < m_dwOffsetTimeStamp)
        return true;
    return static_cast<float>(aTime - m_dwOffsetTimeStamp) <=
           static_cast<float>(aNow - m_dwStartTime) * m_fSpeed;
}

bool COnlineVodPlayer::DataDue(DWORD aTime, DWORD aNow) const {
    if (m_dwOffsetTimeStamp == kNone || aTime < m_dwOffsetTimeStamp)
        return true;
    return static_cast<float>(aNow - m_dwStartTime) * m_fSpeed >
           static_cast<float>(aTime - m_dwOffsetTimeStamp);
}

void COnlineVodPlayer::OnPlayTick() {
    const DWORD now = get_tick_count();
    if (!m_reader)
        return;
    DWORD last = 0;
    FlvDataList batch;
    if (m_pendingTag) {
        const DWORD t = m_pendingTag->GetTimeStampAll();
        if (m_dwOffsetTimeStamp != kNone && !TagDue(t, now))
            return;
        CFlvData item;
        if (Assign(item, t, m_pendingTag->m_tagType, static_cast<WORD>(m_pendingTag->m_dwStreamId),
                   *m_pendingTag->m_data) != RV_ERROR_NOT_FOUND)
            batch.push_back(item);
        last = t;
        m_pendingTag = nullptr;
    }
    for (;;) {
        CZKFlvTag* raw = nullptr;
        const int rv = m_reader->GetNextTag(raw);
        CSmartPointer<CZKFlvTag> tag = AdoptTag(raw);
        if (rv != RV_OK)
            break;
        if (!tag) {
            m_dwStartTime = now;
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
            QV_LOG_INFO_THIS("COnlineVodPlayer::OnTimer,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp);
            break;
        }
        if (tag->m_tagType == CZKFlvTag::FLV_TAG_SCRIPT)
            continue;
        if (m_xml_reader.m_byVer != 5)
            tag->SetTimeStampAll(tag->GetTimeStampAll() + m_dwFlvOffSetTime);
        const DWORD t = tag->GetTimeStampAll();
        if (t < m_dwLastTagTimeStamp)
            QV_LOG_INFO_THIS("COnlineVodPlayer::OnTimer,tag timestmap="
                             << tag->m_dwTimeStamp << ",filename=" << m_reader->GetFileName()
                             << ",m_dwFlvOffSetTime=" << m_dwFlvOffSetTime
                             << ",m_dwLastTagTimeStamp=" << m_dwLastTagTimeStamp);
        else
            m_dwLastTagTimeStamp = t;
        if (m_dwOffsetTimeStamp == kNone) {
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
            m_dwStartTime = now;
            QV_LOG_INFO_THIS("COnlineVodPlayer::OnTimer,set offsettime,m_dwOffsetTimeStamp="
                             << m_dwOffsetTimeStamp << ",dwCur=" << now
                             << ",m_dwStartTime=" << m_dwStartTime);
        }
        if (!TagDue(t, now)) {
            m_pendingTag = tag;
            break;
        }
        CFlvData item;
        // An end of sequence is no item.
        if (Assign(item, t, tag->m_tagType, static_cast<WORD>(tag->m_dwStreamId), *tag->m_data) !=
            RV_ERROR_NOT_FOUND)
            batch.push_back(item);
        last = t;
    }
    if (m_current_data) {
        if (DataDue(m_current_data->m_dwStartStamp, now)) {
            CFlvData item;
            if (DataChange(*m_current_data, item) == RV_OK) {
                batch.push_back(item);
                m_current_data = nullptr;
            }
        }
    } else {
        CDataTimeStampPair* item = nullptr;
        while (m_xml_reader.GetNextDataItem(item) == RV_OK && item) {
            m_current_data = item;
            if (item->m_dwStartStamp >= last)
                break;
            CFlvData out;
            if (DataChange(*item, out) != RV_OK)
                break;
            batch.push_back(out);
            m_current_data = nullptr;
        }
    }
    // An empty batch would tell the player that playback waits: only a wait
    // for a file sends one.
    if (!batch.empty() && m_pSink)
        m_pSink->OnPackage(batch);
    if (!m_pendingTag && m_reader) {
        if (m_reader->IsFinish())
            EndOfFile(last);
        else
            m_dwOffsetTimeStamp = kNone;
    }
}

void COnlineVodPlayer::EndOfFile(DWORD aLast) {
    // The ended file by its whole relative name (names may hold directories).
    const std::string name = m_strPlayingFlv;
    DWORD t = aLast;
    const int playing = m_nPlayingIndex;
    const bool lastSub =
        HasSubRecords() && playing >= 0 && static_cast<size_t>(playing) + 1 == m_pSubRecords->size();
    if (t == 0 || lastSub)
        t = HasSubRecords() ? GetLastTimeStampOfSub(static_cast<DWORD>(playing)) : m_dwLastTagTimeStamp;
    m_reader.reset();
    m_strPlayingFlv.clear();
    if (m_strMainFile.empty())
        Download(static_cast<DWORD>(playing + 1));
    const int rv = Play(t, name, false);
    if (rv != RV_OK || m_bSameFile) {
        // Nothing follows: the recording has ended.
        m_strDownloadFLV.clear();
        m_playTimer.Cancel();
        if (m_pSink)
            m_pSink->OnStop(t);
    }
}

int COnlineVodPlayer::Pause(BOOL bPause) {
    QV_CHECK_THREAD(m_thread);
    QV_LOG_INFO_THIS("COnlineVodPlayer::Pause,bPause=" << bPause << ", m_ps=" << m_ps);
    if (bPause) {
        if (m_ps == PS_PLAY) {
            m_ps = PS_PAUSE;
            m_playTimer.Cancel();
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
        }
        return RV_OK;
    }
    if (m_ps == PS_PAUSE) {
        m_playTimer.Schedule(this, CTimeValueWrapper(0, kTickUsec), 0);
        m_ps = PS_PLAY;
        m_dwStartTime = get_tick_count();
        QV_LOG_INFO_THIS("COnlineVodPlayer::Pause,m_dwStartTime=" << m_dwStartTime << ",m_dwOffsetTimeStamp="
                                                                  << m_dwOffsetTimeStamp);
    } else {
        QV_ASSERT_LOG_("FALSE");
    }
    return RV_OK;
}

int COnlineVodPlayer::Stop() {
    QV_CHECK_THREAD(m_thread);
    m_playTimer.Cancel();
    return RV_OK;
}

int COnlineVodPlayer::Speed(float aFactor) {
    QV_CHECK_THREAD(m_thread);
    m_fSpeed = aFactor;
    m_dwOffsetTimeStamp = kNone;
    m_dwStartTime = get_tick_count();
    return RV_OK;
}

int COnlineVodPlayer::Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) {
    QV_CHECK_THREAD(m_thread);
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("COnlineVodPlayer::Skip, in pause, resume it first");
        Pause(FALSE);
    }
    return Skip_i(dwTimeStamp, dwRealSkipTime);
}

int COnlineVodPlayer::SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& /*aItems*/) {
    QV_CHECK_THREAD(m_thread);
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("COnlineVodPlayer::SkipByGetGroupVideo, in pause, resume it first");
        Pause(FALSE);
    }
    return Skip_i(dwTimeStamp, dwRealSkipTime);
}

int COnlineVodPlayer::Skip_i(DWORD aTime, DWORD& dwRealSkipTime) {
    dwRealSkipTime = aTime;
    m_reader.reset();
    m_strPlayingFlv.clear();
    m_pendingTag = nullptr;
    m_dwLastTagTimeStamp = 0;
    const std::string waited = m_strDownloadFLV;
    m_strDownloadFLV.clear();
    if (aTime >= m_xml_reader.m_dwDuration) {
        m_endTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
        QV_LOG_WARN_THIS("COnlineVodPlayer::Skip_i,seek too big,dwTimeStamp=" << aTime << ", total="
                                                                              << m_xml_reader.m_dwDuration);
        return RV_OK;
    }
    std::string page;
    if (m_xml_reader.GetLastPage(aTime, page) == RV_OK && !page.empty())
        m_listDataFiles.push_back(page);
    const int rv = Play(aTime, waited, true);
    if (rv != RV_OK)
        return rv;
    if (aTime != 0) {
        m_dwSeekTime = aTime;
        SeekAV();
    }
    m_current_data = nullptr;
    m_xml_reader.SetDataItemTimeStamp(aTime, m_current_data);
    if (m_current_data && m_current_data->m_dataInfo)
        QV_LOG_INFO_THIS("COnlineVodPlayer::Skip_i,timestamp="
                         << aTime << ",last page=" << page << ",data timestamp="
                         << m_current_data->m_dwStartStamp << ",type=" << m_current_data->m_dataInfo->m_dwType
                         << ",url" << m_current_data->m_strName);
    m_pendingTag = nullptr;
    return RV_OK;
}

int COnlineVodPlayer::SeekAV() {
    const DWORD target = m_dwSeekTime;
    if (target == 0 || !m_reader)
        return RV_OK;
    m_pendingTag = nullptr;
    FlvDataList batch;
    CSmartPointer<CZKFlvTag> config, kept;
    int getType = 0;
    bool videoSeen = false;
    for (;;) {
        CZKFlvTag* raw = nullptr;
        const int rv = m_reader->GetNextTag(raw);
        CSmartPointer<CZKFlvTag> tag = AdoptTag(raw);
        if (rv != RV_OK) {
            if (m_reader->IsFinish())
                break;
            return rv;
        }
        if (!tag)
            return RV_ERROR_FAILURE;
        if (m_xml_reader.m_byVer != 5)
            tag->SetTimeStampAll(tag->GetTimeStampAll() + m_dwFlvOffSetTime);
        const DWORD t = tag->GetTimeStampAll();
        if (tag->m_tagType == CZKFlvTag::FLV_TAG_AUDIO) {
            if (m_strAACConfigure.empty() && m_xml_reader.m_dwAudioType == 10) {
                CFlvData dropped;
                Assign(dropped, target, tag->m_tagType, 1, *tag->m_data);
            }
            if (!videoSeen && t >= target) {
                kept = tag;
                break;
            }
            continue;
        }
        if (tag->m_tagType != CZKFlvTag::FLV_TAG_VIDEO)
            continue;
        if (t >= target) {
            kept = tag;
            break;
        }
        // Every frame of the catch-up group keeps its own time (the reader
        // contract): the player decodes up to the target by the times.
        CFlvData item;
        if (Assign(item, t, tag->m_tagType, 1, *tag->m_data) == RV_OK)
            batch.push_back(item);
        if (qv_record::IsVideoKey(*tag.Get())) {
            if (qv_record::IsAvcSequenceHeader(*tag.Get())) {
                config = tag;
                getType = 1;
            } else {
                batch.clear();
                CFlvData head;
                if (config &&
                    Assign(head, config->GetTimeStampAll(), config->m_tagType, 1, *config->m_data) == RV_OK) {
                    batch.push_back(head);
                    getType = 2;
                } else {
                    getType = 1;
                }
                if (Assign(item, t, tag->m_tagType, 1, *tag->m_data) == RV_OK)
                    batch.push_back(item);
            }
        }
        videoSeen = true;
    }
    if (kept) {
        CFlvData item;
        if (Assign(item, kept->GetTimeStampAll(), kept->m_tagType, 1, *kept->m_data) == RV_OK)
            batch.push_back(item);
    }
    if (!batch.empty() && m_pSink)
        m_pSink->OnPackage(batch);
    m_dwOffsetTimeStamp = target;
    m_dwSeekTime = 0;
    QV_LOG_INFO_THIS("COnlineVodPlayer::SeekAV,m_dwOffsetTimeStamp=" << target << ",nGetType=" << getType);
    return RV_OK;
}

int COnlineVodPlayer::Assign(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource,
                             const CDataPackage& aBody) {
    return qv_record::FlvTagToItem(aOut, aTime, aType, aSource, aBody,
                                   m_dwAudioFormat == 2 && m_bAddAdtsHeader, m_strAACConfigure);
}

int COnlineVodPlayer::DataChange(const CDataTimeStampPair& aItem, CFlvData& aOut) {
    if (!aItem.m_dataInfo) {
        QV_ASSERT_LOG_("dt.m_dataInfo");
        return RV_ERROR_NOT_OPEN;
    }
    if (aItem.m_dataInfo->m_dwType == DATA_PAGE) {
        if (!IsDownloaded(aItem.m_strName)) {
            QV_LOG_INFO_THIS("COnlineVodPlayer::DataChange,waiting file=" << aItem.m_strName);
            return RV_ERROR_FAILURE;
        }
        QV_LOG_INFO_THIS("COnlineVodPlayer::DataChange,get file=" << aItem.m_strName);
    }
    aOut = CFlvData(*aItem.m_dataInfo, aItem.m_dwStartStamp);
    if (aItem.m_dataInfo->m_dwType != DATA_PAGE)
        return RV_OK;
    const std::string path = LocalPath(aItem.m_strName);
    if (path.empty())
        return RV_OK;
    if (m_bDocByData) {
        char* buf = nullptr;
        DWORD len = 0;
        if (GetPageData(path, buf, len) == RV_OK) {
            CDataPackage pkg(len, buf, 0, len);
            aOut.m_pData = pkg.DuplicatePackage();
            delete[] buf;
        }
    } else {
        aOut.m_pInfo->m_strInfo = path;
    }
    return RV_OK;
}

void COnlineVodPlayer::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_playTimer) {
        OnPlayTick();
    } else if (aTimer == &m_retryTimer) {
        const int index = m_nIndex;
        m_nIndex = -1;
        Download(static_cast<DWORD>(index));
    } else if (aTimer == &m_openTimer) {
        OnOpenTimer();
    } else if (aTimer == &m_endTimer) {
        if (m_pSink)
            m_pSink->OnStop(m_xml_reader.m_dwDuration);
    } else if (aTimer == &m_refetchTimer) {
        if (!m_strDownloadFLV.empty() && !m_reader)
            StartMainFetch(m_strDownloadFLV);
    }
}

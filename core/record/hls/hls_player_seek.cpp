// The HLS reader's seeks, audio-only switch and page queries. A seek reads
// the segment holding the target and, for video, earlier segments until a key
// frame at or before the target is found; it hands over the configuration,
// that key frame and the frames after it, each at its own decode time (the
// same time as in plain play), drops the audio before the target and lets
// delivery go on from there. Segments not in the cache are fetched first and
// the seek completes on a later step.
#include <algorithm>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/record/hls/hls_player.h"

namespace {

constexpr DWORD kHlsSeekNone = 0xFFFFFFFF;

bool HlsSeekIsAudio(const CTsTag& tag) {
    return tag.m_type == TS_TAG_AUDIO_AAC || tag.m_type == TS_TAG_AUDIO_MPEG;
}

} // namespace

int CHlsPlayer::Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwTimeStamp=" << dwTimeStamp << ", m_ps=" << m_ps
                                    << ", m_bM3u8OK=" << static_cast<int>(m_bM3u8OK)
                                    << ", m_bM3u8AudioOnlyOK=" << static_cast<int>(m_bM3u8AudioOnlyOK)
                                    << ", m_bAudioOnly=" << static_cast<int>(m_bAudioOnly));
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("in pause, resume it first");
        Pause(FALSE);
    }
    if (m_ps != PS_PLAY) {
        QV_LOG_WARN_THIS("status is error m_ps=" << m_ps);
        return RV_ERROR_FAILURE;
    }
    return Skip_i(dwTimeStamp, dwRealSkipTime, nullptr);
}

int CHlsPlayer::SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwTimeStamp=" << dwTimeStamp << ", m_ps=" << m_ps);
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("in pause, resume it first");
        Pause(FALSE);
    }
    if (m_ps != PS_PLAY) {
        QV_LOG_WARN_THIS("status is error m_ps=" << m_ps);
        return RV_ERROR_FAILURE;
    }
    return Skip_i(dwTimeStamp, dwRealSkipTime, &aItems);
}

void CHlsPlayer::StartPlayInDownload() {
    ReleaseMainRequest();
    m_bPlayInDownload = 1;
    m_strPlayInDownloadData.clear();
    m_dwCurIndex = 0;
    m_dwCurDlIndex = 0;
    m_dwEndDlIndex = 1;
    ScheduleOnce(m_downloadTimer, 0);
    QV_LOG_INFO_THIS("play in download start...");
}

int CHlsPlayer::Skip_i(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList* pItems) {
    const DWORD t = dwTimeStamp;
    const bool wasInAS = m_xmlReader->IsInAS(m_dwLastTagTime, 0);
    const DWORD total = GetTotalTimeByHls(m_bAudioOnly);
    const BYTE parsed = m_bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK;
    if (!(m_bRecordXmlOK && (total > t || parsed))) {
        QV_LOG_WARN_THIS("error m3u8 or record file is not downoload ok please wait a little while... now "
                         "HlsTotalTime="
                         << total << ", dwTimeStamp=" << t << ", m_bRecordXmlOK="
                         << static_cast<int>(m_bRecordXmlOK) << ", parsed=" << static_cast<int>(parsed));
        m_dwPendingSeekTime = t;
        dwRealSkipTime = t;
        m_tags.clear();
        return RV_OK;
    }
    if (m_bPlayInDownload) {
        QV_LOG_WARN_THIS("breakdown hls download m_bPlayInDownload=" << static_cast<int>(m_bPlayInDownload)
                                                                     << ", m_bIsDownLoading="
                                                                     << static_cast<int>(m_bIsDownLoading));
        m_strPlayInDownloadData.clear();
        ReleaseMainRequest();
        m_bIsDownLoading = 0;
        m_bPlayInDownload = 0;
    }
    CM3u8SubInfo info;
    DWORD index = 0;
    if (!GetInfoByTimeStamp(t, info, index, m_bAudioOnly)) {
        QV_LOG_WARN_THIS("seek too big,dwTimeStamp=" << t << ", HlsTotalTime=" << total);
        if (m_pSink)
            m_pSink->OnStop(total);
        return RV_ERROR_FAILURE;
    }
    m_dwLastTagTime = 0;
    m_dwSeekTimeStamp = t;
    m_dwSeekIndex = index;
    dwRealSkipTime = t;
    m_seek_process_index = index;
    m_tags.clear();
    m_tags_remain.clear();
    // Units gathered by an earlier seek that never completed belong to another target.
    m_tags_seek.clear();
    m_dwStartTime = kHlsSeekNone;
    m_dwStartAdjustTime = kHlsSeekNone;
    m_dwCurIndex = 0;
    if (t != 0) {
        SeekAV(pItems);
        if (!m_tags.empty())
            dwRealSkipTime = ItemTime(*m_tags.front());
    } else {
        CM3u8SubInfo first;
        if (GetInfoByIndex(0, first, m_bAudioOnly) && !first.m_strFileName.empty() &&
            !IsCached(first.m_strFileName))
            StartPlayInDownload();
    }
    std::string page;
    if (m_xmlReader->GetLastPage(t, page) == RV_OK && !page.empty()) {
        m_downloads.push_back(page);
        QV_LOG_INFO_THIS("timestamp=" << t << ",last page=" << page);
    }
    m_pCurDataItem = nullptr;
    m_xmlReader->SetDataItemTimeStamp(t, m_pCurDataItem);
    if (m_pCurDataItem)
        QV_LOG_INFO_THIS("document item time="
                         << m_pCurDataItem->m_dwStartStamp << ", type="
                         << (m_pCurDataItem->m_dataInfo ? m_pCurDataItem->m_dataInfo->m_dwType : 0)
                         << ", name=" << m_pCurDataItem->m_strName);
    if (wasInAS && !m_xmlReader->IsInAS(t, 0)) {
        CDataInfo stop;
        stop.m_dwType = DATA_AS_STOP;
        stop.m_dwValue = 0;
        FlvDataList batch;
        batch.emplace_back(stop, t);
        m_bEmptyBatchSent = 0;
        if (m_pSink)
            m_pSink->OnPackage(batch);
    }
    return RV_OK;
}

int CHlsPlayer::SeekAV(FlvDataList* pItems) {
    if (m_dwSeekTimeStamp == 0)
        return RV_OK;
    if (m_dwSeekIndex == 0) {
        CM3u8SubInfo first;
        GetInfoByIndex(0, first, m_bAudioOnly);
        if (!IsCached(first.m_strFileName)) {
            if (!(m_bIsDownLoading && m_dwCurDlIndex == 0)) {
                QV_LOG_INFO_THIS("force download m_dwSeekIndex=" << m_dwSeekIndex
                                                                 << ", m_dwCurDlIndex=" << m_dwCurDlIndex);
                m_dwCurDlIndex = 0;
                m_dwEndDlIndex = 15;
                if (m_bIsDownLoading)
                    ReleaseMainRequest();
                ScheduleOnce(m_downloadTimer, 0);
            }
            m_tags.clear();
            return RV_OK;
        }
        m_dwCurIndex = 0;
        m_tags.clear();
        GetAllTags(first.m_strFileName, FALSE, TRUE, TRUE, first.m_dwStartTimeStamp);
        if (m_tags.empty()) {
            // Nothing to restore the picture from: the seek ends here and
            // delivery goes on with the next segment.
            QV_LOG_WARN_THIS("first ts yields no unit, seek ends");
            m_dwSeekIndex = 0;
            m_dwSeekTimeStamp = 0;
            m_dwCurIndex = 1;
            return RV_OK;
        }
        if (!m_bIsDownLoading) {
            m_dwCurDlIndex = m_dwCurIndex + 1;
            ScheduleOnce(m_downloadTimer, 0);
        }
        m_dwEndDlIndex = m_dwCurDlIndex + 15;
    } else {
        for (;;) {
            CM3u8SubInfo info;
            GetInfoByIndex(m_seek_process_index, info, m_bAudioOnly);
            if (!IsCached(info.m_strFileName)) {
                if (m_dwCurDlIndex != m_seek_process_index) {
                    QV_LOG_INFO_THIS("force download m_dwSeekIndex="
                                     << m_dwSeekIndex << " m_seek_process_index: " << m_seek_process_index
                                     << ", m_dwCurDlIndex=" << m_dwCurDlIndex);
                    m_dwCurDlIndex = m_seek_process_index;
                    m_dwEndDlIndex = m_seek_process_index + 15;
                    if (m_bIsDownLoading)
                        ReleaseMainRequest();
                    ScheduleOnce(m_downloadTimer, 0);
                }
                m_tags.clear();
                return RV_OK;
            }
            m_tags.clear();
            GetAllTags(info.m_strFileName, FALSE, TRUE, TRUE, info.m_dwStartTimeStamp);
            if (m_bAudioOnly) {
                // Audio needs no key frame; the held-back tail joins the next segment.
                m_dwCurIndex = m_dwSeekIndex;
                break;
            }
            // The seek's segments are read once and not joined to the next
            // one: the held-back packet is cut by its own frames.
            CutHeldAac(m_tags_remain);
            m_tags.splice(m_tags.end(), m_tags_remain);
            m_tags_seek.insert(m_tags_seek.begin(), m_tags.begin(), m_tags.end());
            if (CheckSatisfied(m_tags_seek, m_dwSeekTimeStamp) || m_seek_process_index == 0) {
                m_tags.swap(m_tags_seek);
                m_tags_seek.clear();
                m_dwCurIndex = m_dwSeekIndex;
                break;
            }
            --m_seek_process_index;
        }
    }
    if (m_tags.empty())
        return RV_OK;

    const DWORD target = m_dwSeekTimeStamp;
    QV_LOG_INFO_THIS("skip start dwSeekTimeStamp=" << target << ", m_dwSeekIndex=" << m_dwSeekIndex
                                                   << ", list=" << (pItems ? "yes" : "no"));
    FlvDataList local;
    FlvDataList& group = pItems ? *pItems : local;
    const size_t before = group.size();
    CSmartPointer<CTsTag> sps;
    CSmartPointer<CTsTag> pps;
    auto add = [&](const CSmartPointer<CTsTag>& unit) {
        if (!unit || !unit->m_data)
            return;
        group.emplace_back();
        if (AssignUnit(group.back(), *unit) != RV_OK)
            group.pop_back();
    };
    while (!m_tags.empty()) {
        const CSmartPointer<CTsTag> unit = m_tags.front();
        const DWORD v = ItemTime(*unit);
        if (HlsSeekIsAudio(*unit)) {
            if (v >= target)
                break;
        } else if (unit->m_type == TS_TAG_NAL_SLICE) {
            if (v >= target)
                break;
            add(unit);
        } else if (unit->m_type == TS_TAG_NAL_IDR) {
            if (v >= target)
                break;
            while (group.size() > before)
                group.pop_back();
            add(pps);
            add(sps);
            add(unit);
        } else if (unit->m_type == TS_TAG_NAL_SPS) {
            sps = unit;
        } else if (unit->m_type == TS_TAG_NAL_PPS) {
            pps = unit;
        }
        m_tags.pop_front();
    }
    const size_t made = group.size() - before;
    if (!pItems && made != 0) {
        m_bEmptyBatchSent = 0;
        if (m_pSink)
            m_pSink->OnPackage(group);
    }
    if (m_tags.empty())
        ++m_dwCurIndex;
    m_dwSeekIndex = 0;
    m_dwSeekTimeStamp = 0;
    QV_LOG_INFO_THIS("skip end size=" << made << ", m_tags size=" << m_tags.size());
    return RV_OK;
}

bool CHlsPlayer::CheckSatisfied(const TsTagList& tags, DWORD dwSeekTime) const {
    if (tags.empty())
        return false;
    bool hasVideo = false;
    for (const CSmartPointer<CTsTag>& tag : tags) {
        if (HlsSeekIsAudio(*tag))
            continue;
        hasVideo = true;
        if (tag->m_type == TS_TAG_NAL_IDR && ItemTime(*tag) <= dwSeekTime) {
            QV_LOG_INFO_THIS("find key tag, time: " << ItemTime(*tag));
            return true;
        }
    }
    QV_LOG_INFO_THIS("has_video: " << hasVideo);
    return !hasVideo;
}

int CHlsPlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    if (m_pSink)
        m_dwLastTagTime = m_pSink->GetCurrentPos();
    int rv = RV_OK;
    if (bClose && !m_bNoVideo)
        rv = SwitchAudioOnly(TRUE);
    else if (!bClose && m_bNoVideo)
        rv = SwitchAudioOnly(FALSE);
    m_bNoVideo = bClose ? 1 : 0;
    return rv;
}

int CHlsPlayer::SwitchAudioOnly(BOOL bAudioOnly) {
    QV_CHECK_THREAD(m_est);
    const BYTE to = bAudioOnly ? 1 : 0;
    QV_LOG_INFO_THIS("bAudioOnly=" << static_cast<int>(to)
                                   << ", m_bAudioOnly=" << static_cast<int>(m_bAudioOnly));
    const std::string& target = to ? m_strM3u8AudioFileName : m_strM3u8FileName;
    if (target.empty()) {
        QV_LOG_ERROR_THIS("m_strM3u8FileName=" << m_strM3u8FileName
                                               << ", m_strM3u8AudioFileName=" << m_strM3u8AudioFileName);
        return RV_ERROR_FAILURE;
    }
    if (m_bAudioOnly == to)
        return RV_OK;
    if (to ? m_bM3u8AudioOnlyOK : m_bM3u8OK) {
        m_bAudioOnly = to;
        DWORD real = 0;
        Skip(m_dwLastTagTime, real);
        return RV_OK;
    }
    const bool queued =
        std::find(m_downloads_other.begin(), m_downloads_other.end(), target) != m_downloads_other.end() ||
        target == m_strCurDownloadOtherFile;
    if (!queued)
        m_downloads_other.push_back(target);
    else if (to)
        QV_LOG_ERROR_THIS("m_downloads_other.size()=" << m_downloads_other.size() << ", target=" << target
                                                      << ", m_strCurDownloadOtherFile="
                                                      << m_strCurDownloadOtherFile);
    (to ? m_bSwitchToAudioOnlyPending : m_bSwitchToAudioVideoPending) = 1;
    return RV_OK;
}

int CHlsPlayer::GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) {
    QV_LOG_INFO_THIS("START");
    if (m_pPageIndex) {
        aIndex = m_pPageIndex;
        aCount = m_dwPageIndexCount;
        return RV_OK;
    }
    std::list<CDocumentInfo*> docs;
    std::list<CPageTimeStampPair> pages;
    m_xmlReader->GetDocs(docs);
    m_xmlReader->GetPageList(pages, 0);
    if (!pages.empty()) {
        m_pPageIndex = new CDocumentPageInfo[pages.size()];
        DWORD n = 0;
        for (const CPageTimeStampPair& page : pages) {
            const CDocumentInfo* doc = nullptr;
            for (const CDocumentInfo* d : docs) {
                if (d->m_dwDocID == page.m_dwDocID)
                    doc = d;
            }
            if (!doc)
                continue;
            std::string title;
            for (const CPageDataInfo& p : doc->m_vecPages) {
                if (p.m_dwValue == page.m_dwPageID)
                    title = p.m_strInfo;
            }
            m_pPageIndex[n++].Fill(*doc, page.m_dwStartStamp, title);
        }
        m_dwPageIndexCount = n;
    }
    for (CDocumentInfo* doc : docs)
        delete doc;
    aIndex = m_pPageIndex;
    aCount = m_dwPageIndexCount;
    QV_LOG_INFO_THIS("END");
    return RV_OK;
}

int CHlsPlayer::GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) {
    std::list<CDataTimeStampPair*> layouts;
    m_xmlReader->GetCurLayoutSetList(layouts, aTime);
    for (CDataTimeStampPair* item : layouts) {
        if (item && item->m_dataInfo)
            aItems.emplace_back(*item->m_dataInfo, item->m_dwStartStamp);
    }
    return RV_OK;
}

int CHlsPlayer::GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) {
    aName = m_xmlReader->GetPagePngFileName(aDocID, aPageID);
    return aName.empty() ? RV_ERROR_FAILURE : RV_OK;
}

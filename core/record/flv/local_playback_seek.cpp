// Seeking and key-frame queries of CLocalPlayback.
#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/record/flv/flv_item.h"
#include "core/record/flv/local_playback.h"

CZKFlvTag* CLocalPlayback::GetAVCConfigure(DWORD aTime) {
    CZKFlvTag* found = nullptr;
    for (const CAVCConfigureTime& config : m_listAVCConfigures) {
        if (config.m_dwTime > aTime)
            break;
        QV_LOG_INFO_THIS("CLocalPlayback::GetAVCConfigure, acvtime.m_dwTime=" << config.m_dwTime
                                                                              << ", dwTimeStamp=" << aTime);
        found = config.m_tag.Get();
    }
    return found;
}

int CLocalPlayback::Skip(DWORD aTime, DWORD& aKeyTime, CFlvData* /*aUnused*/, FlvDataList* aList,
                         bool aNeedAvg) {
    if (!m_reader) {
        QV_ASSERT_LOG_("m_reader");
        return RV_ERROR_FAILURE;
    }
    const DWORD cur = m_dwCurrentMainTime;
    DWORD k = cur;
    m_scanSeqHeader = nullptr;
    const int rv = SeekAV(aTime, k, aList, aNeedAvg);
    if (rv == RV_OK) {
        if (!m_bOnlyGetData) {
            SeekData(k);
            aKeyTime = k;
            const bool inAsNow = m_xml_reader.IsInAS(k + m_dwFlvStartTime, 1);
            if (m_bHaveVideo || inAsNow) {
                m_bMediaFirst = true;
                if (inAsNow)
                    m_bASStarted = true;
            }
            if (cur != kNone && m_xml_reader.IsInAS(cur, 1) && !inAsNow)
                m_bASStopped = true;
        } else {
            SeekData(aTime);
            aKeyTime = aTime;
        }
        // The sequence header in force at the new position goes first; a
        // scan of a file without index remembers the one it passed.
        CZKFlvTag* config = GetAVCConfigure(k);
        if (!config)
            config = m_scanSeqHeader.Get();
        if (config) {
            const bool listHasIt = aList && !aList->empty() && aList->front().m_tagType == TAG_AVC_CONFIG;
            if (aList && !listHasIt) {
                CFlvData item;
                if (Assign(item, config->GetTimeStampAll() + m_dwFlvStartTime, config->m_tagType, 1,
                           *config->m_data) == RV_OK)
                    aList->push_front(item);
            } else if (!aList) {
                m_avcConfigTag = config;
            }
        }
    }
    m_scanSeqHeader = nullptr;
    QV_LOG_INFO_THIS("CLocalPlayback::Skip, dwTimeStamp=" << aTime << ", dwKeyTime=" << k << ", rv=" << rv);
    return RV_OK;
}

void CLocalPlayback::RecoverAacConfig() {
    m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
    CSmartPointer<CZKFlvTag> tag;
    while (ReadMainTag(tag) == RV_OK) {
        if (tag->m_tagType != CZKFlvTag::FLV_TAG_AUDIO)
            continue;
        BYTE first = 0, second = 0;
        qv_record::PeekTagHead(*tag.Get(), first, second);
        if (second == 0 && tag->m_dwDataSize > 2) {
            std::string body = tag->m_data->FlattenPackage();
            m_strAACConfigure = body.substr(2);
            return;
        }
    }
}

int CLocalPlayback::SeekAV(DWORD aTime, DWORD& aKeyTime, FlvDataList* aList, bool aNeedAvg) {
    m_mainTag = nullptr;
    m_avcConfigTag = nullptr;
    // The pending main time is a session time; the target a media time.
    if (aTime + m_dwFlvStartTime == m_dwCurrentMainTime) {
        aKeyTime = aTime;
        return RV_OK;
    }
    const DWORD cur = m_dwCurrentMainTime;
    m_dwCurrentMainTime = 0;
    if (aTime == 0) {
        m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
        SeekSub(0);
        aKeyTime = 0;
        return RV_OK;
    }
    QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, dwTimeStamp="
                     << aTime << ", m_bHaveAVIndex=" << m_bHaveAVIndex << ", m_dwLastKeyTimeStamp="
                     << m_dwLastKeyTimeStamp << ", dwCurrentMainTime=" << cur << " needavg=" << aNeedAvg);
    if (m_dwAudioFormat == 2 && m_strAACConfigure.empty())
        RecoverAacConfig();

    bool audioMode = false;
    if (m_bHaveVideo && m_bHaveAVIndex) {
        bool havePrev = false, reached = false;
        DWORD p = 0, pos = 0;
        for (const CVideoKeyTimeStampPos& key : m_listVideoKeys) {
            if (key.m_dwTimeStamp >= aTime) {
                reached = true;
                break;
            }
            havePrev = true;
            p = key.m_dwTimeStamp;
            pos = key.m_dwPos;
        }
        if (!reached) {
            aKeyTime = p;
            m_reader->Seek(static_cast<long>(pos), 0);
            SetMainAt(p);
            QV_LOG_WARN_THIS("CLocalPlayback::SeekAV, can't seek the time, dwTimeStamp="
                             << aTime << ", duration=" << m_xml_reader.m_dwDuration);
            return RV_OK;
        }
        if (!havePrev) {
            audioMode = true;
        } else {
            DWORD k = p;
            m_reader->Seek(static_cast<long>(pos), 0);
            if (aList && m_xml_reader.SubHaveVideo(aTime + m_dwFlvStartTime)) {
                bool haveConfig = false;
                CSmartPointer<CZKFlvTag> tag;
                while (ReadMainTag(tag) == RV_OK) {
                    const DWORD media = tag->GetTimeStampAll();
                    if (tag->m_tagType == CZKFlvTag::FLV_TAG_VIDEO) {
                        CFlvData item;
                        if (Assign(item, media + m_dwFlvStartTime, tag->m_tagType, 1, *tag->m_data) ==
                            RV_OK) {
                            haveConfig = haveConfig || item.m_tagType == TAG_AVC_CONFIG;
                            aList->push_back(item);
                        }
                    }
                    if (media >= aTime) {
                        k = media;
                        break;
                    }
                }
                if (!haveConfig && aNeedAvg && !GetAVCConfigure(k)) {
                    QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, needavg:" << 0);
                    const DWORD back = m_reader->GetPos();
                    m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
                    bool found = false;
                    while (ReadMainTag(tag) == RV_OK) {
                        if (qv_record::IsAvcSequenceHeader(*tag.Get())) {
                            CFlvData item;
                            if (Assign(item, tag->GetTimeStampAll() + m_dwFlvStartTime, tag->m_tagType, 1,
                                       *tag->m_data) == RV_OK) {
                                aList->push_front(item);
                                found = true;
                            }
                            break;
                        }
                        if (tag->GetTimeStampAll() >= aTime)
                            break;
                    }
                    m_reader->Seek(static_cast<long>(back), 0);
                    QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, needavg:" << (found ? 1 : 0));
                }
            }
            QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, seek to dwLastPos="
                             << pos << ",dwKeyTimeStamp=" << k << ", real pos=" << m_reader->GetPos());
            aKeyTime = k;
            SetMainAt(k);
            return RV_OK;
        }
    }
    if (!audioMode)
        audioMode = !m_xml_reader.SubHaveVideo(aTime + m_dwFlvStartTime);
    return ScanSeek(aTime, cur, aKeyTime, aList, audioMode);
}

int CLocalPlayback::ScanSeek(DWORD aTime, DWORD aCur, DWORD& aKeyTime, FlvDataList* aList, bool aAudioMode) {
    if (aTime + m_dwFlvStartTime < aCur || aCur == 0 || aCur == kNone) {
        m_reader->Seek(static_cast<long>(m_dwFirstTagPos), 0);
        SeekSub(0);
    }
    QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, move in file");
    if (dynamic_cast<CFlvMultiReader*>(m_reader.get()))
        m_reader->Seek(static_cast<long>(aTime), -1);

    bool havePrev = false;
    DWORD prevTime = 0, prevPos = 0;
    CSmartPointer<CZKFlvTag> tag;
    for (;;) {
        const DWORD start = m_reader->GetPos();
        if (ReadMainTag(tag) != RV_OK)
            break;
        const DWORD media = tag->GetTimeStampAll();
        if (aAudioMode) {
            if (tag->m_tagType == CZKFlvTag::FLV_TAG_AUDIO && media >= aTime) {
                aKeyTime = media;
                SetMainAt(media);
                m_mainTag = tag;
                return RV_OK;
            }
            continue;
        }
        if (tag->m_tagType != CZKFlvTag::FLV_TAG_VIDEO)
            continue;
        if (aList) {
            CFlvData item;
            m_dwLastPos = start;
            if (Assign(item, media + m_dwFlvStartTime, tag->m_tagType, 1, *tag->m_data) == RV_OK)
                aList->push_back(item);
            if (media >= aTime) {
                aKeyTime = media;
                m_dwLastPos = m_reader->GetPos();
                SetMainAt(media);
                return RV_OK;
            }
        }
        if (!qv_record::IsVideoKey(*tag.Get()))
            continue;
        if (qv_record::IsAvcSequenceHeader(*tag.Get())) {
            m_scanSeqHeader = tag;
            continue;
        }
        if (aList) {
            aList->clear();
            CFlvData item;
            if (m_scanSeqHeader && Assign(item, m_scanSeqHeader->GetTimeStampAll() + m_dwFlvStartTime,
                                          m_scanSeqHeader->m_tagType, 1, *m_scanSeqHeader->m_data) == RV_OK)
                aList->push_back(item);
            if (Assign(item, media + m_dwFlvStartTime, tag->m_tagType, 1, *tag->m_data) == RV_OK)
                aList->push_back(item);
        }
        if (media >= aTime) {
            if (!havePrev) {
                aKeyTime = media;
                m_dwLastPos = start;
                m_mainTag = tag;
                QV_LOG_INFO_THIS("CLocalPlayback::SeekAV, key time=" << media << ",m_dwLastPos=" << start);
            } else {
                aKeyTime = prevTime;
                m_reader->Seek(static_cast<long>(prevPos), 0);
                m_dwLastPos = prevPos;
                QV_LOG_INFO_THIS("CLocalPlayback::SeekAV1, key time=" << prevTime
                                                                      << ",m_dwLastPos=" << prevPos);
            }
            SetMainAt(aKeyTime);
            if (m_mainTag)
                m_dwCurrentMainTime = m_dwFlvStartTime + media;
            return RV_OK;
        }
        if (!havePrev || media != prevTime) {
            havePrev = true;
            prevTime = media;
            prevPos = start;
        }
    }
    if (!havePrev) {
        QV_LOG_WARN_THIS("CLocalPlayback::SeekAV1, can't seek the time, dwTimeStamp="
                         << aTime << ", duration=" << m_xml_reader.m_dwDuration);
        return RV_ERROR_FAILURE;
    }
    aKeyTime = prevTime;
    m_reader->Seek(static_cast<long>(prevPos), 0);
    m_dwLastPos = prevPos;
    SetMainAt(prevTime);
    return RV_OK;
}

int CLocalPlayback::QueryKeyFrameTimeStamp(DWORD aTime, DWORD& aBefore, DWORD& aAfter) {
    bool havePrev = false;
    DWORD prev = 0;
    if (m_bHaveAVIndex || aTime <= m_dwLastKeyTimeStamp) {
        const CVideoKeyTimeStampPos* last = nullptr;
        for (const CVideoKeyTimeStampPos& key : m_listVideoKeys) {
            if (key.m_dwTimeStamp >= aTime) {
                aBefore = last ? last->m_dwTimeStamp : key.m_dwTimeStamp;
                aAfter = key.m_dwTimeStamp;
                return RV_OK;
            }
            last = &key;
        }
        aBefore = aAfter = last ? last->m_dwTimeStamp : kNone;
        if (m_bHaveAVIndex)
            return RV_OK;
        if (last) {
            havePrev = true;
            prev = last->m_dwTimeStamp;
        }
    }
    if (!m_reader)
        return RV_ERROR_FAILURE;
    const DWORD back = m_reader->GetPos();
    bool sawVideo = false;
    CSmartPointer<CZKFlvTag> tag;
    while (ReadMainTag(tag) == RV_OK) {
        if (tag->m_tagType != CZKFlvTag::FLV_TAG_VIDEO)
            continue;
        sawVideo = true;
        if (!qv_record::IsVideoKey(*tag.Get()))
            continue;
        const DWORD media = tag->GetTimeStampAll();
        if (media >= aTime) {
            aBefore = havePrev ? prev : media;
            aAfter = media;
            m_reader->Seek(static_cast<long>(back), 0);
            return RV_OK;
        }
        if (!havePrev || media != prev) {
            havePrev = true;
            prev = media;
        }
    }
    m_reader->Seek(static_cast<long>(back), 0);
    if (havePrev) {
        aBefore = aAfter = prev;
    } else if (!sawVideo) {
        aBefore = aAfter = std::min(aTime, m_xml_reader.m_dwDuration);
    }
    return RV_ERROR_FAILURE;
}

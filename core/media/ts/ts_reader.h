// CTSReader: demultiplexes one MPEG transport stream (an HLS segment) into
// CTsTag units: one tag per H.264 NAL unit (consecutive NAL units of one type
// merged) and one tag per audio PES packet. Reads a finished file, a file that
// is still being downloaded, or a segment held in memory. Owned and used by
// one thread (the one that received the segment); not locked.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/file/zk_file.h"
#include "core/base/smart_pointer.h"
#include "core/media/ts/ts_tag.h"

class CTSReader {
public:
    // Results of mpegts_read_packet besides 0 (go on) and 1..187 (a finished
    // source ended inside a packet of that many bytes).
    enum : int { TS_END = -1, TS_WAIT = -2 };

    CTSReader();
    ~CTSReader();
    CTSReader(const CTSReader&) = delete;
    CTSReader& operator=(const CTSReader&) = delete;

    // Opens a segment: a file name, or with bMemFile the segment's bytes. With
    // bFinished clear the file may still grow. A non-zero dwFileSize of a
    // finished file must equal its size (else RV_ERROR_FAILURE). The streams
    // known from a previous segment are kept. 0 or the open error.
    int Init(const std::string& strFileName, BOOL bMemFile, BOOL bFinished, DWORD dwFileSize);
    // Reads on until at least one unit is finished and appends the tags of the
    // finished units to the list. 0 (go on; possibly nothing appended),
    // TS_END, TS_WAIT (an unfinished source has no further complete packet yet),
    // or 1..187. Units pending at the end are delivered one per call, each with 0.
    int mpegts_read_packet(std::list<CSmartPointer<CTsTag>>& tags);
    // Releases the source; the streams and their state stay.
    void CloseFile();
    // Releases the source and forgets every stream.
    void Close();
    // The download of an unfinished source progressed or completed: takes the
    // new name (or content) and reopens at the last complete packet.
    void Finished(const std::string& strFileName, BOOL bMemFile, BOOL bFinished);

    // 188, 192 or 204 once enough of the segment was there to tell.
    int GetPacketSize() const { return m_packetSize; }

private:
    struct Filter;
    struct PesStream;
    struct SectionBuffer;

    int ReadHeader();
    // Decides the packet size from the bytes at the read position once
    // enough are there, or from whatever there is once the source is finished.
    void ProbePacketSize();
    int HandlePackets();
    int ReadPacket(const uint8_t*& packet);
    int Resync();
    void Reopen();
    int HandlePacket(const uint8_t* packet);
    void WriteSectionData(Filter& filter, const uint8_t* buf, int len, bool start);
    void OnSection(Filter& filter, const uint8_t* section, int len);
    void ParsePat(const uint8_t* section, int len);
    void ParsePmt(int pid, const uint8_t* section, int len);
    void OpenSectionFilter(int pid);
    PesStream* AddPesStream(int pid, int streamType);
    void CloseFilter(int pid);
    int OnPesData(PesStream& pes, const uint8_t* buf, int len, bool start);
    void FinishUnit(PesStream& pes);
    void EmitVideo(const std::vector<uint8_t>& unit, int64_t pts, int64_t dts);
    void AppendTag(const CSmartPointer<CTsTag>& tag);
    int64_t UnwrapPts(int64_t raw);

    CSmartPointer<IZKFile> m_file;
    std::string m_name; // a path, or a memory segment's bytes
    BOOL m_bFinished = FALSE;
    bool m_headerRead = false;
    int m_packetSize = 188;
    // A growing file opened with few bytes leaves the size open: packets are
    // not read until it is decided.
    bool m_packetSizeKnown = false;
    bool m_autoGuess = false;
    bool m_pmtFound = false;
    bool m_pesBeforePmt = false;
    bool m_stop = false;
    int64_t m_okFilePos = 0; // where the packet being read, or the next one, begins
    int64_t m_lastPts = -1;
    // Tags appended since Init while no PMT had been seen: dropped from the
    // caller's list when the segment is read again with its streams known.
    size_t m_tagsBeforePmt = 0;
    std::list<CSmartPointer<CTsTag>>* m_out = nullptr; // the caller's list during a read
    std::vector<std::unique_ptr<Filter>> m_pids;       // 8192 entries, one per PID
    uint8_t m_packet[204] = {};
};

#include "core/media/ts/ts_reader.h"

#include <algorithm>
#include <cstring>

#include "core/base/data_package.h"
#include "core/base/file/zk_file_factory.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/ts/ts_util.h"

namespace {

constexpr int kTsPacketSize = 188;
constexpr int kPidCount = 8192;
constexpr int kProbeSize = 8192;
// Fewer bytes than this do not tell 188-, 192- and 204-byte packets apart.
constexpr int kMinProbeSize = 5 * 204 + 1;
constexpr int kResyncLimit = 65536;
constexpr int kMaxSection = 4096;
constexpr uint32_t kUnboundedPes = 0x200000; // size taken for a PES without length
// A unit without announced length ends at the next unit of its stream; past
// this size it is cut there, so damaged input cannot grow it without bound.
constexpr size_t kMaxUnboundedUnit = 64u * 1024 * 1024;
constexpr int kMaxPesHeader = 9 + 255;
constexpr int64_t kPtsWrap = int64_t{1} << 33;
constexpr int64_t kPtsDuration = 33;
// A decode time more than 10 s before its presentation time is not believed.
constexpr int64_t kMaxDtsBehind = 10 * 90000;

enum PesState { PES_HEADER = 0, PES_PESHEADER = 1, PES_PESHEADER_FILL = 2, PES_PAYLOAD = 3, PES_SKIP = 4 };
enum MediaKind { MEDIA_VIDEO = 0, MEDIA_AUDIO = 1, MEDIA_SUBTITLE = 3 };
enum Codec {
    CODEC_NONE,
    CODEC_MPEG2VIDEO,
    CODEC_MP3,
    CODEC_AAC,
    CODEC_MPEG4,
    CODEC_AAC_LATM,
    CODEC_H264,
    CODEC_DIRAC,
    CODEC_VC1,
    CODEC_PCM_BLURAY,
    CODEC_AC3,
    CODEC_DTS,
    CODEC_TRUEHD,
    CODEC_EAC3,
    CODEC_PGS,
    CODEC_TELETEXT,
    CODEC_DVB_SUB,
    CODEC_S302M,
};

struct StreamClass {
    uint32_t key;
    MediaKind kind;
    Codec codec;
};

// Stream types of ISO/IEC 13818-1 and its amendments.
constexpr StreamClass kIsoTypes[] = {
    {0x01, MEDIA_VIDEO, CODEC_MPEG2VIDEO}, {0x02, MEDIA_VIDEO, CODEC_MPEG2VIDEO},
    {0x03, MEDIA_AUDIO, CODEC_MP3},        {0x04, MEDIA_AUDIO, CODEC_MP3},
    {0x0F, MEDIA_AUDIO, CODEC_AAC},        {0x10, MEDIA_VIDEO, CODEC_MPEG4},
    {0x11, MEDIA_AUDIO, CODEC_AAC_LATM},   {0x1B, MEDIA_VIDEO, CODEC_H264},
    {0xD1, MEDIA_VIDEO, CODEC_DIRAC},      {0xEA, MEDIA_VIDEO, CODEC_VC1},
};
// Blu-ray (registration "HDMV") stream types.
constexpr StreamClass kHdmvTypes[] = {
    {0x80, MEDIA_AUDIO, CODEC_PCM_BLURAY}, {0x81, MEDIA_AUDIO, CODEC_AC3},  {0x82, MEDIA_AUDIO, CODEC_DTS},
    {0x83, MEDIA_AUDIO, CODEC_TRUEHD},     {0x84, MEDIA_AUDIO, CODEC_EAC3}, {0x90, MEDIA_SUBTITLE, CODEC_PGS},
};
// Private stream types in common use (ATSC AC-3, DTS).
constexpr StreamClass kMiscTypes[] = {
    {0x81, MEDIA_AUDIO, CODEC_AC3},
    {0x8A, MEDIA_AUDIO, CODEC_DTS},
};
// DVB descriptor tags that identify a private (0x06) stream.
constexpr StreamClass kDescriptorTags[] = {
    {0x6A, MEDIA_AUDIO, CODEC_AC3},        {0x7A, MEDIA_AUDIO, CODEC_EAC3},
    {0x7B, MEDIA_AUDIO, CODEC_DTS},        {0x56, MEDIA_SUBTITLE, CODEC_TELETEXT},
    {0x59, MEDIA_SUBTITLE, CODEC_DVB_SUB},
};
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d));
}
// Registration descriptors (tag 0x05) that identify a private stream.
constexpr StreamClass kRegistrations[] = {
    {FourCC('d', 'r', 'a', 'c'), MEDIA_VIDEO, CODEC_DIRAC},
    {FourCC('A', 'C', '-', '3'), MEDIA_AUDIO, CODEC_AC3},
    {FourCC('B', 'S', 'S', 'D'), MEDIA_AUDIO, CODEC_S302M},
};

template <size_t N> const StreamClass* Lookup(const StreamClass (&table)[N], uint32_t key) {
    for (const StreamClass& c : table)
        if (c.key == key)
            return &c;
    return nullptr;
}

inline uint32_t TsBe16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
inline uint32_t TsBe32(const uint8_t* p) {
    return TsBe16(p) << 16 | TsBe16(p + 2);
}

// The 33-bit timestamp of a PES header field (5 bytes with marker bits).
inline int64_t TsTimestamp(const uint8_t* p) {
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (static_cast<int64_t>(TsBe16(p + 1) >> 1) << 15) |
           static_cast<int64_t>(TsBe16(p + 3) >> 1);
}

// Scores a candidate packet size: the most sync bytes that line up on one
// offset modulo the size, counting only bytes that look like packet starts.
int ScorePacketSize(const uint8_t* buf, int size, int packetSize) {
    std::vector<int> stat(static_cast<size_t>(packetSize), 0);
    int best = 0;
    for (int i = 0; i + 3 < size; ++i) {
        if (buf[i] == 0x47 && (buf[i + 1] & 0x80) == 0 && (buf[i + 3] & 0x30) != 0) {
            int& s = stat[static_cast<size_t>(i % packetSize)];
            best = std::max(best, ++s);
        }
    }
    return best;
}

} // namespace

struct CTSReader::SectionBuffer {
    uint8_t data[kMaxSection];
    int count = 0;
    int length = -1; // header length + 3, or -1 while unknown
    bool complete = false;
};

struct CTSReader::PesStream {
    int pid = 0;
    int streamType = 0;
    PesState state = PES_SKIP;
    MediaKind kind = MEDIA_VIDEO;
    Codec codec = CODEC_NONE;
    uint32_t totalSize = 0;
    int headerSize = 0;
    int headerCount = 0;
    int64_t pts = TS_NO_PTS;
    int64_t dts = TS_NO_PTS;
    bool hasBuffer = false;
    // Grows with the unit instead of being sized for the worst case up front;
    // its capacity is reused by the stream's next units.
    std::vector<uint8_t> payload;
    uint8_t header[kMaxPesHeader] = {};
};

struct CTSReader::Filter {
    enum Kind { PES = 0, SECTION = 1 };
    int pid = 0;
    int lastCc = -1;
    Kind kind = PES;
    std::unique_ptr<SectionBuffer> section;
    std::unique_ptr<PesStream> pes;
};

CTSReader::CTSReader() : m_pids(kPidCount) {}

CTSReader::~CTSReader() {
    Close();
}

int CTSReader::Init(const std::string& strFileName, BOOL bMemFile, BOOL bFinished, DWORD dwFileSize) {
    m_file = CZKFileFactory::CreateZKFile(bMemFile ? CZKFileFactory::ZK_FILE_MEMORY
                                                   : CZKFileFactory::ZK_FILE_BUFFER);
    m_name = strFileName;
    QV_ASSERT_RETURN(m_file.Get(), RV_ERROR_FAILURE);
    int rv = m_file->fopen(m_name, "rb");
    if (RV_FAILED(rv))
        return rv;
    if (!bMemFile && bFinished && dwFileSize != 0) {
        m_file->fseek(0, 2);
        const int64_t len = m_file->ftell();
        if (len != static_cast<int64_t>(dwFileSize)) {
            QV_LOG_WARN_THIS("CTSReader::Init,wrong filesize,strFileName="
                             << m_name << ",dwFileSize=" << dwFileSize << ", dwFileLen=" << len
                             << ",bMemFile=" << 0);
            return RV_ERROR_FAILURE;
        }
        m_file->fseek(0, 0);
    }
    m_pmtFound = false;
    m_pesBeforePmt = false;
    m_tagsBeforePmt = 0;
    m_bFinished = bFinished;
    ReadHeader();
    m_headerRead = true;
    m_okFilePos = 0;
    QV_LOG_INFO_THIS("CTSReader::Init,bMemFile=" << bMemFile << ",rv=" << 0 << ",dwFileSize=" << dwFileSize);
    return RV_OK;
}

void CTSReader::CloseFile() {
    m_file = nullptr;
}

void CTSReader::Close() {
    m_file = nullptr;
    for (auto& f : m_pids)
        f.reset();
    m_headerRead = false;
}

void CTSReader::Finished(const std::string& strFileName, BOOL bMemFile, BOOL bFinished) {
    QV_ASSERT(!m_bFinished);
    if (bFinished)
        m_bFinished = TRUE;
    m_name = strFileName;
    if (!bMemFile)
        m_file = CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_BUFFER);
    Reopen();
}

int CTSReader::ReadHeader() {
    if (!m_file.Get())
        return RV_ERROR_NOT_OPEN;
    m_packetSize = kTsPacketSize;
    m_packetSizeKnown = false;
    ProbePacketSize();
    m_autoGuess = false;
    if (!m_pids[0x11])
        OpenSectionFilter(0x11);
    if (!m_pids[0])
        OpenSectionFilter(0);
    m_autoGuess = true;
    return RV_OK;
}

void CTSReader::ProbePacketSize() {
    const int64_t pos = m_file->ftell();
    std::vector<uint8_t> probe(kProbeSize);
    const int len = static_cast<int>(m_file->fread(probe.data(), probe.size()));
    m_file->fseek(pos, 0);
    // One decision window whether the segment is finished or still growing:
    // a growing one waits for the whole window (or its end), so the same
    // bytes always give the same packet size.
    if (len < kProbeSize && !m_bFinished) {
        QV_LOG_INFO_THIS("packet size not known yet, len=" << len);
        return;
    }
    if (len < kProbeSize)
        QV_LOG_WARN_THIS("len=" << len);
    m_packetSize = kTsPacketSize;
    if (len >= kMinProbeSize) {
        const int s188 = ScorePacketSize(probe.data(), len, 188);
        const int s192 = ScorePacketSize(probe.data(), len, 192);
        const int s204 = ScorePacketSize(probe.data(), len, 204);
        if (s192 > s188 && s192 > s204)
            m_packetSize = 192;
        else if (s204 > s188 && s204 > s192)
            m_packetSize = 204;
    }
    m_packetSizeKnown = true;
}

void CTSReader::Reopen() {
    if (!m_file.Get())
        return;
    QV_LOG_INFO_THIS("m_ok_filepos=" << m_okFilePos << ", file pos=" << m_file->ftell());
    m_file->fclose();
    m_file->fopen(m_name, "rb");
    m_file->fseek(m_okFilePos, 0);
}

int CTSReader::ReadPacket(const uint8_t*& packet) {
    if (!m_file.Get())
        return TS_END;
    // A growing source is reopened after a short read, and also after a read
    // that reached its end: the file's end-of-file state would otherwise keep
    // every later read at 0 bytes however much the download has added.
    if (!m_bFinished && (m_file->ftell() != m_okFilePos || m_file->fEof()))
        Reopen();
    if (!m_packetSizeKnown) {
        ProbePacketSize();
        if (!m_packetSizeKnown)
            return TS_WAIT;
    }
    for (;;) {
        m_okFilePos = m_file->ftell();
        const int n = static_cast<int>(m_file->fread(m_packet, kTsPacketSize));
        if (n <= 0)
            return m_bFinished ? TS_END : TS_WAIT;
        if (n < kTsPacketSize)
            return m_bFinished ? n : TS_WAIT;
        if (m_packet[0] != 0x47) {
            const int rv = Resync();
            if (rv != 0)
                return rv;
            continue;
        }
        if (m_packetSize > kTsPacketSize) {
            // The bytes behind a packet may not be there yet: a growing source
            // reads the packet again once they are. A finished one may lack
            // them after its last packet (M2TS puts them in front of the next).
            uint8_t extra[16];
            const uint64_t want = static_cast<uint64_t>(m_packetSize - kTsPacketSize);
            if (m_file->fread(extra, want) < static_cast<int64_t>(want) && !m_bFinished)
                return TS_WAIT;
        }
        m_okFilePos = m_file->ftell();
        packet = m_packet;
        return 0;
    }
}

int CTSReader::Resync() {
    m_file->fseek(m_okFilePos, 0);
    uint8_t chunk[4096];
    int scanned = 0;
    while (scanned < kResyncLimit) {
        const int want = std::min<int>(sizeof(chunk), kResyncLimit - scanned);
        const int n = static_cast<int>(m_file->fread(chunk, static_cast<uint64_t>(want)));
        if (n <= 0)
            // A growing file may still bring the rest: wait rather than end it.
            return m_bFinished ? TS_END : TS_WAIT;
        const void* hit = std::memchr(chunk, 0x47, static_cast<size_t>(n));
        if (hit) {
            m_okFilePos += scanned + (static_cast<const uint8_t*>(hit) - chunk);
            m_file->fseek(m_okFilePos, 0);
            return 0;
        }
        scanned += n;
    }
    return TS_END;
}

int CTSReader::mpegts_read_packet(std::list<CSmartPointer<CTsTag>>& tags) {
    if (!m_headerRead) {
        ReadHeader();
        m_headerRead = true;
    }
    m_out = &tags;
    int rv = HandlePackets();
    if ((rv < 0 && rv != TS_WAIT) || (rv > 0 && m_bFinished)) {
        // End of data, also inside a packet of a finished source: hand out the
        // units still being collected, one per call. The partial packet is
        // read again by the next call, which answers its size once more.
        if (rv > 0 && m_file.Get())
            m_file->fseek(m_okFilePos, 0);
        for (auto& f : m_pids) {
            if (f && f->kind == Filter::PES && f->pes->state == PES_PAYLOAD && !f->pes->payload.empty()) {
                FinishUnit(*f->pes);
                f->pes->state = PES_SKIP;
                rv = 0;
                break;
            }
        }
    }
    m_out = nullptr;
    return rv;
}

int CTSReader::HandlePackets() {
    m_stop = false;
    if (!m_pmtFound) {
        while (!m_pmtFound) {
            const uint8_t* packet = nullptr;
            int rv = ReadPacket(packet);
            if (rv != 0)
                return rv;
            rv = HandlePacket(packet);
            if (rv != 0)
                return rv;
            if (m_stop && !m_pmtFound)
                return 0;
        }
        if (m_pesBeforePmt) {
            // The units met before the streams were known are read again from
            // the start, now with their streams classified.
            for (; m_tagsBeforePmt > 0 && !m_out->empty(); --m_tagsBeforePmt)
                m_out->pop_back();
            m_tagsBeforePmt = 0;
            if (m_file.Get())
                m_file->fseek(0, 0);
            m_okFilePos = 0;
        }
        m_stop = false;
        for (auto& f : m_pids) {
            if (f && f->kind == Filter::PES)
                f->pes->state = PES_SKIP;
        }
    }
    for (;;) {
        const uint8_t* packet = nullptr;
        int rv = ReadPacket(packet);
        if (rv != 0)
            return rv;
        rv = HandlePacket(packet);
        if (rv != 0)
            return rv;
        if (m_stop)
            return 0;
    }
}

int CTSReader::HandlePacket(const uint8_t* p) {
    const int pid = static_cast<int>((p[1] & 0x1F) << 8 | p[2]);
    const bool start = (p[1] & 0x40) != 0;
    Filter* filter = m_pids[static_cast<size_t>(pid)].get();
    if (!filter) {
        if (!start || !m_autoGuess)
            return 0;
        AddPesStream(pid, 0);
        filter = m_pids[static_cast<size_t>(pid)].get();
    }
    const int cc = p[3] & 0x0F;
    const bool inOrder = filter->lastCc < 0 || cc == ((filter->lastCc + 1) & 0x0F);
    filter->lastCc = cc;

    const int afc = (p[3] >> 4) & 3;
    if (afc == 0 || afc == 2)
        return 0;
    int offset = 4;
    if (afc == 3) {
        offset = p[4] + 5;
        if (offset > kTsPacketSize - 1)
            return 0;
    }
    const uint8_t* payload = p + offset;
    const int len = kTsPacketSize - offset;

    if (filter->kind == Filter::SECTION) {
        if (start) {
            const int pointer = payload[0];
            if (1 + pointer > len)
                return 0;
            if (pointer > 0 && inOrder) {
                WriteSectionData(*filter, payload + 1, pointer, false);
                if (m_pids[static_cast<size_t>(pid)].get() != filter)
                    return 0;
            }
            if (len - 1 - pointer > 0)
                WriteSectionData(*filter, payload + 1 + pointer, len - 1 - pointer, true);
        } else if (inOrder) {
            WriteSectionData(*filter, payload, len, false);
        }
        return 0;
    }
    if (!m_pmtFound)
        m_pesBeforePmt = true;
    return OnPesData(*filter->pes, payload, len, start);
}

void CTSReader::WriteSectionData(Filter& filter, const uint8_t* buf, int len, bool start) {
    SectionBuffer& s = *filter.section;
    if (start) {
        s.count = std::min(len, kMaxSection);
        std::memcpy(s.data, buf, static_cast<size_t>(s.count));
        s.length = -1;
        s.complete = false;
    } else {
        if (s.complete)
            return;
        const int n = std::min(len, kMaxSection - s.count);
        std::memcpy(s.data + s.count, buf, static_cast<size_t>(n));
        s.count += n;
    }
    if (s.length < 0 && s.count >= 3) {
        const int length = static_cast<int>(((s.data[1] & 0x0F) << 8 | s.data[2]) + 3);
        if (length <= kMaxSection)
            s.length = length;
    }
    if (s.length >= 0 && s.count >= s.length && !s.complete) {
        s.complete = true;
        if (CTSUtil::CRC(0xFFFFFFFFu, s.data, static_cast<uint32_t>(s.length)) == 0)
            OnSection(filter, s.data, s.length);
    }
}

void CTSReader::OnSection(Filter& filter, const uint8_t* section, int len) {
    QV_ASSERT_RETURN_VOID(filter.kind == Filter::SECTION);
    // table id, length, id, version, section number, last section number, CRC.
    if (len < 12)
        return;
    if (filter.pid == 0)
        ParsePat(section, len);
    else if (filter.pid == 0x11)
        return; // service descriptions do not change what is demultiplexed
    else
        ParsePmt(filter.pid, section, len);
}

void CTSReader::ParsePat(const uint8_t* section, int len) {
    if (section[0] != 0x00)
        return;
    const int end = len - 4;
    for (int pos = 8; pos < end; pos += 4) {
        const int program = pos + 2 <= end ? static_cast<int>(TsBe16(section + pos)) : -1;
        const int pmtPid = pos + 4 <= end ? static_cast<int>(TsBe16(section + pos + 2) & 0x1FFF) : 0x1FFF;
        if (program < 0)
            break;
        if (program == 0)
            continue; // the network information PID
        // PID 0 is the table being parsed; it cannot carry a program map.
        if (pmtPid == 0)
            continue;
        CloseFilter(pmtPid);
        OpenSectionFilter(pmtPid);
    }
}

void CTSReader::ParsePmt(int pmtPid, const uint8_t* section, int len) {
    if (section[0] != 0x02)
        return;
    const int end = len - 4;
    int pos = 8;
    if (pos + 4 > end)
        return;
    pos += 2; // PCR PID: not used
    const int programInfoLen = static_cast<int>(TsBe16(section + pos) & 0x0FFF);
    pos += 2;
    if (pos + programInfoLen > end)
        return;
    uint32_t registration = 0;
    for (int d = pos; d + 2 <= pos + programInfoLen;) {
        const int tag = section[d];
        const int dlen = section[d + 1];
        if (d + 2 + dlen > pos + programInfoLen)
            break;
        if (tag == 0x05 && dlen >= 4)
            registration = TsBe32(section + d + 2);
        d += 2 + dlen;
    }
    pos += programInfoLen;
    m_pmtFound = true;

    while (pos + 5 <= end) {
        const int streamType = section[pos];
        const int pid = static_cast<int>(TsBe16(section + pos + 1) & 0x1FFF);
        const int esInfoLen = static_cast<int>(TsBe16(section + pos + 3) & 0x0FFF);
        pos += 5;
        if (pos + esInfoLen > end)
            break;
        const uint8_t* desc = section + pos;
        pos += esInfoLen;
        // Entries naming this table's own PID or the PAT would close the
        // filter whose section is being parsed: ignore them.
        if (pid == pmtPid || pid == 0)
            continue;
        Filter* f = m_pids[static_cast<size_t>(pid)].get();
        PesStream* pes = (f && f->kind == Filter::PES) ? f->pes.get() : nullptr;
        if (!pes) {
            CloseFilter(pid);
            pes = AddPesStream(pid, streamType);
        }
        pes->streamType = streamType;

        const StreamClass* cls = Lookup(kIsoTypes, static_cast<uint32_t>(streamType));
        if (!cls && registration == FourCC('H', 'D', 'M', 'V')) {
            cls = Lookup(kHdmvTypes, static_cast<uint32_t>(streamType));
            // The AC-3 core inside a TrueHD stream is not separated.
            QV_ASSERT(streamType != 0x83);
        }
        if (!cls)
            cls = Lookup(kMiscTypes, static_cast<uint32_t>(streamType));
        if (!cls && streamType == 0x06) {
            for (int d = 0; d + 2 <= esInfoLen && !cls;) {
                const int tag = desc[d];
                const int dlen = desc[d + 1];
                if (d + 2 + dlen > esInfoLen)
                    break;
                cls = Lookup(kDescriptorTags, static_cast<uint32_t>(tag));
                if (!cls && tag == 0x05 && dlen >= 4)
                    cls = Lookup(kRegistrations, TsBe32(desc + d + 2));
                d += 2 + dlen;
            }
        }
        if (cls) {
            pes->kind = cls->kind;
            pes->codec = cls->codec;
        }
    }
}

void CTSReader::OpenSectionFilter(int pid) {
    auto f = std::make_unique<Filter>();
    f->pid = pid;
    f->kind = Filter::SECTION;
    f->section = std::make_unique<SectionBuffer>();
    m_pids[static_cast<size_t>(pid)] = std::move(f);
}

CTSReader::PesStream* CTSReader::AddPesStream(int pid, int streamType) {
    auto f = std::make_unique<Filter>();
    f->pid = pid;
    f->kind = Filter::PES;
    f->pes = std::make_unique<PesStream>();
    f->pes->pid = pid;
    f->pes->streamType = streamType;
    PesStream* pes = f->pes.get();
    m_pids[static_cast<size_t>(pid)] = std::move(f);
    return pes;
}

void CTSReader::CloseFilter(int pid) {
    m_pids[static_cast<size_t>(pid)].reset();
}

int64_t CTSReader::UnwrapPts(int64_t raw) {
    int64_t pts = raw;
    if (m_lastPts >= 0) {
        pts = (m_lastPts & ~(kPtsWrap - 1)) + raw;
        if (pts - m_lastPts > kPtsWrap / 2)
            pts -= kPtsWrap;
        else if (m_lastPts - pts > kPtsWrap / 2)
            pts += kPtsWrap;
        if (pts < 0)
            pts = raw;
    }
    m_lastPts = pts;
    return pts;
}

int CTSReader::OnPesData(PesStream& pes, const uint8_t* buf, int len, bool start) {
    if (start) {
        if (pes.state == PES_PAYLOAD && !pes.payload.empty()) {
            FinishUnit(pes);
            m_stop = true;
        }
        pes.state = PES_HEADER;
        pes.headerCount = 0;
    }
    while (len > 0) {
        switch (pes.state) {
        case PES_HEADER: {
            const int n = std::min(len, 6 - pes.headerCount);
            std::memcpy(pes.header + pes.headerCount, buf, static_cast<size_t>(n));
            pes.headerCount += n;
            buf += n;
            len -= n;
            if (pes.headerCount < 6)
                break;
            const uint8_t* h = pes.header;
            if (!(h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] != 0xBE)) {
                pes.state = PES_SKIP;
                break;
            }
            pes.totalSize = TsBe16(h + 4);
            if (pes.totalSize == 0)
                pes.totalSize = kUnboundedPes;
            pes.payload.clear();
            if (pes.totalSize < kUnboundedPes)
                pes.payload.reserve(pes.totalSize);
            pes.hasBuffer = true;
            const int id = h[3];
            if (id == 0xBC || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
                id == 0xFF) {
                pes.headerSize = 6; // no optional header: the payload follows at once
                pes.state = PES_PAYLOAD;
            } else {
                pes.state = PES_PESHEADER;
            }
            break;
        }
        case PES_PESHEADER: {
            const int n = std::min(len, 9 - pes.headerCount);
            if (n < 0)
                return -1;
            std::memcpy(pes.header + pes.headerCount, buf, static_cast<size_t>(n));
            pes.headerCount += n;
            buf += n;
            len -= n;
            if (pes.headerCount == 9) {
                pes.headerSize = pes.header[8] + 9;
                pes.state = PES_PESHEADER_FILL;
            }
            break;
        }
        case PES_PESHEADER_FILL: {
            const int n = std::min(len, pes.headerSize - pes.headerCount);
            if (n < 0)
                return -1;
            std::memcpy(pes.header + pes.headerCount, buf, static_cast<size_t>(n));
            pes.headerCount += n;
            buf += n;
            len -= n;
            if (pes.headerCount == pes.headerSize) {
                const uint8_t* h = pes.header;
                pes.dts = TS_NO_PTS;
                if ((h[7] & 0x80) && pes.headerSize >= 14) {
                    const int64_t raw = TsTimestamp(h + 9);
                    pes.pts = UnwrapPts(raw);
                    pes.dts = pes.pts;
                    // A decode time ahead of the presentation time (B-frames
                    // around): kept as the offset behind the unwrapped pts.
                    if ((h[7] & 0x40) && pes.headerSize >= 19) {
                        const int64_t behind = (raw - TsTimestamp(h + 14)) & (kPtsWrap - 1);
                        if (behind <= kMaxDtsBehind)
                            pes.dts = pes.pts - behind;
                    }
                } else {
                    pes.pts = TS_NO_PTS;
                }
                pes.state = PES_PAYLOAD;
                pes.payload.clear();
            }
            break;
        }
        case PES_PAYLOAD: {
            if (pes.hasBuffer) {
                const size_t count = pes.payload.size();
                const size_t limit = pes.totalSize >= kUnboundedPes ? kMaxUnboundedUnit : pes.totalSize;
                if (count > 0 && count + static_cast<size_t>(len) > limit) {
                    // More than the header announced: close the unit here and
                    // take the rest as a unit of unknown length.
                    FinishUnit(pes);
                    pes.totalSize = kUnboundedPes;
                    pes.hasBuffer = true;
                    m_stop = true;
                } else if (count == 0 && static_cast<uint32_t>(len) > pes.totalSize) {
                    len = static_cast<int>(pes.totalSize); // padding behind a short unit
                }
                pes.payload.insert(pes.payload.end(), buf, buf + len);
                if (!m_stop && pes.totalSize <= 0x1FFFFF &&
                    pes.payload.size() + static_cast<size_t>(pes.headerSize) == pes.totalSize + 6) {
                    m_stop = true;
                    FinishUnit(pes);
                }
            }
            len = 0;
            break;
        }
        case PES_SKIP:
        default:
            len = 0;
            break;
        }
    }
    return 0;
}

void CTSReader::AppendTag(const CSmartPointer<CTsTag>& tag) {
    if (!m_out)
        return;
    m_out->push_back(tag);
    if (!m_pmtFound)
        ++m_tagsBeforePmt;
}

void CTSReader::FinishUnit(PesStream& pes) {
    if (pes.kind == MEDIA_AUDIO) {
        TsTagType type = TS_TAG_AUDIO_AAC;
        if (pes.codec == CODEC_MP3) {
            type = TS_TAG_AUDIO_MPEG;
        } else if (pes.codec != CODEC_AAC) {
            QV_ASSERT(FALSE);
        }
        const std::vector<uint8_t>& d = pes.payload;
        if (d.size() >= 3 && d[0] == 0 && d[1] == 0) {
            QV_LOG_WARN_THIS("aac data was invalid, drop it");
        } else if (!d.empty()) {
            CDataPackage pkg(static_cast<DWORD>(d.size()), d.data(), CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(d.size()));
            CSmartPointer<CTsTag> tag(new CTsTag(type, pes.pts, kPtsDuration, pkg));
            tag->m_dts = pes.dts;
            AppendTag(tag);
        }
    } else if (pes.kind == MEDIA_VIDEO) {
        EmitVideo(pes.payload, pes.pts, pes.dts);
    }
    pes.pts = TS_NO_PTS;
    pes.dts = TS_NO_PTS;
    pes.payload.clear();
    // Keep the capacity for the next unit unless one huge unit inflated it.
    if (pes.payload.capacity() > 8u * 1024 * 1024)
        std::vector<uint8_t>().swap(pes.payload);
    pes.hasBuffer = false;
}

void CTSReader::EmitVideo(const std::vector<uint8_t>& unit, int64_t pts, int64_t dts) {
    const size_t n = unit.size();
    const uint8_t* d = unit.data();
    // Only H.264 access units that open with a delimiter are taken; this also
    // keeps other codecs that were classified as video out of the output.
    if (n <= 6 || !(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 && (d[4] & 0x1F) == 9))
        return;
    size_t pos = 6;
    if (n - pos < 4)
        return;

    // NAL units as [begin, end) spans, start codes excluded.
    struct Span {
        size_t begin, end;
    };
    std::vector<Span> nals;
    const uint8_t* end = d + n;
    const uint8_t* sc = CTSUtil::FindStartCode(d + pos, end);
    if (sc == end) {
        nals.push_back({pos, n});
    } else {
        size_t nalBegin = static_cast<size_t>(sc - d);
        for (;;) {
            const uint8_t* next = CTSUtil::FindStartCode(d + nalBegin, end);
            if (next == end) {
                nals.push_back({nalBegin, n});
                break;
            }
            size_t codeBegin = static_cast<size_t>(next - d) - 3;
            // A four-byte start code: its leading zero is not part of the unit.
            if (codeBegin > nalBegin && d[codeBegin - 1] == 0)
                --codeBegin;
            nals.push_back({nalBegin, codeBegin});
            nalBegin = static_cast<size_t>(next - d);
        }
    }

    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    size_t i = 0;
    while (i < nals.size()) {
        if (nals[i].begin >= nals[i].end) {
            QV_ASSERT_LOG_("buf && size");
            ++i;
            continue;
        }
        // Consecutive units of one type share a tag, joined by start codes.
        const int type = d[nals[i].begin] & 0x1F;
        size_t j = i + 1;
        size_t total = nals[i].end - nals[i].begin;
        while (j < nals.size() && nals[j].begin < nals[j].end && (d[nals[j].begin] & 0x1F) == type) {
            total += 4 + nals[j].end - nals[j].begin;
            ++j;
        }
        CDataPackage pkg(static_cast<DWORD>(total));
        pkg.Write(d + nals[i].begin, static_cast<DWORD>(nals[i].end - nals[i].begin));
        for (size_t k = i + 1; k < j; ++k) {
            pkg.Write(kStartCode, 4);
            pkg.Write(d + nals[k].begin, static_cast<DWORD>(nals[k].end - nals[k].begin));
        }
        CSmartPointer<CTsTag> tag(new CTsTag(static_cast<TsTagType>(type), pts, kPtsDuration, pkg));
        tag->m_dts = dts;
        AppendTag(tag);
        i = j;
    }
}

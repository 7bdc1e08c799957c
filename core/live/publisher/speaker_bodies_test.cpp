// The RTP packet and the speaker's media bodies as golden vectors, the
// reading of received bodies (short ones refused), and the RTP headers of
// produced video bodies read back by an independent decoder (text2pcap,
// then tshark's RTP dissector).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/live/publisher/rtp_packet.h"
#include "core/live/publisher/speaker_bodies.h"
#include "core/media/media_test_util.h"
#include "testing/peer_process.h"

namespace speaker_bodies_test {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(RtpPacketTest, AudioExtensionWordGoldenVector) {
    unsigned char buffer[128] = {};
    CRTPPacket packet(buffer, 12, CRTPPacket::kWrapBuffer, sizeof(buffer));
    packet.set_version(3);
    packet.set_payload_type(97);
    packet.set_first_audio_packet_len((69u << 16) | 7);
    EXPECT_EQ(0xD0, buffer[0]);
    EXPECT_EQ(0x61, buffer[1]);
    EXPECT_EQ(16, packet.get_packet_size());
    EXPECT_EQ("00450007", Hex(std::string(reinterpret_cast<char*>(buffer) + 12, 4)));
    EXPECT_EQ(16, packet.get_header_size());
    packet.set_first_audio_packet_len(0x12345678); // already extended: nothing changes
    EXPECT_EQ(16, packet.get_packet_size());
    EXPECT_EQ((69u << 16) | 7, packet.get_first_audio_packet_len());
    // A word whose high half is zero is the general form: 3 more words.
    buffer[12] = buffer[13] = 0;
    buffer[14] = 0;
    buffer[15] = 3;
    EXPECT_EQ(28, packet.get_header_size());
    // A wrapped buffer that cannot hold the longer header is never written past.
    unsigned char tight[12] = {0x80};
    CRTPPacket small(tight, 12, CRTPPacket::kWrapBuffer);
    small.set_first_audio_packet_len(1);
    EXPECT_FALSE(small.get_extension_flag());
    EXPECT_EQ(12, small.get_packet_size());
}

TEST(RtpPacketTest, HeadLengthsAccessorsAndValidation) {
    struct Row {
        unsigned char first;
        int headLength;
    } rows[] = {{0xD0, 20}, {0x80, 12}, {0x90, 12}, {0xC0, 20}};
    for (const Row& row : rows) {
        unsigned char b[12] = {row.first};
        EXPECT_EQ(row.headLength, CRTPPacket(b, 12, CRTPPacket::kWrapBuffer).get_rtp_head_length())
            << +row.first;
    }
    CRTPPacket packet(64);
    EXPECT_EQ(2u, packet.get_version());
    packet.set_marker_flag(true);
    packet.set_payload_type(98);
    EXPECT_TRUE(packet.get_marker_flag());
    EXPECT_EQ(98u, packet.get_payload_type());
    packet.set_sequence_number(0xBEEF);
    packet.set_timestamp(0x01020304);
    packet.set_sync_source(0xA0B0C0D0);
    EXPECT_EQ(0xBEEF, packet.get_sequence_number());
    EXPECT_EQ(0x01020304u, packet.get_timestamp());
    EXPECT_EQ(0xA0B0C0D0u, packet.get_sync_source());
    packet.set_payload_size(4);
    EXPECT_EQ(16, packet.get_packet_size());
    EXPECT_TRUE(packet.validate());
    // A contributing source moves the payload back and is read back.
    packet.get_payload_ptr()[0] = 0x55;
    packet.set_contrib_source(1, 0x11223344);
    EXPECT_EQ(2u, packet.get_contrib_src_count());
    EXPECT_EQ(24, packet.get_packet_size());
    EXPECT_EQ(0x11223344u, packet.get_contrib_source(1));
    EXPECT_EQ(0x55, packet.get_payload_ptr()[0]);
    EXPECT_EQ(0u, packet.get_contrib_source(2)); // beyond the count
    // A count claiming more sources than the bytes present reads nothing.
    unsigned char lying[16] = {0x8F};
    CRTPPacket liar(lying, 16, CRTPPacket::kWrapBuffer);
    EXPECT_EQ(0u, liar.get_contrib_source(14));
    EXPECT_FALSE(liar.validate());
    // Padding: a count of 0 or beyond the packet is invalid.
    unsigned char padded[16] = {0xA0};
    CRTPPacket pad(padded, 16, CRTPPacket::kWrapBuffer);
    EXPECT_FALSE(pad.validate());
    padded[15] = 4;
    EXPECT_TRUE(pad.validate());
    padded[15] = 5;
    EXPECT_FALSE(pad.validate());
    // The general extension round trip.
    CRTPPacket ext(64);
    ext.set_payload_size(0);
    ext.set_extension(0, "abcde", 5);
    char back[16] = {};
    int len = sizeof(back);
    ASSERT_TRUE(ext.get_extension(0, back, &len));
    EXPECT_EQ(8, len);
    EXPECT_EQ(std::string("abcde"), std::string(back));
    EXPECT_FALSE(ext.get_extension(1, back, &len));
}

TEST(RtpPacketTest, OwnershipOfBuffers) {
    unsigned char* caller = new unsigned char[32]();
    {
        CRTPPacket wrapped(caller, 32, CRTPPacket::kWrapBuffer);
        CRTPPacket copy(wrapped);
        CRTPPacket typed(caller, 32, RTP_PACKET_COPY);
        CRTPPacket from(caller, 32);
        EXPECT_NE(caller, copy.get_buffer());
        EXPECT_NE(caller, typed.get_buffer());
        EXPECT_EQ(1152, from.get_buffer_size());
        CRTPPacket none(caller, 32, RTP_PACKET_DEFAULT);
        EXPECT_EQ(nullptr, none.get_buffer());
    }
    caller[0] = 1; // still ours: ASan would report a free above
    delete[] caller;
    unsigned char b = 0;
    swap(&b, 1);
    EXPECT_EQ(0x12345678u, net_to_host_long(host_to_net_long(0x12345678)));
    EXPECT_EQ(0x3412, host_to_net_short(0x1234));
}

TEST(SpeakerBodiesTest, GoldenBodies) {
    const std::string record(30, '\x01');
    const std::string header = BuildVideoSequenceHeaderBody(320, 240, 15, record);
    ASSERT_EQ(43u, header.size());
    EXPECT_EQ("17000000004001f0000ff01e00", Hex(header.substr(0, 13)));
    EXPECT_EQ(record, header.substr(13));
    EXPECT_EQ("0000", Hex(BuildVideoSequenceHeaderBody(1, 1, 0, "").substr(9, 2)));

    const std::string payload(70, 'x');
    const std::string audio = BuildSpeexAudioBody(2, 1920, 0x01020304, 0, 0x0A0B0C0D,
                                                  reinterpret_cast<const BYTE*>(payload.data()), 70);
    ASSERT_EQ(91u, audio.size());
    // Tag, V=3 X=1, PT 97, seq, RTP time, SSRC, length 70 and level 1 (0 sent as 1), LE time.
    EXPECT_EQ("b6d0610002000007800102030400460001"
              "0d0c0b0a",
              Hex(audio.substr(0, 21)));

    const std::string video = BuildVideoNalBody(true, 5, 40, 7, std::string("\x00\x00\x00\x01\x65", 5));
    EXPECT_EQ("1701000000"
              "80620005"
              "00000028"
              "00000007"
              "0000000165",
              Hex(video));
    EXPECT_EQ('\x27', BuildVideoNalBody(false, 0, 0, 0, "")[0]);
}

TEST(SpeakerBodiesTest, ReceivedBodiesAreReadWithinTheirLength) {
    const std::string payload(10, 'p');
    std::string speex =
        BuildSpeexAudioBody(10, 0, 99, 5, 0, reinterpret_cast<const BYTE*>(payload.data()), 10);
    speex[13] = static_cast<char>(speex[13] | 0x20); // channel 2 in the top 4 bits
    CWebvoicePacket packet;
    ASSERT_EQ(WEBVOICE_OK, ParseWebvoiceBody(reinterpret_cast<const BYTE*>(speex.data()),
                                             static_cast<DWORD>(speex.size()), packet));
    EXPECT_EQ(kFlvSoundSpeex, packet.soundFormat);
    EXPECT_EQ(3, packet.version);
    EXPECT_EQ(kRtpSpeex, packet.payloadType);
    EXPECT_EQ(10, packet.seq);
    EXPECT_EQ(99u, packet.ssrc);
    EXPECT_EQ(2u, packet.channel);
    EXPECT_EQ(5, packet.level);
    EXPECT_EQ(payload, std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength));
    // Every cut short of the header is refused, never read past.
    for (size_t cut = 1; cut < 21; ++cut) {
        std::vector<BYTE> shortBody(speex.begin(), speex.begin() + static_cast<long>(cut));
        EXPECT_EQ(WEBVOICE_TRUNCATED, ParseWebvoiceBody(shortBody.data(), static_cast<DWORD>(cut), packet))
            << cut;
    }
    // AAC: one byte skipped, version 2 without extension.
    std::string aac("\xAF\x01\x80\x69\x00\x07\x00\x00\x00\x00\x00\x00\x00\x09"
                    "ADTS",
                    18);
    ASSERT_EQ(WEBVOICE_OK, ParseWebvoiceBody(reinterpret_cast<const BYTE*>(aac.data()),
                                             static_cast<DWORD>(aac.size()), packet));
    EXPECT_EQ(kFlvSoundAac, packet.soundFormat);
    EXPECT_EQ(105, packet.payloadType);
    EXPECT_EQ(0u, packet.channel);
    EXPECT_EQ("ADTS", std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength));
    const BYTE mp3[] = {0x2F, 0, 0};
    EXPECT_EQ(WEBVOICE_UNKNOWN_TAG, ParseWebvoiceBody(mp3, sizeof(mp3), packet));
    std::string v1 = speex;
    v1[1] = static_cast<char>(0x50);
    EXPECT_EQ(WEBVOICE_BAD_VERSION, ParseWebvoiceBody(reinterpret_cast<const BYTE*>(v1.data()),
                                                      static_cast<DWORD>(v1.size()), packet));
    EXPECT_EQ(WEBVOICE_EMPTY, ParseWebvoiceBody(nullptr, 0, packet));
}

// The RTP headers of produced video bodies, put into UDP datagrams, are
// read by tshark's RTP dissector: version, payload type, sequence number,
// timestamp and SSRC as an independent decoder sees them.
TEST(SpeakerBodiesTest, VideoRtpHeadersReadByTshark) {
    if (qvtest::FindProgram("tshark").empty() || qvtest::FindProgram("text2pcap").empty())
        GTEST_SKIP() << "tshark missing";
    const std::string dir = qvtest::MakeTempDir("qv-rtp-tshark");
    std::string dump;
    for (int i = 0; i < 3; ++i) {
        const std::string body =
            BuildVideoNalBody(i == 0, static_cast<WORD>(i), 1000 + 40 * static_cast<DWORD>(i), 0xCAFE0001,
                              std::string("\x00\x00\x00\x02\x41\x9a", 6));
        const std::string rtp = body.substr(5); // the datagram starts at the RTP header
        dump += "000000";
        for (unsigned char b : rtp) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", b);
            dump += hex;
        }
        dump += "\n";
    }
    qvmediatest::WriteFile(dir + "/rtp.txt", dump);
    ASSERT_TRUE(qvmediatest::Shell("text2pcap -q -u 5004,5004 '" + dir + "/rtp.txt' '" + dir + "/rtp.pcap'"));
    const std::string fields =
        qvmediatest::Capture("tshark -r '" + dir +
                             "/rtp.pcap' -d udp.port==5004,rtp -T fields -E separator=, -e rtp.version -e "
                             "rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc 2>/dev/null");
    EXPECT_EQ("2,98,0,1000,0xcafe0001\n2,98,1,1040,0xcafe0001\n2,98,2,1080,0xcafe0001\n", fields);
    qvtest::RemoveTree(dir);
}

} // namespace speaker_bodies_test

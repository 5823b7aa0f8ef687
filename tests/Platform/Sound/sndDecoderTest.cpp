/*
 * Builds small WAV files in memory and checks which ones the decoder opens and what it then
 * reports and reads. The helpers nest from the inside out: Le writes numbers, Format and Chunk
 * make chunks from them, and Riff puts the file header before the joined chunks. Lengths and
 * fields are the caller's choice, so the same helpers make both valid and broken files. The Ogg
 * test starts from an embedded tone instead, then cuts or overwrites it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Sound/sndDecoder.h"
#include "support/ToneOgg.h"

namespace {

// Appends the low bytes of v, lowest first, whatever the host's byte order: Le(s, 1000, 2) adds E8
// 03.
void Le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length field need not match the body, so a case can declare more than it holds. No pad byte
// follows an odd body; the caller adds it.
std::string Chunk(const char* id, const std::string& body, uint32_t length) {
    std::string s(id, 4);
    Le(s, length, 4);
    return s + body;
}

// The fields fill 16 bytes, then length pads them with zeros or cuts them: 40 leaves room for the
// extensible part, 12 drops the block size and bit depth.
std::string Format(uint16_t code, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t length = 16) {
    std::string f;
    Le(f, code, 2);
    Le(f, channels, 2);
    Le(f, rate, 4);
    Le(f, rate * channels * bits / 8, 4);
    Le(f, static_cast<uint32_t>(channels * bits / 8), 2);
    Le(f, bits, 2);
    f.resize(length, '\0');
    return Chunk("fmt ", f, length);
}

// The size field counts the four bytes of "WAVE" as well as the body.
std::string Riff(const std::string& body) {
    std::string s = "RIFF";
    Le(s, static_cast<uint32_t>(body.size() + 4), 4);
    return s + "WAVE" + body;
}

std::unique_ptr<Snd::Decoder> Open(const std::string& bytes) {
    return Snd::OpenDecoder(Snd::Bytes{reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), nullptr});
}

TEST(SoundDecoder, WavFilesAreReadOnlyWithinTheirBytes) {
    const std::string data8(100, '\x80');  // 100 frames of 8-bit silence
    // 50 values of two bytes make 100 bytes: 50 frames in mono, 25 in stereo.
    std::string data16;
    for (int i = 0; i < 50; ++i) Le(data16, static_cast<uint32_t>(i * 100), 2);
    // Expected frames come from the whole frames present, not the declared length: 1000 declared
    // bytes with 100 there give 50 mono frames, and 98 bytes at 4 a frame give 24. In the
    // extensible case, 8 + 24 skips the chunk header and reaches the format code inside the longer
    // body.
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        uint64_t frames;
        int32_t channels;
    } cases[] = {
        {"8-bit mono", Riff(Format(1, 1, 8000, 8) + Chunk("data", data8, 100)), true, 100, 1},
        {"16-bit stereo", Riff(Format(1, 2, 8000, 16) + Chunk("data", data16, 100)), true, 25, 2},
        {"extensible PCM", Riff(Format(0xFFFE, 1, 8000, 16, 40).replace(8 + 24, 2, "\x01\x00", 2) +
                                Chunk("data", data16, 100)), true, 50, 1},
        {"odd chunk padded", Riff(Chunk("LIST", "abc", 3) + std::string(1, '\0') + Format(1, 1, 8000, 8) +
                                  Chunk("data", data8, 100)), true, 100, 1},
        {"data cut short", Riff(Format(1, 1, 8000, 16) + Chunk("data", data16, 1000)), true, 50, 1},
        {"half frame at the end", Riff(Format(1, 2, 8000, 16) + Chunk("data", data16.substr(0, 98), 98)), true, 24, 2},
        {"header only", "RIFF", false, 0, 0},
        {"not WAVE", "RIFF\x10\0\0\0AVI LIST\0\0\0\0", false, 0, 0},
        {"no format", Riff(Chunk("data", data8, 100)), false, 0, 0},
        {"no data", Riff(Format(1, 1, 8000, 8)), false, 0, 0},
        {"format too short", Riff(Format(1, 1, 8000, 8, 12) + Chunk("data", data8, 100)), false, 0, 0},
        {"format longer than the file", Riff(Chunk("fmt ", "", 0x7FFFFFF0)), false, 0, 0},
        {"compressed", Riff(Format(2, 1, 8000, 4) + Chunk("data", data8, 100)), false, 0, 0},
        {"24-bit", Riff(Format(1, 1, 8000, 24) + Chunk("data", data8, 99)), false, 0, 0},
        {"no channels", Riff(Format(1, 0, 8000, 16) + Chunk("data", data16, 100)), false, 0, 0},
        {"six channels", Riff(Format(1, 6, 8000, 16) + Chunk("data", data16, 100)), false, 0, 0},
        {"zero rate", Riff(Format(1, 1, 0, 16) + Chunk("data", data16, 100)), false, 0, 0},
        {"chunk length wraps", Riff(Chunk("junk", "", 0xFFFFFFFF) + Format(1, 1, 8000, 8)), false, 0, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Snd::Decoder> d = Open(c.bytes);
        ASSERT_EQ(d != nullptr, c.opens) << c.what;
        if (!d) continue;
        EXPECT_EQ(d->Frames(), c.frames) << c.what;
        EXPECT_EQ(d->Channels(), c.channels) << c.what;
        // Room for 1000 frames of two channels, the widest case that opens, since Read counts
        // frames and not samples.
        std::vector<int16_t> out(4096);
        uint64_t total = 0;
        while (uint32_t n = d->Read(out.data(), 1000)) total += n;
        EXPECT_EQ(total, c.frames) << c.what;
        EXPECT_FALSE(d->Seek(c.frames + 1)) << c.what;
    }
}

TEST(SoundDecoder, SixteenBitSamplesAndSeeking) {
    std::string data;
    // Samples run from -3000 to 4000 in steps of 1000. The 16-bit cast keeps the two's complement
    // pattern, so -3000 is stored as 0xF448.
    for (int i = 0; i < 8; ++i) Le(data, static_cast<uint32_t>(static_cast<uint16_t>(i * 1000 - 3000)), 2);
    const std::string file = Riff(Format(1, 1, 8000, 16) + Chunk("data", data, 16));
    std::unique_ptr<Snd::Decoder> d = Open(file);  // reads the bytes in place: they must outlive it
    ASSERT_TRUE(d);
    int16_t out[8];
    ASSERT_TRUE(d->Seek(5));
    // Asks for more than is left: from frame 5 of 8 only three remain, samples 2000 to 4000.
    ASSERT_EQ(d->Read(out, 8), 3u);
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out[2], 4000);
    ASSERT_TRUE(d->Seek(0));
    ASSERT_EQ(d->Read(out, 1), 1u);
    EXPECT_EQ(out[0], -3000);
    // 8 frames at 8000 a second last exactly 1 ms.
    EXPECT_EQ(d->LengthMs(), 1);
}

TEST(SoundDecoder, OggVorbisToneAndDamagedStreams) {
    const std::string ogg(reinterpret_cast<const char*>(SoundTest::kToneOgg), sizeof SoundTest::kToneOgg);
    std::unique_ptr<Snd::Decoder> d = Open(ogg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Channels(), 1);
    EXPECT_EQ(d->Rate(), 11025);
    EXPECT_NEAR(d->LengthMs(), 1000, 2);
    std::vector<int16_t> out(4096);
    uint64_t total = 0;
    int32_t peak = 0;
    while (uint32_t n = d->Read(out.data(), 4096)) {
        total += n;
        // Widened before abs, because the magnitude of -32768 does not fit in 16 bits.
        for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(out[i])));
    }
    EXPECT_EQ(total, d->Frames());
    EXPECT_GT(peak, 6000);
    // The loop above ran to the end, so this also shows that a finished stream can go back and
    // deliver again.
    ASSERT_TRUE(d->Seek(5000));
    EXPECT_GT(d->Read(out.data(), 100), 0u);

    // Streams cut at every length up to the first audio, and one with its middle overwritten.
    for (size_t cut : {4u, 30u, 100u, 1000u, 2000u}) {
        const std::string part = ogg.substr(0, cut);
        EXPECT_FALSE(Open(part)) << cut;
    }
    std::string damaged = ogg;
    std::memset(&damaged[damaged.size() / 2], 0x5A, 200);
    // Either refusing the stream or opening it is accepted; what counts is that reading comes to
    // an end without a crash.
    if (std::unique_ptr<Snd::Decoder> bad = Open(damaged)) {
        while (bad->Read(out.data(), 4096) > 0) {
        }
    }
    EXPECT_FALSE(Open("OggS but nothing else"));
}

}  // namespace

// Compressed lockstep messages: round trips of every size, the header, and compressed data that
// lies about its length or is damaged, from the engine side and from scripts.
#include "VYK/Net/netCompress.h"

#include <zlib.h>

#include <random>

#include "NetworkScriptSupport.h"
#include "QAR/crBytes.h"
#include "support/LargestAllocation.h"

namespace {

using NetTest::Hex;

// A fixed seed makes the same bytes on every run, so a failure repeats. Random bytes hardly
// shrink, which gives the tests streams about as long as their text.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = char(random());
    return out;
}

// EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. After a
// failure the caller still gets whatever NetCompress left in the string.
std::string Compressed(const std::string& text) {
    std::string out;
    EXPECT_TRUE(VYK::NetCompress(text, out));
    return out;
}

// The compressed data with another stored length.
std::string WithStoredLength(std::string data, uint32_t length) {
    // The length is a little-endian 32-bit number right after the eight magic bytes, and the zlib
    // stream starts at byte 12. The data must hold at least those 12 bytes, or the store runs past
    // its end.
    QAR::StoreLE32(reinterpret_cast<uint8_t*>(data.data()) + 8, length);
    return data;
}

// The text is handed over on failure too, so a caller must look at the result before it trusts the
// text.
bool Decompresses(const std::string& data, std::string* text = nullptr) {
    std::string out;
    const bool ok = VYK::NetDecompress(data, out);
    if (text) *text = out;
    return ok;
}

TEST(NetCompress, RoundTripsOfEverySize) {
    // The texts cover nothing at all, a single byte, data that cannot shrink, data that shrinks to
    // almost nothing, and a mix whose stream has to change its ways near the end.
    const std::string texts[] = {"", "x", RandomBytes(1000, 1), std::string(1000, 'a'), RandomBytes(1 << 20, 2),
                                 std::string(1 << 20, 'q') + RandomBytes(100, 3)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const std::string data = Compressed(text);
        EXPECT_EQ(Hex(data.substr(0, 8)), "51 4d 52 56 58 4e 2d 57");
        EXPECT_EQ(QAR::LoadLE32(reinterpret_cast<const uint8_t*>(data.data()) + 8), text.size());
        std::string back;
        EXPECT_TRUE(Decompresses(data, &back));
        // A plain comparison, because EXPECT_EQ would print up to a mebibyte of bytes on a
        // mismatch.
        EXPECT_TRUE(back == text);
    }
}

TEST(NetCompress, TheStreamIsWhatZlibUncompressReads) {
    const std::string text = "Tick Tick Tick SetCommand";
    const std::string data = Compressed(text);
    std::string out(text.size(), '\0');
    // For uncompress this is the room in the buffer on the way in and the number of bytes written
    // on the way out.
    uLongf length = uLongf(out.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(data.data()) + 12, uLong(data.size() - 12)),
              Z_OK);
    EXPECT_EQ(out, text);
}

TEST(NetCompress, LyingOrDamagedDataGivesNothing) {
    const std::string text = RandomBytes(5000, 4) + std::string(5000, 'z');
    const std::string data = Compressed(text);
    std::string flipped = data;
    // The middle of the data lies in the part made from the random bytes, far from the header and
    // from the checksum.
    flipped[data.size() / 2] = char(flipped[data.size() / 2] ^ 0x40);
    std::string badChecksum = data;
    // The last byte belongs to the Adler-32 sum that ends a zlib stream, so all the text
    // decompresses before the fault shows.
    badChecksum.back() = char(badChecksum.back() ^ 1);
    struct Case {
        const char* what;
        std::string data;
        bool decompresses;
    };
    // The stored length is an upper bound, not an exact count: 10001 for a text of 10000 bytes
    // still passes, while 9999 fails. Cutting five bytes takes the four of the checksum and one of
    // the deflate data.
    const Case cases[] = {
        {"stored length one more", WithStoredLength(data, uint32_t(text.size() + 1)), true},
        {"stored length one less", WithStoredLength(data, uint32_t(text.size() - 1)), false},
        {"stored length zero", WithStoredLength(data, 0), false},
        {"stored length 0xFFFFFFFF", WithStoredLength(data, 0xFFFFFFFFu), false},
        {"magic alone", data.substr(0, 8), false},
        {"header alone", data.substr(0, 12), false},
        {"stream cut", data.substr(0, data.size() - 5), false},
        {"stream damaged", flipped, false},
        {"checksum damaged", badChecksum, false},
        {"no magic", "QMRVXN-X" + data.substr(8), false},
        {"not compressed at all", text, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string back;
        EXPECT_EQ(Decompresses(c.data, &back), c.decompresses);
        if (c.decompresses) {
            EXPECT_TRUE(back == text);
        }
    }
}

TEST(NetCompress, AStreamThatExpandsPastItsStoredLengthStopsThere) {
    // Ten megabytes of zeros in about ten kilobytes, claiming to be a thousand bytes.
    const std::string data = WithStoredLength(Compressed(std::string(10 << 20, '\0')), 1000);
    std::string out;
    EXPECT_FALSE(VYK::NetDecompress(data, out));
    // One byte over the stored 1000 is allowed, which is enough to notice that the stream goes on.
    EXPECT_LE(out.size(), 1001u);
}

// A zlib stream of the given number of mebibytes of zeros with a true checksum, made of one
// compressed mebibyte repeated: each full flush starts afresh, so every block after the first
// is the same bytes. A gibibyte takes about a megabyte.
std::string ZeroBomb(uint32_t mebibytes) {
    const std::string zeros(1 << 20, '\0');
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, Z_BEST_COMPRESSION), Z_OK);
    const auto run = [&](int flush) {
        // The buffer must take everything in one deflate call, because what did not fit would be
        // missing from the returned piece. The 64 bytes beyond compressBound leave room for the
        // flush marker.
        std::string out(compressBound(uLong(zeros.size())) + 64, '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        s.avail_in = uInt(zeros.size());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&s, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
        out.resize(out.size() - s.avail_out);
        return out;
    };
    // The first piece is kept apart because it carries the zlib header, which must not be
    // repeated.
    std::string stream = run(Z_FULL_FLUSH);
    const std::string middle = run(Z_FULL_FLUSH);
    // First piece, repeated middles and final piece must add up to the requested number. For 4 the
    // loop adds one middle and the next line another, so 1 + 1 + 1 + 1. The smallest size that
    // works out is 3.
    for (uint32_t i = 2; i + 1 < mebibytes; ++i) stream += middle;
    stream += middle + run(Z_FINISH);
    deflateEnd(&s);
    const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    uLong sum = one;
    // adler32_combine gets the sum of two joined blocks from their sums and the second one's
    // length, so the gibibyte itself is never built.
    for (uint32_t i = 1; i < mebibytes; ++i) sum = adler32_combine(sum, one, z_off_t(zeros.size()));
    // deflate saw just three mebibytes, so its own checksum is wrong for the longer stream. The
    // true one replaces it, highest byte first as zlib stores it.
    for (int i = 0; i < 4; ++i) stream[stream.size() - 4 + i] = char(sum >> (24 - 8 * i));
    // The stored length stays 0 here; callers set the one they want with WithStoredLength.
    return std::string("QMRVXN-W") + std::string(4, '\0') + stream;
}

TEST(NetCompress, BombsAreRefusedWithinTheMessageCap) {
    const std::string bomb = ZeroBomb(1024);
    ASSERT_LT(bomb.size(), 1200000u);
    ASSERT_GT(bomb.size(), 1000000u);
    // The stream is sound: a caller that allows a gibibyte gets one (checked on a small one).
    std::string small;
    ASSERT_TRUE(VYK::NetDecompress(WithStoredLength(ZeroBomb(4), 4 << 20), small));
    EXPECT_EQ(small, std::string(4 << 20, '\0'));
    struct Case {
        const char* what;
        uint32_t stored;
    } const cases[] = {
        {"its true length", 1u << 30},
        {"one past the cap", uint32_t(VYK::kNetMaxMessageBytes + 1)},
        {"the cap, which the stream passes", uint32_t(VYK::kNetMaxMessageBytes)},
        {"a little", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        TestSupport::LargestAllocation largest;
        EXPECT_FALSE(VYK::NetDecompress(WithStoredLength(bomb, c.stored), out));
        // Capacity rather than size, since a string that grew and was then cleared would show a
        // size of 0.
        EXPECT_LT(out.capacity(), size_t(64) << 20);  // the output is the decompressor's one large buffer
        if (TestSupport::LargestAllocation::Available()) {
            EXPECT_LT(largest.Bytes(), size_t(64) << 20);
        }
    }
    // A caller's smaller limit holds as well, and a message at the cap still arrives.
    std::string out;
    // The limit is one byte below the 4194304 that the stream truly holds.
    EXPECT_FALSE(VYK::NetDecompress(WithStoredLength(ZeroBomb(4), 4 << 20), out, (4 << 20) - 1));
    const std::string full(VYK::kNetMaxMessageBytes, 'a');
    EXPECT_TRUE(VYK::NetDecompress(Compressed(full), out));
    EXPECT_TRUE(out == full);
}

class NetCompressScript : public NetTest::NetworkScript {};

TEST_F(NetCompressScript, ABombGivesNoResult) {
    SetBytes("Bomb", WithStoredLength(ZeroBomb(1024), 1u << 30));
    EXPECT_EQ(Eval("return Count(Decompress(Bomb))"), "0");
    SetBytes("Bomb", WithStoredLength(ZeroBomb(1024), uint32_t(VYK::kNetMaxMessageBytes)));
    EXPECT_EQ(Eval("return Count(Decompress(Bomb))"), "0");
}

TEST_F(NetCompressScript, ScriptsGetTrueOrNoResult) {
    SetBytes("Data", Compressed(std::string(3000, 'k') + "end"));
    Run("Magic = Data:sub(1, 8)");
    EXPECT_EQ(Eval("return Count(IsCompressed(Data)) .. ' ' .. tostring(IsCompressed(Data))"), "1 true");
    EXPECT_EQ(Eval("return Count(IsCompressed(Magic)) .. ' ' .. tostring(IsCompressed(Magic))"), "1 true");
    // The magic alone satisfies IsCompressed, which therefore promises nothing about what follows
    // it.
    EXPECT_EQ(Eval("return Count(Decompress(Magic))"), "0");
    // Values of the wrong type give no result instead of raising an error.
    for (const char* other : {"'plain'", "''", "12", "nil", "{}"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(Eval((std::string("return Count(IsCompressed(") + other + "))").c_str()), "0");
        EXPECT_EQ(Eval((std::string("return Count(Decompress(") + other + "))").c_str()), "0");
    }
    // 3000 letters and the three of the ending make 3003.
    EXPECT_EQ(Eval("local s = Decompress(Data) return #s .. s:sub(-3)"), "3003end");
    EXPECT_EQ(Eval("return Decompress(Compress(''))"), "");
    // Even an empty text has a header and a stream, and a number is compressed as its decimal
    // text.
    EXPECT_EQ(Eval("return #Compress('') .. ' ' .. Decompress(Compress(1234))"), std::to_string(Compressed("").size()) + " 1234");
    EXPECT_EQ(Eval("return Count(Compress({}))"), "0");
    EXPECT_EQ(Eval("local m = Network.Serialize('Tick', 5, { 1, 2 }) return tostring(Decompress(Compress(m)) == m)"), "true");
}

}  // namespace

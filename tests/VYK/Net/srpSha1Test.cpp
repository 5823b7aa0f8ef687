// SHA-1: the standard's vectors, fed whole and in uneven pieces, and random texts against libcrypto.
#include "VYK/Net/srpSha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#if SRP_TEST_LIBCRYPTO
#include <openssl/sha.h>
#endif

#include "SrpTestSupport.h"

namespace {

using VYK::SrpDigest;
using VYK::SrpSha1;

// Feeds text in pieces of `piece` bytes (0: all at once).
SrpDigest Digest(const std::string& text, size_t piece) {
    SrpSha1 sha;
    // A step of 0 would never advance the loop. One more than the size takes the whole text in one
    // piece, and stays above 0 for an empty text, for which Update is not called at all.
    if (piece == 0) piece = text.size() + 1;
    for (size_t at = 0; at < text.size(); at += piece) sha.Update(text.data() + at, std::min(piece, text.size() - at));
    return sha.Finish();
}

TEST(SrpSha1, StandardVectorsWholeAndInPieces) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) {
        // SHA-1 works on 64-byte blocks: 63, 64 and 65 end pieces just before, on and just after a
        // block's edge, while 7 drifts across it.
        for (size_t piece : {0, 1, 7, 63, 64, 65, 1000}) {
            EXPECT_EQ(SrpTest::Hex(Digest(c.text, piece)), c.digest) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(SrpSha1, RandomTextsEqualLibcrypto) {
#if SRP_TEST_LIBCRYPTO
    // The fixed seed gives the same texts and piece sizes on every run, so a failure can be
    // repeated.
    std::mt19937 random(80);
    for (int round = 0; round < 300; ++round) {
        // Every length around the padding boundaries, then longer texts.
        const size_t length = round < 200 ? size_t(round) : random() % 5000;
        std::string text(length, '\0');
        for (char& c : text) c = char(random());
        SrpDigest expected;
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected.data());
        // The piece size is 1 to 100; adding 1 avoids 0, which would feed the text whole.
        EXPECT_EQ(Digest(text, 1 + random() % 100), expected) << length << " bytes";
    }
#else
    GTEST_SKIP() << "libcrypto not found by pkg-config";
#endif
}

}  // namespace

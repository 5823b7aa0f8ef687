/*
 * Checks MD5 digests of short texts and of long runs of one letter against known values. The
 * helper runs Init, Update, Final and GetHexDigest in that order, and two of the tests reuse one
 * hasher, so Init has to clear what the message before left behind. Messages fed whole and in
 * pieces must give equal digests.
 */
#include "QAR/crMD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace QAR;

namespace {

// Returns a std::string copy of the hex text, which a later run on the same hasher cannot change.
std::string Digest(IHash& hash, const std::string& data) {
    hash.Init();
    hash.Update(data.data(), static_cast<uint32_t>(data.size()));
    hash.Final();
    return hash.GetHexDigest();
}

}  // namespace

TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    auto hash = CreateMd5Hash();
    for (const Case& c : cases) EXPECT_EQ(Digest(*hash, c.input), c.digest) << c.input;
    EXPECT_EQ(hash->GetDigestSize(), 16u);
    EXPECT_EQ(std::strlen(hash->GetHexDigest()), 32u);
    // The hasher still holds the last case, whose digest begins with 57.
    EXPECT_EQ(hash->GetDigest()[0], 0x57);
}

TEST(MD5, FreshHasherNeedsNoInit) {
    MD5Hash hash;
    hash.Update("abc", 3);
    hash.Final();
    EXPECT_STREQ(hash.GetHexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, PaddingBoundariesAndSplitUpdatesAgree) {
    // Digests of 'a' repeated, computed independently (coreutils md5sum).
    struct Case {
        // 55 bytes plus the 0x80 marker and the 8-byte length fill one 64-byte block exactly; 56
        // bytes spill the padding into a second block.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
        {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    MD5Hash hash;
    for (const Case& c : cases) {
        const std::string data(c.length, 'a');
        EXPECT_EQ(Digest(hash, data), c.digest) << c.length;
        // The same bytes fed in pieces of every size from 1 to 70.
        for (size_t piece = 1; piece <= 70; ++piece) {
            hash.Init();
            // The last piece is trimmed to what is left: 65 bytes in pieces of 64 go in as 64 and
            // 1.
            for (size_t at = 0; at < data.size(); at += piece)
                hash.Update(data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
            hash.Final();
            ASSERT_STREQ(hash.GetHexDigest(), c.digest) << c.length << " in pieces of " << piece;
        }
    }
}

// The built-in groups, radix-64 decoding and the host's group file.
#include "VYK/Net/srpGroups.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <vector>

#if SRP_TEST_LIBCRYPTO
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/srp.h>
#endif

#include "SrpTestSupport.h"
#include "support/TempDir.h"

namespace {

using SrpTest::Group;
using SrpTest::Hex;

// Checks the radix-64 decoder, the table of built-in groups and the reader of group files,
// comparing numbers as big-endian bytes, mostly printed in hex. The built-in primes are verified
// from two sides: nine against libcrypto where it is available, and the other four by primality
// tests with GMP. The group file tests write text to a temporary directory, read it back through
// Open and Next, and compare the entries as strings. Their expected values rest on the decoding
// tested first, where "10" is 0x40.
TEST(SrpRadix64, Decoding) {
    const struct {
        const char* text;
        // Whole bytes without leading zeros, so the value zero is an empty string. Digits carry 6
        // bits and are aligned from the right: "1////" is 1 * 64^4 + 0xFFFFFF, hence 01ffffff.
        const char* hex;
    } cases[] = {
        {"10", "40"},           // 1 * 64
        {"./", "0fbf"},         // 62 * 64 + 63
        {" \t\n10", "40"},      // leading blanks, tabs and line feeds skipped
        {"1-0", "01"},          // the first other character ends the number
        {"000", ""},            // zeros have no bytes
        {"", ""},
        {"\r10", ""},           // a carriage return is not skipped
        {"00002", "02"},        // leading zero digits
        {"////", "ffffff"},     // 24 bits exactly
        {"1////", "01ffffff"},  // a digit more
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(VYK::SrpDecodeRadix64(c.text)), c.hex) << '"' << c.text << '"';
}

TEST(SrpBuiltinGroups, TableOfSizesGeneratorsAndLabels) {
    const struct {
        // The generator is in hex, so the "13" of the last row is 19. Row order matters: the
        // position is the index passed to Group.
        size_t bits;
        const char* generator;
        const char* label;
    } table[] = {{512, "02", nullptr},   {640, "02", nullptr},
                 {768, "02", nullptr},   {768, "07", "oakley prime 1"},
                 {1024, "02", nullptr},  {1024, "05", "oakley prime 2"},
                 {1280, "02", nullptr},  {1536, "02", nullptr},
                 {2048, "02", nullptr},  {3072, "05", "3072-bit MODP prime"},
                 {4096, "05", "4096-bit MODP prime"}, {6144, "05", "6144-bit MODP prime"},
                 {8192, "13", "8192-bit MODP prime"}};
    // A group added to or removed from the built-in table stops the build until this table
    // follows.
    static_assert(std::size(table) == VYK::kSrpBuiltinGroupCount);
    for (size_t i = 0; i < VYK::kSrpBuiltinGroupCount; ++i) {
        const std::string& n = Group(i).modulus;
        ASSERT_FALSE(n.empty()) << i;
        EXPECT_NE(n[0], 0) << i;
        EXPECT_EQ(n.size() * 8, table[i].bits) << i;  // a full top byte: exactly that many bits
        // With the top bit set, size times 8 is the exact bit length; a smaller top byte would
        // make the number shorter than the size suggests.
        EXPECT_GE(uint8_t(n[0]), 0x80) << i;
        EXPECT_EQ(Hex(Group(i).generator), table[i].generator) << i;
        // A null label is compared as "", because EXPECT_STREQ takes a null pointer and an empty
        // string as different.
        EXPECT_STREQ(Group(i).label ? Group(i).label : "", table[i].label ? table[i].label : "") << i;
    }
    // The valid indexes are 0 to 12; the first one past the end gives null.
    EXPECT_EQ(VYK::SrpBuiltinGroup(13), nullptr);
    EXPECT_EQ(&Group(4), VYK::SrpBuiltinGroup(4));  // decoded once, then kept
}

TEST(SrpBuiltinGroups, StandardPrimesEqualLibcrypto) {
#if SRP_TEST_LIBCRYPTO
    // BN_bn2bin writes big-endian bytes without leading zeros, the same form as the stored moduli,
    // so the strings compare directly.
    const auto bytes = [](const BIGNUM* n) {
        std::string out(size_t(BN_num_bytes(n)), '\0');
        BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
        return out;
    };
    // The BN_get_rfc functions allocate a new number when given null, and the caller must free it.
    // The groups from SRP_get_default_gN belong to the library, so those go through bytes alone.
    const auto owned = [&](BIGNUM* n) {
        std::string out = bytes(n);
        BN_free(n);
        return out;
    };
    EXPECT_EQ(Group(3).modulus, owned(BN_get_rfc2409_prime_768(nullptr)));
    EXPECT_EQ(Group(5).modulus, owned(BN_get_rfc2409_prime_1024(nullptr)));
    const struct {
        size_t index;
        const char* id;
    } srp[] = {{4, "1024"}, {7, "1536"}, {8, "2048"}, {9, "3072"}, {10, "4096"}, {11, "6144"}, {12, "8192"}};
    for (const auto& s : srp) {
        const SRP_gN* group = SRP_get_default_gN(s.id);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(Group(s.index).modulus, bytes(group->N)) << s.id;
        EXPECT_EQ(Group(s.index).generator, bytes(group->g)) << s.id;
    }
    // The four largest moduli are compared a second time, here with the RFC 3526 primes.
    EXPECT_EQ(Group(9).modulus, owned(BN_get_rfc3526_prime_3072(nullptr)));
    EXPECT_EQ(Group(10).modulus, owned(BN_get_rfc3526_prime_4096(nullptr)));
    EXPECT_EQ(Group(11).modulus, owned(BN_get_rfc3526_prime_6144(nullptr)));
    EXPECT_EQ(Group(12).modulus, owned(BN_get_rfc3526_prime_8192(nullptr)));
#else
    GTEST_SKIP() << "libcrypto not found by pkg-config";
#endif
}

TEST(SrpBuiltinGroups, OwnPrimesAreSafeWithTwoGeneratingTheGroup) {
    // These are the indexes that the libcrypto comparison leaves out.
    for (size_t index : {0, 1, 2, 6}) {
        mpz_t p, q, r;
        mpz_inits(p, q, r, nullptr);
        const std::string& n = Group(index).modulus;
        // Reads the modulus as single bytes, most significant first.
        mpz_import(p, n.size(), 1, 1, 0, 0, n.data());
        mpz_sub_ui(q, p, 1);
        // q = (p - 1) / 2; p is a safe prime when q is prime as well.
        mpz_fdiv_q_2exp(q, q, 1);
        // The result is 0 only for a composite number; 1 means probably prime and 2 certainly
        // prime.
        EXPECT_NE(mpz_probab_prime_p(p, 30), 0) << index;
        EXPECT_NE(mpz_probab_prime_p(q, 30), 0) << index;
        // The order of 2 divides 2q; it is neither 1, 2 nor q.
        mpz_set_ui(r, 2);
        mpz_powm(r, r, q, p);
        // If 2^q were 1, the powers of 2 would reach only half of the nonzero residues. Any other
        // result leaves 2q as the order, so 2 generates them all.
        EXPECT_NE(mpz_cmp_ui(r, 1), 0) << index;
        mpz_clears(p, q, r, nullptr);
    }
}

TEST(SrpBuiltinGroups, CheckWantsTheExactBytes) {
    const std::string& n = Group(4).modulus;
    const std::string& g = Group(4).generator;
    EXPECT_TRUE(VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(n), VYK::AsSrpView(g)));
    // The same number with a leading zero byte is refused: bytes are compared, not values.
    EXPECT_FALSE(VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(std::string(1, '\0') + n), VYK::AsSrpView(g)));
    // 5 is the generator of other built-in groups, but not of this modulus; the two must match as
    // a pair.
    EXPECT_FALSE(VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(n), VYK::AsSrpView(std::string("\x05"))));
    // The explicit length keeps the leading zero, at which the plain string constructor would
    // stop.
    EXPECT_FALSE(VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(n), VYK::AsSrpView(std::string("\0\x02", 2))));
    std::string other = n;
    // Flipping bit 1 keeps the length and the lowest bit, so only the value differs.
    other.back() ^= 2;
    EXPECT_FALSE(VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(other), VYK::AsSrpView(g)));
}

// Every valid entry of a group file's text as "index:hex N:hex g".
std::vector<std::string> Entries(const std::string& text) {
    TestSupport::TempDir dir;
    dir.Write("groups.conf", text);
    std::unique_ptr<VYK::SrpGroupFile> file = VYK::SrpGroupFile::Open((dir / "groups.conf").c_str());
    // ASSERT_NE cannot be used in a function that returns a value, so the loop below tests the
    // pointer again.
    EXPECT_NE(file, nullptr);
    std::vector<std::string> entries;
    VYK::SrpGroupEntry entry;
    while (file && file->Next(entry))
        entries.push_back(std::to_string(entry.index) + ":" + Hex(entry.modulus) + ":" + Hex(entry.generator));
    return entries;
}

TEST(SrpGroupFile, ReadsValidLinesAndSkipsTheRest) {
    using List = std::vector<std::string>;
    const struct {
        const char* name;
        std::string text;
        List entries;
    } cases[] = {
        {"one line", "1:10:2\n", {"1:40:02"}},
        {"no final line feed", "3:10:2", {"3:40:02"}},
        {"windows line ends", "1:10:2\r\n2:./:5\r\n", {"1:40:02", "2:0fbf:05"}},
        {"text after g ignored", "1:10:2:comment\n2:11:3 more\n", {"1:40:02", "2:41:03"}},
        {"index 0 skipped", "0:10:2\n5:10:2\n", {"5:40:02"}},
        {"negative and empty index skipped", "-1:10:2\n:10:2\nx:10:2\n", {}},
        {"blanks and sign before the index", "  +7:10:2\n", {"7:40:02"}},
        {"N of the digit 0 skipped", "1:0:2\n2:10:2\n", {"2:40:02"}},
        {"empty g skipped", "1:10:\n1:10\n", {}},
        {"blank lines between", "\n\r\n1:10:2\n\n", {"1:40:02"}},
        // Only the first 15 characters of the index count: 20 digits whose first 15 are zeros.
        {"20-character index cut to 15", "00000000000000012345:10:2\n00000000000000999999:11:2\n",
         {"9:41:02"}},
        {"empty file", "", {}},
        {"no line feed after a bad line", "0:10:2", {}},
    };
    // A failed case is reported under its name and the remaining ones still run.
    for (const auto& c : cases) EXPECT_EQ(Entries(c.text), c.entries) << c.name;
}

TEST(SrpGroupFile, MissingFileOpensNothing) {
    TestSupport::TempDir dir;
    EXPECT_EQ(VYK::SrpGroupFile::Open((dir / "none.conf").c_str()), nullptr);
}

}  // namespace

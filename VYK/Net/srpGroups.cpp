// The built-in groups, the group file and radix-64 decoding.
#include "VYK/Net/srpGroups.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace VYK {

namespace {

// Supplies modulus and generator pairs from a built-in table and from a text file, both written in
// radix-64 and turned into big-endian bytes by SrpDecodeRadix64. Table entries are decoded on
// first request, and SrpCheckBuiltinGroup looks a given pair up among them. A group file is read
// forward only: Next has ParseLine take the index, modulus and generator fields, split at colons,
// and uses SkipLine to reach the following line. A digit's value is its position in this string,
// so the order of the characters is part of the format.
constexpr char kRadix64Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
// Only the first characters of an index field count; the rest of the field is read and dropped.
constexpr size_t kIndexFieldLength = 15;

// The test for zero matters because strchr also finds the terminator: a zero byte would otherwise
// count as a digit of value 64.
int Radix64Digit(char c) {
    const char* at = c ? std::strchr(kRadix64Digits, c) : nullptr;
    return at ? int(at - kRadix64Digits) : -1;
}

// Entries 0, 1, 2 and 6 are safe primes of our own (p = 2q + 1 with q prime, p = 3 mod 8 so that 2
// generates the whole group), found once with GNU MP; entries 3 and 5 are the first two Oakley
// groups; 4, 7 and 8 the 1024-, 1536- and 2048-bit groups of the SRP standard's appendix; 9 to 12
// the 3072- to 8192-bit MODP groups, which that appendix also uses.
SrpBuiltinGroupEntry g_builtin[kSrpBuiltinGroupCount] = {
    // 0: 512 bits
    {"3T1IFmZMcJ9spmET.xtkYuBVMhXXxgVWQh5R4wGHY1j/levtdgRCqpw9yUSmdf93v.tjZ9UCQsRfTlXFV6/zoh",
     "2", nullptr},
    // 1: 640 bits
    {"FVYE2v2VAUC1cqH7Fl/tZGXTfB7Dj4rz9/Nsk1ch6OLWCGk2QSnSK.u4vCbkj0mubRObCCF.UJ2HdfXYckl6H4nK6dUVVlkl"
     "fu76t.bjRtp",
     "2", nullptr},
    // 2: 768 bits
    {"rgah/Qh0mzlS4QH95OwTlxS8MiPqPsmxCQQhO0/.yAnfX6Pna.zipLkMSCQE8kFYBtHjgpXGUk/yfR7WRR4tI8mk7VqcTdZe"
     "9zFEEri5maKxnXNXZOJJqH8FL7FY2GUZ",
     "2", nullptr},
    // 3: 768 bits
    {"///////////93zgY8MZ2DCJ6Oek0t1pHAG9E28fdp7G22xwcEnER8b5A27cED0JTxvKPiyqwGnimAmfjybyKDq/XDMrjKS95"
     "v8MrTc9UViRqJ4BffZes8F//////////",
     "7", "oakley prime 1"},
    // 4: 1024 bits
    {"Ewl2hcjiutMd3Fu2lgFnUXWSc67TVyy2vwYCKoS9MLsrdJVT9RgWTCuEqWJrfB6uE3LsE9GkOlaZabS7M29sj5TnzUqOLJMj"
     "iwEzArfiLr9WbMRANlF68N5AVLcPWvNx6Zjl3m5Scp0BzJBz9TkgfhzKJZ.WtP3Mv/67I/0wmRZ",
     "2", nullptr},
    // 5: 1024 bits
    {"F//////////oG/QeY5emZJ4ncABWDmSqIa2JWYAPynq0Wk.fZiJco9HIWXvZZG4tU.L6RFDEaCRC2iARV9V53TFuJLjRL72H"
     "UI5jNPYNdx6z4n2wQOtxMiB/rosz0QtxUuuQ/jQYP.bhfya4NnB7.P9A6PHxEPJWV//////////",
     "5", "oakley prime 2"},
    // 6: 1280 bits
    {"32uIxj2YwwE.Htrr.dgQYp76VGZRbzfjdzqXi37.spblf7Tzz.2TYXQDF.rIn07lAi1eZkdlO00MQrd9zwo2dWNTXC.JMnPR"
     "0jsQEaDRaOoTDGUVnhOnQHMOL5kZaX7qlTm74JFKONVjufg.oiqCUOH2pNg5NXkf33aqcuP7IZIEpEq2MFJBNBe8VuWu2iNh"
     "Y0sxMOWzlwunsl7QfbBZDx",
     "2", nullptr},
    // 7: 1536 bits
    {"dUyyhxav9tgnyIg65wHxkzkb7VIPh4o0lkwfOKiPp4rVJrzLRYVBtb76gKlaO7ef5LYGEw3G.4E0jbMxcYBetDy2YdpiP/3G"
     "WJInoBbvYHIRO9uBuxgsFKTKWu7RnR7yTau/IrFTdQ4LY/q.AvoCzMxV0PKvD9Odso/LFIItn8PbTov3VMn/ZEH2SqhtpBUk"
     "WtmcIkEflhX/YY/fkBKfBbe27/zUaKUUZEUYZ2H2nlCL60.JIPeZJSzsu/xHDVcx",
     "2", nullptr},
    // 8: 2048 bits
    {"2iQzj1CagQc/5ctbuJYLWlhtAsPHc7xWVyCPAKFRLWKADpASkqe9djWPFWTNTdeJtL8nAhImCn3Sr/IAdQ1FrGw0WvQUstPx"
     "3FO9KNcXOwisOQ1VlL.gheAHYfbYyBaxXL.NcJx9TUwgWDT0hRzFzqSrdGGTN3FgSTA1v4QnHtEygNj3eZ.u0MThqWUaDiP8"
     "7nqha7XnT66bkTCkQ8.7T8L4KZjIImrNrUftedTTBi.WCi.zlrBxDuOM0da0JbUkQlXqvp0yvJAPpC11nxmmZOAbQOywZGmu"
     "9nhZNuwTlxjfIro0FOdthaDTuZRL9VL7MRPUDo/DQEyW.d4H.UIlzp",
     "2", nullptr},
    // 9: 3072 bits
    {"///////////93zgY8MZ2DCJ6Oek0t1pHAG9E28fdp7G22xwcEnER8b5A27cED0JTxvKPiyqwGnimAmfjybyKDq/XDMrjKS95"
     "v8MrTc9UViRqJ4BffZVjQml/NBRq1hVjxZXh.rg9dwMkdoGHV4iVvaaePb7iv5izmW1ykA5ZlmMOsaWs75NJccaMFwZz9CzV"
     "WsLT8zoZhPOSOlDM88LIkvxLAGTmbfPjPmmrJagyc0JnT6m8oXWXV3AGNaOkDiuxuvvtB1WEXWER9uEYx0UYZxN5NV1lJ5B9"
     "tYlBzfLO5nWvbKbywfLgvHNI9XYO.WKG5NAEMeggn2sjCnSD151wCwXL8QlV7BfaxFk515ZRxmgAwd5NNGOCVREN3uMcuUJ7"
     "g/MkZDi9CzSUZ9JWIYLXdSxZqYOQqkvhyI/w1jcA26JOTW9pFiXgP58VAnWNUo0Ck.4NLtfXNMnt2OZ0kjb6uWZYJw1qvQin"
     "GzjR/E3z48vBWj4WgJhIol//////////",
     "5", "3072-bit MODP prime"},
    // 10: 4096 bits
    {"F//////////oG/QeY5emZJ4ncABWDmSqIa2JWYAPynq0Wk.fZiJco9HIWXvZZG4tU.L6RFDEaCRC2iARV9V53TFuJLjRL72H"
     "UI5jNPYNdx6z4n2wQOtxMiB/rosz0QtxUuuQ/jQYP.bhfya4NnB7.P9A6PHxEHRFS80VBYXOxy5cDf8DXnLqvff5Z.e/IJFN"
     "uDbNIFSewsM76BpLY25KhkUrIa7S9QMRMSCDKvAl9W4yNHi2CeO8Nmoa5v6BZREE.EUTomO3eO3coU3ekm7ee.rnLtmRqnIo"
     "Tuho/QLM1SOEPL9VEgLQkKLqYOOcFe541LoZbgAgiGjhJCN3GHGUZEeLI6htnowPEpxXGHOs.yAYkfnLrq637spbm.5fk7an"
     "wlrhepR2JFN7eoKu4ebOPtEuz8c6jBkQ/4l.WRPYWXas7O2Spx8QcHI7oiO5tiW3BlX5rTwOLriTmc8mBhPHk88ua.WTEMhC"
     "KFRM/pW/H2EIuBH8AaX204QSZmIfuVcruXncX2zkbiccSCd66hquZmQb6WqjXKBsYM3wSegr4pesxl2smJUZlakZlmK7xxAf"
     "YXyMKTEQy1TcRAMJw2Gmw8ZEw66KLldxHzXAN3EujUlk1lTTY5mI1pG1f4drR1QgPEqwfYDZzt1Xl.tt92cm8zDz3N9D0Onc"
     "V//////////",
     "5", "4096-bit MODP prime"},
    // 11: 6144 bits
    {"///////////93zgY8MZ2DCJ6Oek0t1pHAG9E28fdp7G22xwcEnER8b5A27cED0JTxvKPiyqwGnimAmfjybyKDq/XDMrjKS95"
     "v8MrTc9UViRqJ4BffZVjQml/NBRq1hVjxZXh.rg9dwMkdoGHV4iVvaaePb7iv5izmW1ykA5ZlmMOsaWs75NJccaMFwZz9CzV"
     "WsLT8zoZhPOSOlDM88LIkvxLAGTmbfPjPmmrJagyc0JnT6m8oXWXV3AGNaOkDiuxuvvtB1WEXWER9uEYx0UYZxN5NV1lJ5B9"
     "tYlBzfLO5nWvbKbywfLgvHNI9XYO.WKG5NAEMeggn2sjCnSD151wCwXL8QlV7BfaxFk515ZRxmgAwd5NNGOCVREN3uMcuUJ7"
     "g/MkZDi9CzSUZ9JWIYLXdSxZqYOQqkvhyI/w1jcA26JOTW9pFiXgP58VAnWNUo0Ck.4NLtfXNMnt2OZ0kjb6uWZYJw1qvQin"
     "GzjR/E3z48vBWj4WgI480HfoF1AdX.RNY76Q4BswMoQPmoSOQlJYF1gKQ3Is5GlQ9OFfoYhKJEZRkyBR1DwE.IwE/1GVligc"
     "A7nPHqvhm5sPifPFe933eYCxeOPHM.Vj7s4fSCxYrw.u6zrs8N187D06aIVLi5gfaxJgc8sFtS66/xVSaAR0ZqtqDSaq0eII"
     "DiFwjD9yS2R1rDooO2P6tibr7dOzkZUz.F.K1gsUKmxbspWlGJ01hh1gK.sG9zWn5vSdi8PQYHZQFjlhpviKxKJERBhErBiR"
     "styKH.RC9Kip855HAzUlGc.uz04tZDA/MOFA0SPBakpmCkeLqN8T0/I2ryvkTFxsrLvmBqQO38Arg40na0iSdbddoN..n.Zp"
     "8wbwVZRCYBuF7KMt/rXQnKlK1x8hGLIgp8zjVhz8uTWKp5xI3u0tuAUN5Uxoc.Ce1g7LYxV5sdRrKAezYX./yEiPpB6Z4zLS"
     "sbR9x2xobZ8uV.ZNRZm4Q0G.ZsO/I63k4hyjMmjqTDRcbFaURSn09F//////////",
     "5", "6144-bit MODP prime"},
    // 12: 8192 bits
    {"3//////////yaFsg8XQC8qnCPYYu3S7D4f0au8YcVCT08BlgOx4viYKKe8UOuq1DtlbHcppJf36p0h2ctoNnGtJ.4rRMrHma"
     "NaXRLsObv.nlHCGkccD.rh2/zSjlG6j.tkE6lxMecVfQwV915yIn/cIIXcKUpaMpt207oueME/1PZQI3OSLTEQQHO/gFqapr"
     ".3PLqZtAEjbXnYyrOWXLAxdjKf1t2Mbcrd33LEIhoO1F5qR0ZA625yCf1UHYuspZlZddSi60w60vidWwBi1wAFjSLTy6zCKi"
     "dUAylsbLWN63cLINpgbMhb5T8c69Zw1H0LSevQYgh4BQqp5mq4K7epg5KXgzySkcJi.uK4MDll2ehgSLTT1WnzivSFXQRXvC"
     "UhzQwCsmaprnwCbE1A9M6TpkFI9XhIxclnB/e6sOe8PDXs0dC.o6faKXyh61Tx80oxuHTNUc5TR7S9YC2wsKRY2E9Fe7Jbgp"
     "53srlyuFqGZak2qI2f8GW16d8y4gU7vjU8SPeGlRfR9fd39nXgzE8y6fHeDBOL2zebW.dAAjHCwDkxmji4texvBexy51..og"
     "OeV5b7Jcl0NPcoba.WaCEY8pkXXb5Rv.qVOIbmpkBNhxWRtNOXS4WSq0QH9zMmMgcJjEgOZO/TmOR/jzoGfi2FJVGroJG2X9"
     "8sm/gqqdnm9i7KtB9W9aRUoNKUTZswDxtu/vG6hPvJ3kNRE2z1C06ki6fJxP0ds34NboUmXbg96De.s.lFcnJjHCvikixKkn"
     "lRVnH7vimbIpCWKL4hrwz2RxZq0JUCqhzPWye1nakIxF0owXNHSXq3z8BNpcvq/lRLNd0lHfWCWhMeG36G2noUMUV9Vxx7wF"
     "CZgNf.Dio8lWyTHRV/M5h5IzG7iYj1LAhCZsr.lqZXs1JCNj8FW3VWfvSLxlARuoW6eTMBjyNQTlLGgZsA7x/mwndCiQCJrL"
     "pQLidiBlAMCZX/wDTkF0He13wFPZz8OEuIlorR2tHqrkQK.HvjlX5PTAEIRnB.vUGuTtosgJBVZDY.nD1pkJ6wEyWojesTqm"
     "1q7wU/Yln7xILszfDhf2HcEgjZd5hazMWq8xHqA/79U2EF5ilZdMKju/sullo4YjaY8Yu4f0Dy1nFhLwWQ8/37D7FyP6pgC6"
     "jBoyY6BuE5tVgTIt.Ym8VeUMWp0.rRtJe6Appriw9ufcqg4/W/HFWjtp4Eu7IhQZP5b.YPe2LTmMJp7CK8HeKT.Qj86LtjVg"
     "6nrH2zVkTDS/hpQyCUpw9eDP16zEk7dv902KEBI1niruYQ02xLxZWhoHaDflm2RaULMEH7LdVfgfumKE9sLfJVo1zMw82vRd"
     "5WoO3TcEtJt///////////",
     "J", "8192-bit MODP prime"},
};
// One flag for each table entry, so asking for one group does not decode the others.
std::once_flag g_decoded[kSrpBuiltinGroupCount];

}  // namespace

// Reads the digits as one big number, skipping leading blanks and stopping at the first character
// that is not a digit. Working from the last digit aligns the number to the right, whatever the
// digit count. For "10" the buffer has 2 bytes: digit 0 adds six zero bits, digit 1 makes the
// carry 64 with 12 bits, 0x40 is stored and the 4 bits left over give a leading zero, so the
// result is the single byte 0x40.
std::string SrpDecodeRadix64(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    size_t end = at;
    while (end < text.size() && Radix64Digit(text[end]) >= 0) ++end;
    // Each digit is six bits: fill bytes from the least significant end.
    std::string bytes((end - at) * 6 / 8 + 1, '\0');
    size_t out = bytes.size();
    uint32_t carry = 0;
    int carryBits = 0;
    for (size_t i = end; i > at; --i) {
        carry |= uint32_t(Radix64Digit(text[i - 1])) << carryBits;
        carryBits += 6;
        // At most 6 bits are left over from the previous digit, so the carry never holds more than
        // 12 bits and one byte per digit is enough to drain it.
        if (carryBits >= 8) {
            bytes[--out] = char(carry & 0xFF);
            carry >>= 8;
            carryBits -= 8;
        }
    }
    // The bits left over form the top byte. The buffer has room for it: 3 digits are 18 bits,
    // stored as 2 whole bytes and this one, and 3 * 6 / 8 + 1 = 3.
    if (carryBits > 0) bytes[--out] = char(carry);
    // Leading zero bytes are dropped so that a number has one form only, which the size comparison
    // in SrpCheckBuiltinGroup relies on. Text without digits, or with zeros only, gives an empty
    // string, which ParseLine rejects.
    const size_t zeros = bytes.find_first_not_of('\0');
    return zeros == std::string::npos ? std::string() : bytes.substr(zeros);
}

// Returns a pointer into the static table, so the caller must not free it; an index past the table
// gives null.
const SrpBuiltinGroupEntry* SrpBuiltinGroup(size_t index) {
    if (index >= kSrpBuiltinGroupCount) return nullptr;
    SrpBuiltinGroupEntry& entry = g_builtin[index];
    // If several threads ask for the same entry at once, one decodes it and the others wait here,
    // so none sees half-filled strings.
    std::call_once(g_decoded[index], [&entry] {
        entry.modulus = SrpDecodeRadix64(entry.modulusText);
        entry.generator = SrpDecodeRadix64(entry.generatorText);
    });
    return &entry;
}

// Both numbers must match within the same entry: the modulus of entry 3 together with generator 2
// is refused, since that entry has 7. The views must come without leading zero bytes, because a
// differing size already counts as a mismatch. A pair that is not found has caused the whole table
// to be decoded.
bool SrpCheckBuiltinGroup(SrpView modulus, SrpView generator) {
    const auto same = [](const std::string& bytes, SrpView view) {
        return bytes.size() == view.size() && std::memcmp(bytes.data(), view.data(), view.size()) == 0;
    };
    for (size_t i = 0; i < kSrpBuiltinGroupCount; ++i) {
        const SrpBuiltinGroupEntry* entry = SrpBuiltinGroup(i);
        if (same(entry->modulus, modulus) && same(entry->generator, generator)) return true;
    }
    return false;
}

std::unique_ptr<SrpGroupFile> SrpGroupFile::Open(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (!file) return nullptr;
    // The new object takes over the open file, and its destructor closes it.
    return std::make_unique<SrpGroupFile>(file);
}

SrpGroupFile::~SrpGroupFile() { std::fclose(m_file); }

// Returns the text up to the next colon, line end or end of file, keeping at most `keep`
// characters but still consuming the rest of the field. The colon is consumed too, so the next
// call starts at the next field.
std::string SrpGroupFile::ReadField(size_t keep) {
    std::string field;
    for (int c = std::getc(m_file); c != EOF && c != ':'; c = std::getc(m_file)) {
        if (c == '\r' || c == '\n') {
            // The line end is put back so that SkipLine still finds it. Were it consumed, skipping
            // a blank or short line would swallow the line after it; this way, further fields on a
            // short line simply come back empty.
            std::ungetc(c, m_file);
            break;
        }
        if (field.size() < keep) field.push_back(char(c));
    }
    return field;
}

// Moves past the next line feed; false means that the file ended first.
bool SrpGroupFile::SkipLine() {
    for (int c = std::getc(m_file); c != EOF; c = std::getc(m_file))
        if (c == '\n') return true;
    return false;
}

// Fills the entry only once all three fields have proved usable, so a rejected line leaves it
// untouched. On failure the position is somewhere within the line, and Next must skip the
// remainder.
bool SrpGroupFile::ParseLine(SrpGroupEntry& entry) {
    // atoi's reading (blanks, sign, digits), on a text too short to overflow.
    const long long index = std::atoll(ReadField(kIndexFieldLength).c_str());
    // atoll gives 0 for text that does not start with a number, so blank lines and lines of plain
    // words end here, as do zero and negative indices.
    if (index <= 0) return false;
    std::string modulus = SrpDecodeRadix64(ReadField(std::string::npos));
    if (modulus.empty()) return false;
    std::string generator = SrpDecodeRadix64(ReadField(std::string::npos));
    if (generator.empty()) return false;
    // Fifteen digits fit a long long but not an int: 999999999999999 is stored as 2147483647.
    entry.index = int(std::min<long long>(index, INT32_MAX));
    entry.modulus = std::move(modulus);
    entry.generator = std::move(generator);
    return true;
}

// Passes over unusable lines until one parses. False means that the file ended without another
// group.
bool SrpGroupFile::Next(SrpGroupEntry& entry) {
    for (;;) {
        if (ParseLine(entry)) {
            // The rest of the line is free text; the last line needs no line feed.
            SkipLine();
            return true;
        }
        // At the end of the file ParseLine reads an empty index and fails, then SkipLine finds no
        // line feed, which ends the loop.
        if (!SkipLine()) return false;
    }
}

}  // namespace VYK

/*
 * Checks the reading of a linker map into symbol records and the lookups built on them. A small
 * sample map is parsed from memory or from a file, its records are reached in address order
 * through byAddress, and an address is then resolved to a symbol and formatted as function plus
 * offset. Further tests damage one line, stretch names past their limits, or take decorated names
 * apart. Lookups come after a parse, and an empty map finds nothing.
 */
#include "QAR/crParsemap.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"

namespace {

// A map as the linker writes it, lines ending in CR LF.
std::string SampleMap(const char* lineEnd = "\r\n", bool finalLineEnd = true) {
    // Four publics and one static symbol make five records. _main is listed before ?Run although
    // its address is higher, so the order in byAddress has to come from sorting and not from the
    // file.
    const char* lines[] = {
        " Solvara3",
        "",
        " Timestamp is 4a1b2c3d (Tue May 26 10:00:00 2009)",
        "",
        " Preferred load address is 00400000",
        "",
        " Start         Length     Name                   Class",
        " 0001:00000000 00100000H .text                   CODE",
        "",
        "  Address         Publics by Value              Rva+Base       Lib:Object",
        "",
        " 0000:00000000       ___safe_se_handler_count   00000000     <absolute>",
        " 0001:00000100       _main                      00401100 f   main.obj",
        " 0001:00000000       ?Run@CGame@@QAEXXZ         00401000 f   game.obj",
        " 0002:00000000       ?s_game@CGame@@2PAV1@A     00500000     game.obj",
        "",
        " entry point at        0001:00000100",
        "",
        " Static symbols",
        "",
        " 0001:00000050       _Helper                    00401050 f   engine:helper.obj",
    };
    std::string text;
    const size_t count = sizeof lines / sizeof lines[0];
    for (size_t i = 0; i < count; ++i) {
        text += lines[i];
        // Without the final line end, the last symbol line stops at the end of the text and must
        // still be read.
        if (i + 1 < count || finalLineEnd) text += lineEnd;
    }
    return text;
}

TEST(ParseMap, ReadsBothSymbolSectionsSortedByAddress) {
    // Each style of line end is tried with and without a final one, and every combination must
    // give the same five records.
    for (const char* lineEnd : {"\r\n", "\n", "\r", "\n\r"}) {
        for (bool finalLineEnd : {true, false}) {
            QAR::MapSymbols map;
            const std::string text = SampleMap(lineEnd, finalLineEnd);
            ASSERT_TRUE(QAR::ParseMapText(text.data(), text.size(), map)) << finalLineEnd;
            ASSERT_EQ(map.records.size(), 5u);
            ASSERT_EQ(map.byAddress.size(), 5u);
            EXPECT_STREQ(map.byAddress[1]->name, "?Run@CGame@@QAEXXZ");
            // The static symbol at 00401050 lands between ?Run at 00401000 and _main at 00401100,
            // which shows that both sections share one sorted list.
            EXPECT_STREQ(map.byAddress[2]->name, "_Helper");
            EXPECT_STREQ(map.byAddress[2]->library, "engine:helper.obj");
            EXPECT_EQ(map.byAddress[2]->section, 1);
            EXPECT_EQ(map.byAddress[2]->offset, 0x50u);
            EXPECT_STREQ(map.byAddress[0]->library, "<absolute>");
            EXPECT_EQ(map.byAddress[4]->section, 2);
        }
    }
}

// Each case swaps the good _main line for a damaged one. The other symbol lines stay valid, yet
// the parse must return false and leave no records in byAddress.
TEST(ParseMap, MalformedSymbolLinesFailTheWholeParse) {
    const std::string good = SampleMap();
    struct Case {
        const char* line;
        const char* why;
    } cases[] = {
        {" 0001 00000100       _main                      00401100 f   main.obj", "no colon"},
        {" 0001:00000100", "no name"},
        {" 0001:00000100       _main", "no address"},
        {" 0001:00000100       _main                      00401100x f   main.obj", "address not hex"},
        {" 0001:00000100       _main                      1004011000 f   main.obj", "address wider than 32 bits"},
        {" zz:00000100       _main                      00401100 f   main.obj", "section not hex"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::string original = " 0001:00000100       _main                      00401100 f   main.obj";
        // The searched line must match SampleMap character for character: if find returned npos,
        // replace would throw std::out_of_range.
        text.replace(text.find(original), original.size(), c.line);
        QAR::MapSymbols map;
        EXPECT_FALSE(QAR::ParseMapText(text.data(), text.size(), map)) << c.why;
        EXPECT_FALSE(map.parsed);
        EXPECT_TRUE(map.byAddress.empty());
    }
}

TEST(ParseMap, ReadsAFileAndRefusesAMissingOne) {
    TestSupport::TempDir dir;
    dir.Write("game.map", SampleMap("\r\n", false));
    QAR::MapSymbols map;
    EXPECT_TRUE(QAR::ParseMap((dir / "game.map").c_str(), map));
    EXPECT_TRUE(map.parsed);
    EXPECT_EQ(map.records.size(), 5u);
    // The map still holds the successful parse, so this also checks that a failed read resets
    // parsed to false.
    EXPECT_FALSE(QAR::ParseMap((dir / "missing.map").c_str(), map));
    EXPECT_FALSE(map.parsed);
    EXPECT_FALSE(QAR::ParseMap("", map));
}

TEST(ParseMap, LongNamesAndLinesAreCutNotOverrun) {
    // The symbol line is followed by a blank line and 30000 characters of other text, which must
    // neither become a record nor fail the parse.
    std::string text = "  Address  Publics\r\n\r\n 0001:00000000 " + std::string(300, 'n') + " 00401000 f   " +
                       std::string(200, 'o') + "\r\n\r\n" + std::string(30000, 'x') + "\r\n";
    QAR::MapSymbols map;
    ASSERT_TRUE(QAR::ParseMapText(text.data(), text.size(), map));
    ASSERT_EQ(map.records.size(), 1u);
    // Names keep 127 characters and libraries 63. The address stands after the 300-character name
    // and is still read correctly, so the cut drops the excess without losing the place in the
    // line.
    EXPECT_EQ(std::string(map.records[0].name), std::string(127, 'n'));
    EXPECT_EQ(std::string(map.records[0].library), std::string(63, 'o'));
    EXPECT_EQ(map.records[0].address, 0x401000u);
}

TEST(FindMapSymbol, BisectsToTheSymbolAtOrBelow) {
    QAR::MapSymbols map;
    const std::string text = SampleMap();
    ASSERT_TRUE(QAR::ParseMapText(text.data(), text.size(), map));
    // An address inside a gap belongs to the symbol below it: 0040104f is the last one given to
    // ?Run, because _Helper starts at 00401050. The last record matches at its own address but not
    // beyond.
    struct Case {
        uint32_t address;
        const char* name;  // null: none
    } cases[] = {
        {0x00000000, "___safe_se_handler_count"},
        {0x00401000, "?Run@CGame@@QAEXXZ"},
        {0x00401010, "?Run@CGame@@QAEXXZ"},
        {0x0040104f, "?Run@CGame@@QAEXXZ"},
        {0x00401050, "_Helper"},
        {0x00401100, "_main"},
        {0x00500000, "?s_game@CGame@@2PAV1@A"},
        {0x00500001, nullptr},  // above the last record
    };
    for (const Case& c : cases) {
        const QAR::TAddress* found = QAR::FindMapSymbol(map, c.address);
        if (!c.name) {
            EXPECT_EQ(found, nullptr) << std::hex << c.address;
        } else {
            ASSERT_NE(found, nullptr) << std::hex << c.address;
            EXPECT_STREQ(found->name, c.name) << std::hex << c.address;
        }
    }
    QAR::MapSymbols empty;
    EXPECT_EQ(QAR::FindMapSymbol(empty, 0x401000), nullptr);
}

TEST(FormatMapSymbol, WritesFunctionAndOffsetForCodeOnly) {
    QAR::MapSymbols map;
    const std::string text = SampleMap();
    ASSERT_TRUE(QAR::ParseMapText(text.data(), text.size(), map));
    std::string out;
    // The offset is the address less that of the symbol: 401010 - 401000 = 0x10, printed with four
    // digits.
    ASSERT_TRUE(QAR::FormatMapSymbol(*QAR::FindMapSymbol(map, 0x401010), 0x401010, out));
    EXPECT_EQ(out, "00401010 CGame::Run+0x0010 (game.obj)");
    // The symbol's own address and other sections are refused.
    EXPECT_FALSE(QAR::FormatMapSymbol(*QAR::FindMapSymbol(map, 0x401000), 0x401000, out));
    EXPECT_FALSE(QAR::FormatMapSymbol(*QAR::FindMapSymbol(map, 0x500000), 0x500000, out));
    // A refused call leaves the earlier text in out as it was.
    EXPECT_EQ(out, "00401010 CGame::Run+0x0010 (game.obj)");
}

TEST(UndecorateMapName, ScopesTheNameAndCutsLongParts) {
    // The scoped form is limited in length while the plain name is not. For 200 letters f in scope
    // S, "S::" and 124 letters make 127 characters, but the plain name keeps all 200. A long scope
    // is cut to 117 characters, so the name after it still fits.
    struct Case {
        std::string name;
        std::string undecorated;
        std::string plain;
    } cases[] = {
        {"?Run@CGame@@QAEXXZ", "CGame::Run", "Run"},
        {"?s_game@CGame@@2PAV1@A", "CGame::s_game", "s_game"},
        {"?Free@@YAXPAX@Z", "Free", "Free"},
        {"_main", "_main", "_main"},
        {"?Tail@Scope", "Scope::Tail", "Tail"},
        {"?f@" + std::string(200, 's') + "@@Z", std::string(117, 's') + "::f", "f"},
        {"?" + std::string(200, 'f') + "@S@@Z", "S::" + std::string(124, 'f'), std::string(200, 'f')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QAR::UndecorateMapName(c.name.c_str()), c.undecorated) << c.name;
        EXPECT_EQ(QAR::PlainMapName(c.name.c_str()), c.plain) << c.name;
    }
}

}  // namespace

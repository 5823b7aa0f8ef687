/*
 * Checks the INI reader and writer by loading text, changing it through the interface and
 * comparing the saved text byte for byte. FromText and SaveText keep these round trips in memory;
 * only the last two tests go through the root file system. Names are matched without regard to
 * case, and saving writes one fixed layout with CRLF breaks and a blank line after each section,
 * so loading a saved text and saving it again must change nothing.
 */
#include "QAR/crIni.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QAR/fsNative.h"
#include "QAR/memBlock.h"
#include "support/MemoryFileSystem.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

RCPtr<IIni> FromText(const std::string& text) {
    RCPtr<IIni> ini = CreateIni();
    EXPECT_TRUE(ini->LoadText(text.data(), static_cast<uint32_t>(text.size())));
    return ini;
}

std::string SaveText(IIni& ini) {
    RCPtr<CMemBlock> block = CreateMemBlock();
    EXPECT_TRUE(ini.Save(*block));
    return std::string(static_cast<const char*>(block->GetData()), block->GetSize());
}

// Next must be called before each name, and after the last one GetName returns null. A missing
// section still gives an enumerator, just one without names.
std::vector<std::string> Names(RCPtr<IIni::IEnum> e) {
    std::vector<std::string> names;
    while (e->Next()) names.push_back(e->GetName());
    EXPECT_EQ(e->GetName(), nullptr);
    return names;
}

}  // namespace

TEST(Ini, SectionKeyAndCommentsRoundTrip) {
    RCPtr<IIni> ini = FromText("[Sec] ;note\r\n  Key = some value ; c\r\n");
    ASSERT_TRUE(ini->HasSection("Sec"));
    EXPECT_STREQ(ini->GetString("Sec", "Key"), "some value");
    const std::string saved = SaveText(*ini);
    EXPECT_EQ(saved, "[Sec] ;note\r\nKey=some value ; c\r\n\r\n");
    EXPECT_EQ(SaveText(*FromText(saved)), saved);
}

TEST(Ini, LoadSaveKeepsCommentsAndDropsBlankLines) {
    // Lines without a key name differ: "= dropped" leaves nothing behind, while the comment after
    // "=kept" survives as a comment line. The line foo has no equals sign and becomes a key with
    // an empty value.
    const std::string text =
        "; header comment before any section is lost\n"
        "lost=1\n"
        "[Graphics]\n"
        "\n"
        "Width = 1024\n"
        ";  a comment line between keys ; with a semicolon\n"
        "Height=768;tight\n"
        "foo\n"
        "= dropped\n"
        "=kept ;as a comment\n"
        "\r\n"
        "[Empty]\r\n"
        "[Sound] ;  spaced  \r\n"
        "Volume=0x7f\r\n"
        "Equation = a=b\r\n"
        "Last=1";
    RCPtr<IIni> ini = FromText(text);
    EXPECT_EQ(Names(ini->EnumSections()), (std::vector<std::string>{"Graphics", "Empty", "Sound"}));
    EXPECT_EQ(Names(ini->EnumKeys("graphics")), (std::vector<std::string>{"Width", "Height", "foo"}));
    EXPECT_TRUE(Names(ini->EnumKeys("Nothing")).empty());
    EXPECT_EQ(ini->GetString("Graphics", "lost"), nullptr);
    EXPECT_STREQ(ini->GetString("Sound", "Equation"), "a=b");
    EXPECT_STREQ(ini->GetString("Sound", "Last"), "1");  // the last line counts without a break
    EXPECT_STREQ(ini->GetString("Graphics", "foo"), "");
    const std::string saved = SaveText(*ini);
    EXPECT_EQ(saved,
              "[Graphics]\r\n"
              "Width=1024\r\n"
              ";  a comment line between keys ; with a semicolon\r\n"
              "Height=768 ;tight\r\n"
              "foo=\r\n"
              ";as a comment\r\n"
              "\r\n"
              "[Empty]\r\n"
              "\r\n"
              "[Sound] ;  spaced  \r\n"
              "Volume=0x7f\r\n"
              "Equation=a=b\r\n"
              "Last=1\r\n"
              "\r\n");
    EXPECT_EQ(SaveText(*FromText(saved)), saved);
}

TEST(Ini, HeaderOnlyTextAndEmptyText) {
    // A header counts only with its line break, unlike a key on the last line.
    EXPECT_FALSE(FromText("[Sec]")->HasSection("Sec"));
    EXPECT_TRUE(FromText("[Sec]\n")->HasSection("Sec"));
    EXPECT_TRUE(FromText("[]\nk=v\n")->HasSection(""));
    EXPECT_EQ(SaveText(*FromText("")), "");
}

TEST(Ini, DuplicatesLaterOneWinsAndBothAreSaved) {
    RCPtr<IIni> ini = FromText("[A]\nk=1\nk=2\n[a]\nx=3\n");
    EXPECT_EQ(ini->GetString("A", "k"), nullptr);  // the later section of the name hides the first
    EXPECT_STREQ(ini->GetString("A", "x"), "3");
    ini = FromText("[A]\nk=1\nK=2\n");
    EXPECT_STREQ(ini->GetString("A", "k"), "2");
    // The change goes to the later key, the one lookups find, and takes the new spelling. Removing
    // it brings the earlier k=1 back into view.
    ini->SetString("A", "k", "two");
    EXPECT_EQ(SaveText(*ini), "[A]\r\nk=1\r\nk=two\r\n\r\n");
    EXPECT_EQ(ini->RemoveKey("A", "K"), nullptr);
    EXPECT_STREQ(ini->GetString("A", "k"), "1");
    EXPECT_EQ(SaveText(*FromText("[S]\n[S]\n")), "[S]\r\n\r\n[S]\r\n\r\n");
}

TEST(Ini, SetStringKeepsPlaceAndCommentAndRenames) {
    RCPtr<IIni> ini = FromText("[Sec]\nKey=old ;why\nOther=1\n");
    EXPECT_STREQ(ini->GetString("SEC", "KEY"), "old");
    // An existing key keeps its place and comment but takes the caller's spelling. New keys go to
    // the end, and a missing section is created.
    ini->SetString("Sec", "KEY", "new");
    ini->SetString("Sec", "Added", "a");
    ini->SetInt("New Section", "n", -42);
    EXPECT_EQ(SaveText(*ini), "[Sec]\r\nKEY=new ;why\r\nOther=1\r\nAdded=a\r\n\r\n[New Section]\r\nn=-42\r\n\r\n");
    EXPECT_EQ(ini->GetInt("New Section", "n"), -42);
}

TEST(Ini, ParseIniIntTable) {
    // Leading blanks are skipped but trailing ones are an error, and a lone sign or 0x reads as 0.
    // Overflow keeps the low 32 bits, so 4294967295 becomes -1.
    struct Case {
        const char* text;
        int32_t value;
        ErrorCat err;
    } cases[] = {
        {"0xff", 255, nullptr},  {"-0x10", -16, nullptr},      {"12 ", 0, Err::InvalidFormat},
        {"", 0, nullptr},        {"  \t+7", 7, nullptr},       {"-", 0, nullptr},
        {"0x", 0, nullptr},      {"0XFF", 0, Err::InvalidFormat}, {"1.5", 0, Err::InvalidFormat},
        {"0xAbC", 0xabc, nullptr}, {"4294967295", -1, nullptr}, {"0x1FFFFFFFF", -1, nullptr},
        {"12abc", 0, Err::InvalidFormat}, {"- 1", 0, Err::InvalidFormat},
    };
    for (const Case& c : cases) {
        // The 99 shows that the value is written in failing cases too, where it must be 0.
        int32_t value = 99;
        EXPECT_EQ(ParseIniInt(c.text, value), c.err) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    RCPtr<IIni> ini = CreateIni();
    ini->SetString("S", "bad", "12 ");
    // The result is 0 for a malformed value and for a missing key. Only the error text tells them
    // apart, so it is read straight after each call.
    EXPECT_EQ(ini->GetInt("S", "bad"), 0);
    EXPECT_STREQ(FindThreadErrorSlot(), "Invalid Format -> no other information available");
    EXPECT_EQ(ini->GetInt("S", "missing"), 0);
    EXPECT_STREQ(FindThreadErrorSlot(), "INI error -> key not found S - missing");
}

TEST(Ini, FloatsAndColors) {
    RCPtr<IIni> ini = FromText("[S]\nf=1.5\nv= 1, -2.25e1 ,3\nc=255,128,0\nc4=1,2,3,4\nc1=300\nbad=x\n");
    EXPECT_FLOAT_EQ(ini->GetFloat("S", "f"), 1.5f);
    float v[3] = {};
    EXPECT_TRUE(ini->GetFloats("S", "v", v, 3));
    EXPECT_FLOAT_EQ(v[1], -22.5f);
    EXPECT_FLOAT_EQ(v[2], 3.0f);
    float four[4] = {};
    EXPECT_FALSE(ini->GetFloats("S", "v", four, 4));
    float out = 7.0f;
    EXPECT_FALSE(ini->GetFloat("S", "missing", out));
    EXPECT_EQ(out, 7.0f);
    // Success means the key exists: x is no number, yet the call returns true and writes 0.
    EXPECT_TRUE(ini->GetFloat("S", "bad", out));
    EXPECT_EQ(out, 0.0f);
    // The first three numbers fill the lower three bytes from the top down, and a fourth fills the
    // top byte, which is FF without it. 300 is 0x12C, so c1 keeps 2C.
    EXPECT_EQ(ini->GetColor("S", "c"), 0xFFFF8000u);
    EXPECT_EQ(ini->GetColor("S", "c4"), 0x04010203u);
    EXPECT_EQ(ini->GetColor("S", "c1"), 0xFF2C0000u);
    EXPECT_EQ(ini->GetColor("S", "missing"), 0u);

    const float values[3] = {0.1f, -3.0f, 1e-7f};
    ini->SetFloats("S", "w", values, 3);
    EXPECT_STREQ(ini->GetString("S", "w"), "0.1, -3, 1e-07");
    float back[3];
    EXPECT_TRUE(ini->GetFloats("S", "w", back, 3));
    // Compared exactly: the short text must still read back as the same float.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], values[i]);
}

TEST(Ini, RemovingSectionsAndKeys) {
    RCPtr<IIni> ini = FromText("[A]\nk=1\n;c\n[B]\nm=2\n");
    EXPECT_EQ(ini->RemoveKey("A", "nothing"), Err::IniError);
    EXPECT_STREQ(FindThreadErrorSlot(), "INI error -> key not found A - nothing");
    EXPECT_EQ(ini->RemoveSection("C"), Err::IniError);
    EXPECT_STREQ(FindThreadErrorSlot(), "INI error -> section not found");
    EXPECT_EQ(ini->RemoveSection("a"), nullptr);
    EXPECT_FALSE(ini->HasSection("A"));
    EXPECT_TRUE(ini->HasKey("B", "M"));
    // The comment line ;c belonged to section A and went with it.
    EXPECT_EQ(SaveText(*ini), "[B]\r\nm=2\r\n\r\n");
}

TEST(Ini, LongLinesAndValuesStayWhole) {
    const std::string longValue(10000, 'v');
    // The lengths guard against a fixed line buffer, with which the tail of the long line could be
    // taken for a line of its own.
    RCPtr<IIni> ini = FromText("[S]\nk=" + longValue + " ;" + std::string(5000, 'c') + "\nnext=1\n");
    EXPECT_EQ(std::string(ini->GetString("S", "k")), longValue);
    EXPECT_STREQ(ini->GetString("S", "next"), "1");
    ini->SetString("S", "big", std::string(9000, 'b').c_str());
    const std::string saved = SaveText(*ini);
    EXPECT_EQ(SaveText(*FromText(saved)), saved);
    EXPECT_NE(saved.find("big=" + std::string(9000, 'b') + "\r\n"), std::string::npos);
}

TEST(Ini, LoadAndSaveThroughTheRoot) {
    TestSupport::ScopedMemoryRoot root;
    EXPECT_EQ(LoadIni("config.ini"), nullptr);
    root.fs->files["config.ini"] = "[Debug]\r\nCrash folder=x ;here\r\n";
    RCPtr<IIni> ini = LoadIni("config.ini");
    ASSERT_NE(ini, nullptr);
    EXPECT_STREQ(ini->GetString("debug", "crash folder"), "x");
    ini->SetInt("Debug", "n", 5);
    EXPECT_TRUE(ini->Save("saved.ini"));
    EXPECT_EQ(root.fs->files["saved.ini"], "[Debug]\r\nCrash folder=x ;here\r\nn=5\r\n\r\n");
    root.fs->unreadable["saved.ini"] = true;
    EXPECT_FALSE(ini->Save("saved.ini"));
}

TEST(Ini, RoundTripOfAFileOnDisk) {
    TestSupport::TempDir dir;
    const std::string text = "[Debug]\r\nCrash folder = crashes ; kept\r\n\r\n;note\r\n[Debug Categories]\r\nrealm=0\r\n";
    dir.Write("config.ini", text);
    RCPtr<IFileSystem> native;
    ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    SetRootFS(native);
    RCPtr<IIni> ini = LoadIni("config.ini");
    const bool saved = ini && ini->Save("copy.ini");
    // The root is released before any check that could leave the test early, or later tests would
    // run with this one's file system.
    ReleaseRootFS();
    ASSERT_TRUE(saved);
    EXPECT_EQ(dir.Read("copy.ini"),
              "[Debug]\r\nCrash folder=crashes ; kept\r\n;note\r\n\r\n[Debug Categories]\r\nrealm=0\r\n\r\n");
}

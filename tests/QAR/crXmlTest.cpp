/*
 * Drives the XML parser with small documents and checks what reaches the reader and what the
 * parser reports afterwards. RecordingReader notes each start and end call as a string, so a whole
 * parse can be compared with one list, and it can be told to fail at a chosen element. Errors come
 * back by three routes that must agree: the returned category, the parser's code, line and column,
 * and the thread's error slot. A parser takes one document, so the tests create a new one for each
 * parse that is expected to run.
 */
#include "QAR/crXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QAR/memBlock.h"

using namespace QAR;

namespace {

// Records the calls it receives as "+name", "-name(text)".
class RecordingReader : public IXmlReader {
public:
    std::vector<std::string> calls;
    // The error that OnElementStart returns once the element named in failStartName opens. It has
    // no effect while failStartName is null.
    ErrorCat failStartOf = nullptr;  // fail when this element name opens
    const char* failStartName = nullptr;
    const char* failEndName = nullptr;
    std::function<void(IXmlElement&)> onStart;

    // The call is recorded before any failure is returned, so a refused element still shows up in
    // calls.
    ErrorCat OnElementStart(IXmlElement& e) override {
        calls.push_back(std::string("+") + e.GetName());
        if (onStart) onStart(e);
        if (failStartName && std::strcmp(e.GetName(), failStartName) == 0) return failStartOf;
        return nullptr;
    }
    // The text is read here and not at the start, since an element's text is complete only when
    // its end tag is reached.
    ErrorCat OnElementEnd(IXmlElement& e) override {
        calls.push_back(std::string("-") + e.GetName() + "(" + e.GetText() + ")");
        if (failEndName && std::strcmp(e.GetName(), failEndName) == 0) return Err::PersistError;
        return nullptr;
    }
};

// The length is passed explicitly, so an empty string is a valid call that reaches the parser as
// zero bytes.
ErrorCat ParseText(IXmlParser& parser, const std::string& text, IXmlReader& reader) {
    return parser.ParseBytes(text.data(), static_cast<uint32_t>(text.size()), &reader);
}

}  // namespace

TEST(Xml, ErrorCodeTable) {
    const char* names[] = {
        "XML No Memory", "XML Syntax Error", "XML No Elements", "XML Invalid Token", "XML Unclosed Token",
        "XML PartitialChar", "XML Tag Mismatch", "XML Duplicate Attribute", "XML Junk After Doc Element",
        "XML Param Entity Ref", "XML Undefined Entity", "XML Recursive Entity Ref", "XML Async Entity",
        "XML Bad Char Ref", "XML Binary Entity Ref", "XML Attr Extrn Entity Ref", "XML Misplaced Xml Pi",
        "XML Unknown Encoding", "XML Incorect Encoding", "XML Unclosed CData Section",
        "XML External Entity Handling", "XML Not Stand alone", "XML Unexpected State", "XML Entity Declared In Pe",
        "XML Feature Requested In Dtdm", "XML Can't Change Feature Once Parsing", "XML Unbound Prefix"};
    // Codes start at 1 and the table at 0, hence code - 1: code 7 is names[6], "XML Tag Mismatch".
    for (int code = 1; code <= 27; ++code) EXPECT_STREQ(XmlErrorCategory(code).Text(), names[code - 1]) << code;
    // Codes on either side of 1 to 27, negative ones included, fall back to the general category.
    for (int code : {0, 28, 35, 36, -1}) EXPECT_EQ(XmlErrorCategory(code), Err::XmlError) << code;
    EXPECT_EQ(XmlErrorCategory(7), XmlErrorCategory(7));  // one static text per category
}

TEST(Xml, BadDocumentsGiveTheirCategoryLineAndColumn) {
    struct Case {
        const char* text;
        int code, line, column;
    } cases[] = {
        {"", 3, 1, 0},
        {"<a>\n  <b></a>", 7, 2, 7},
        {"<a x='1' x='2'/>", 8, 1, 9},
        {"<a/>\n<b/>", 9, 2, 0},
        {"<a>&foo;</a>", 11, 1, 3},
        {"<a>&#0;</a>", 14, 1, 3},
        {"<a>x", 3, 1, 4},
        {"<a", 5, 1, 0},
        {"<a>\xff</a>", 4, 1, 3},
        {"<a><?xml version='1.0'?></a>", 17, 1, 3},
        {"<?xml version='1.0' encoding='klingon'?><a/>", 18, 1, 30},
        {"<a><![CDATA[x", 20, 1, 13},
        {"<a><<b/></a>", 4, 1, 4},
    };
    // Lines count from 1 and columns from 0. In the mismatched tag case the second line is "
    // <b></a>": the end tag starts at column 5 and the reported 7 is its name. In the duplicate
    // attribute case column 9 is the second x.
    for (const Case& c : cases) {
        RCPtr<IXmlParser> parser = CreateXmlParser();
        RecordingReader reader;
        ErrorCat err = ParseText(*parser, c.text, reader);
        EXPECT_EQ(err, XmlErrorCategory(c.code)) << c.text << " gave " << (err ? err : "success");
        EXPECT_EQ(parser->GetErrorCode(), c.code) << c.text;
        EXPECT_EQ(parser->GetErrorLine(), c.line) << c.text;
        EXPECT_EQ(parser->GetErrorColumn(), c.column) << c.text;
        EXPECT_NE(parser->GetErrorText(), nullptr);
        // The slot holds the category text followed by a fixed phrase, as the parse adds no
        // details of its own. It belongs to the thread and not to the parser, so it is checked
        // before the next case runs.
        EXPECT_STREQ(FindThreadErrorSlot(), (std::string(err.Text()) + " -> no other information available").c_str());
    }
    RCPtr<IXmlParser> parser = CreateXmlParser();
    RecordingReader reader;
    EXPECT_EQ(ParseText(*parser, "<a>\n<b></a>", reader), XmlErrorCategory(7));
    EXPECT_STREQ(parser->GetErrorText(), "mismatched tag");
}

TEST(Xml, ElementsTextAndAttributes) {
    RCPtr<IXmlParser> parser = CreateXmlParser();
    EXPECT_EQ(parser->GetErrorLine(), -1);
    RecordingReader reader;
    const StrID idInt("int"), idFloat("float"), idDot("dot"), idAmp("amp"), idMissing("missing");
    int checked = 0;
    // The checks run inside the callback, while the element and its parent are open. An ASSERT in
    // here leaves only the lambda, and checked proves afterwards that the block was entered
    // exactly once.
    reader.onStart = [&](IXmlElement& e) {
        if (e.GetNameID() != StrID("item")) return;
        ++checked;
        EXPECT_EQ(e.GetParser(), parser.Get());
        ASSERT_NE(e.GetParent(), nullptr);
        EXPECT_STREQ(e.GetParent()->GetName(), "root");
        EXPECT_EQ(e.GetAttributeCount(), 4u);
        // The value is " 12abc": the leading space is skipped and reading stops at the first
        // character that is no digit.
        EXPECT_EQ(e.GetAttributeInt(idInt), 12);
        EXPECT_EQ(e.GetAttributeInt(idMissing), 0);
        // A comma is accepted as the decimal separator, so "2,25" gives 2.25. Only the conversion
        // treats it so; GetAttributeValue still returns the text with its comma.
        EXPECT_FLOAT_EQ(e.GetAttributeFloat(idFloat), 2.25f);
        EXPECT_FLOAT_EQ(e.GetAttributeFloat(idDot), -1.5f);
        EXPECT_EQ(e.GetAttributeFloat(idMissing), 0.0f);
        EXPECT_STREQ(e.GetAttribute(idAmp), "a&b<");
        EXPECT_EQ(e.GetAttribute(idMissing), nullptr);
        EXPECT_EQ(e.GetAttributeString(idAmp), "a&b<");
        EXPECT_EQ(e.GetAttributeString(idMissing), "");
        EXPECT_EQ(e.GetAttributeID(0), idInt);
        EXPECT_STREQ(e.GetAttributeName(3), "amp");
        EXPECT_STREQ(e.GetAttributeValue(1), "2,25");
        // Four attributes have indices 0 to 3, so 4 is the first one out of range. The -1 further
        // down becomes 4294967295 and must be caught by the same bounds check.
        EXPECT_EQ(e.GetAttributeName(4), nullptr);
        EXPECT_EQ(e.GetAttributeValue(4), nullptr);
        EXPECT_EQ(e.GetAttributeID(4), StrID());
        EXPECT_EQ(e.GetAttributeName(static_cast<uint32_t>(-1)), nullptr);
    };
    // The text of root is gathered around its children: "before ", " after" and the "!" from &#33;
    // join to "before  after!" with two spaces, while "inner" goes to item alone.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<root>before <item int=' 12abc' float='2,25' dot='-1.5' amp='a&amp;b&lt;'>"
        "inner</item> after&#33;<empty/></root>";
    EXPECT_EQ(ParseText(*parser, doc, reader), nullptr);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"+root", "+item", "-item(inner)", "+empty", "-empty()",
                                                       "-root(before  after!)"}));
    EXPECT_EQ(parser->GetErrorCode(), 0);
    EXPECT_EQ(parser->GetErrorLine(), -1);
    EXPECT_EQ(parser->GetErrorColumn(), -1);
    EXPECT_EQ(parser->GetErrorText(), nullptr);

    // One document per parser.
    EXPECT_EQ(ParseText(*parser, "<a/>", reader), Err::XmlError);
}

TEST(Xml, ReaderErrorsArePassedThroughAndOpenElementsDestroyed) {
    {
        RCPtr<IXmlParser> parser = CreateXmlParser();
        RecordingReader reader;
        reader.failStartName = "second";
        reader.failStartOf = Err::PersistError;
        EXPECT_EQ(ParseText(*parser, "<first><second/><third/></first>", reader), Err::PersistError);
        EXPECT_EQ(reader.calls, (std::vector<std::string>{"+first", "+second"}));  // no end calls
        // An error raised by the reader is not a parser error, so code and line stay as after a
        // clean run and only the return value tells of the failure.
        EXPECT_EQ(parser->GetErrorCode(), 0);
        EXPECT_EQ(parser->GetErrorLine(), -1);
    }
    {
        RCPtr<IXmlParser> parser = CreateXmlParser();
        RecordingReader reader;
        // Failing at the end of b stops the parse there: c never opens and a gets no end call.
        reader.failEndName = "b";
        EXPECT_EQ(ParseText(*parser, "<a><b>t</b><c/></a>", reader), Err::PersistError);
        EXPECT_EQ(reader.calls, (std::vector<std::string>{"+a", "+b", "-b(t)"}));
    }
}

TEST(Xml, BlocksAndMissingPointers) {
    RCPtr<IXmlParser> parser = CreateXmlParser();
    RecordingReader reader;
    EXPECT_EQ(parser->Parse(nullptr, &reader), Err::XmlInvalidPointer);
    RCPtr<CMemBlock> block = CreateMemBlock();
    const char doc[] = "<a>x</a>";
    // The terminator is left out, so the block holds just the 8 bytes of the document; a trailing
    // zero byte would be parsed as content after the root element.
    EXPECT_EQ(block->SetSize(sizeof doc - 1), nullptr);
    EXPECT_EQ(block->Write(0, doc, sizeof doc - 1), nullptr);
    EXPECT_EQ(parser->Parse(block.Get(), nullptr), Err::XmlInvalidPointer);
    EXPECT_STREQ(FindThreadErrorSlot(), "XML Invalid Pointer -> no other information available");
    EXPECT_TRUE(reader.calls.empty());
    EXPECT_EQ(parser->Parse(block.Get(), &reader), nullptr);  // the parser was not used before
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"+a", "-a(x)"}));
    // The parser must have dropped any reference to the block by the time Parse returns.
    EXPECT_EQ(block->GetRefCount(), 1);
}

TEST(Xml, DocumentsNestedPastTheLimitAreRefusedWithTheirLine) {
    // Start tags one a line: the tag that goes one level too deep is on line kMaxXmlDepth + 1.
    const auto nested = [](uint32_t depth, bool closed) {
        std::string text;
        for (uint32_t i = 0; i < depth; ++i) text += "<e>\n";
        if (closed)
            for (uint32_t i = 0; i < depth; ++i) text += "</e>";
        return text;
    };
    {
        RCPtr<IXmlParser> parser = CreateXmlParser();
        RecordingReader reader;
        // Exactly the limit is still accepted. Each element gives one start and one end call,
        // hence twice the depth.
        EXPECT_EQ(ParseText(*parser, nested(kMaxXmlDepth, true), reader), nullptr);
        EXPECT_EQ(reader.calls.size(), size_t(2 * kMaxXmlDepth));
    }
    // One level too deep, and a document of nothing but start tags far past the limit (the memory
    // of a level each, were it read): both stop at the limit's first step past it.
    for (uint32_t depth : {kMaxXmlDepth + 1, 4 * kMaxXmlDepth}) {
        RCPtr<IXmlParser> parser = CreateXmlParser();
        RecordingReader reader;
        // Only the first document is closed. The longer one has no end tags, so XmlTooDeep also
        // shows that the parse stopped at the limit and did not run on to the end of the data.
        const bool closed = depth == kMaxXmlDepth + 1;
        EXPECT_EQ(ParseText(*parser, nested(depth, closed), reader), Err::XmlTooDeep) << depth;
        EXPECT_EQ(parser->GetErrorLine(), int32_t(kMaxXmlDepth + 1)) << depth;
        EXPECT_EQ(parser->GetErrorColumn(), 0) << depth;
        EXPECT_EQ(reader.calls.size(), size_t(kMaxXmlDepth)) << depth;  // the refused element is never seen
        // The literal 257 is kMaxXmlDepth + 1 written out, so it has to change together with the
        // limit.
        EXPECT_NE(std::strstr(FindThreadErrorSlot(), "at line 257"), nullptr) << FindThreadErrorSlot();
    }
}

// The XML reader over expat.
#include "QAR/crXml.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "QAR/crIni.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memAlloc.h"

namespace QAR {

namespace Err {
// Parses a document through expat and reports it to a reader as a stream of element events. Parse
// loads a block into memory and hands it to ParseBytes, which feeds expat; expat then calls back
// into static handlers that find the parser through the user data pointer. The handlers share a
// stack of open elements: a start tag pushes one, text goes to the innermost, an end tag pops and
// deletes it. An error from the reader is stored, stops expat and becomes the result of the parse,
// while expat's own errors are translated through a table of categories.
const char XmlInvalidPointer[] = "XML Invalid Pointer";
const char XmlStackError[] = "XML Stack Error";
const char XmlTooDeep[] = "XML Too Deep";
}  // namespace Err

namespace {

// Indexed directly by the expat error code, so the order of the entries must follow expat's
// numbering: code 3, for a document without elements, picks "XML No Elements".
const char* const kXmlCategories[] = {
    Err::XmlError,  // 0: no error code, should not reach a caller
    "XML No Memory",
    "XML Syntax Error",
    "XML No Elements",
    "XML Invalid Token",
    "XML Unclosed Token",
    "XML PartitialChar",
    "XML Tag Mismatch",
    "XML Duplicate Attribute",
    "XML Junk After Doc Element",
    "XML Param Entity Ref",
    "XML Undefined Entity",
    "XML Recursive Entity Ref",
    "XML Async Entity",
    "XML Bad Char Ref",
    "XML Binary Entity Ref",
    "XML Attr Extrn Entity Ref",
    "XML Misplaced Xml Pi",
    "XML Unknown Encoding",
    "XML Incorect Encoding",
    "XML Unclosed CData Section",
    "XML External Entity Handling",
    "XML Not Stand alone",
    "XML Unexpected State",
    "XML Entity Declared In Pe",
    "XML Feature Requested In Dtdm",
    "XML Can't Change Feature Once Parsing",
    "XML Unbound Prefix",
};
// The index of the last table entry. It must grow with the table, since XmlErrorCategory checks
// only this bound before indexing.
constexpr int kLastMappedCode = 27;

// expat's memory goes through the engine's allocator. Each block carries its size in front so that
// reallocation can copy; the header keeps the block 16-byte aligned.
constexpr size_t kHeader = 16;

void* XmlAlloc(size_t n) {
    // The engine's allocator takes a 32-bit size, so a request that would overflow it once the
    // header is added is refused here instead of being cut short by the cast.
    if (n == 0 || n > UINT32_MAX - kHeader) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(GlobalAllocator()->Alloc(static_cast<uint32_t>(n + kHeader)));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    return p + kHeader;
}

void XmlFree(void* p) {
    if (p) GlobalAllocator()->Free(static_cast<uint8_t*>(p) - kHeader);
}

// Always moves to a new block, even when shrinking. The size stored in front of the old block
// limits the copy: growing from 100 to 200 bytes copies 100, shrinking from 200 to 100 also copies
// 100.
void* XmlRealloc(void* p, size_t n) {
    if (!p) return XmlAlloc(n);
    if (n == 0) {
        XmlFree(p);
        return nullptr;
    }
    void* fresh = XmlAlloc(n);
    if (!fresh) return nullptr;  // expat keeps the old block
    size_t old;
    std::memcpy(&old, static_cast<uint8_t*>(p) - kHeader, sizeof old);
    std::memcpy(fresh, p, old < n ? old : n);
    XmlFree(p);
    return fresh;
}

const XML_Memory_Handling_Suite kMemorySuite = {XmlAlloc, XmlRealloc, XmlFree};

class CXmlParser;

// The id is built from the name and serves lookups; the name itself is kept for access by index.
struct XmlAttribute {
    StrID id;
    std::string name;
    std::string value;
};

// Holds its own copies of the name, attributes and text, because expat's strings are valid only
// during the callback. Pointers returned by the getters end with the element, so a reader that
// needs a value after OnElementEnd has to copy it.
class CXmlElement final : public IXmlElement {
public:
    CXmlElement(const char* name, CXmlElement* parent, CXmlParser* parser, const char** attrs);

    IXmlParser* GetParser() const override;
    const char* GetName() const override { return m_name.c_str(); }
    StrID GetNameID() const override { return m_nameId; }
    const IXmlElement* GetParent() const override { return m_parent; }
    StrID GetAttributeID(uint32_t index) const override {
        return index < m_attributes.size() ? m_attributes[index].id : StrID();
    }
    const char* GetAttribute(StrID id) const override {
        for (const XmlAttribute& a : m_attributes)
            if (a.id == id) return a.value.c_str();
        return nullptr;
    }
    int32_t GetAttributeInt(StrID id) const override {
        const char* value = GetAttribute(id);
        // A missing attribute and one with the value 0 give the same result; GetAttribute tells
        // them apart.
        return value ? ReadLeadingInt(value) : 0;
    }
    float GetAttributeFloat(StrID id) const override {
        const char* value = GetAttribute(id);
        if (!value) return 0.0f;
        // Works on a copy because the stored value must stay as it was read. Only the first comma
        // is replaced: "1,5" is read as "1.5".
        std::string copy(value);
        const size_t comma = copy.find(',');
        if (comma != std::string::npos) copy[comma] = '.';
        return static_cast<float>(ReadLeadingDouble(copy.c_str()));
    }
    std::string GetAttributeString(StrID id) const override {
        const char* value = GetAttribute(id);
        return value ? std::string(value) : std::string();
    }
    uint32_t GetAttributeCount() const override { return static_cast<uint32_t>(m_attributes.size()); }
    const char* GetAttributeName(uint32_t index) const override {
        return index < m_attributes.size() ? m_attributes[index].name.c_str() : nullptr;
    }
    const char* GetAttributeValue(uint32_t index) const override {
        return index < m_attributes.size() ? m_attributes[index].value.c_str() : nullptr;
    }
    const char* GetText() const override { return m_text.c_str(); }
    uint32_t GetTextLength() const override { return static_cast<uint32_t>(m_text.size()); }

    void AppendText(const char* data, int length) { m_text.append(data, static_cast<size_t>(length)); }

private:
    std::string m_name;
    StrID m_nameId;
    std::string m_text;
    // Not owned. A parent lies below its children on the parser's stack and closes after them, so
    // the pointer is valid whenever a reader is handed the element.
    CXmlElement* m_parent;
    CXmlParser* m_parser;
    std::vector<XmlAttribute> m_attributes;
};

class CXmlParser final : public IXmlParser, public CRefCounted {
public:
    CXmlParser() {
        m_parser = XML_ParserCreate_MM(nullptr, &kMemorySuite, nullptr);
        if (m_parser) {
            XML_SetUserData(m_parser, this);
            XML_SetElementHandler(m_parser, OnStart, OnEnd);
            XML_SetCharacterDataHandler(m_parser, OnText);
        }
        m_open.reserve(8);
    }
    ~CXmlParser() override {
        DestroyOpenElements();
        if (m_parser) XML_ParserFree(m_parser);
    }

    ErrorCat Parse(IBlock* block, IXmlReader* reader) override {
        if (!block || !reader) return RaiseError(Err::XmlInvalidPointer);
        const uint32_t size = block->GetSize();
        // An empty block still gets a buffer and goes on to ParseBytes with size 0, so that expat
        // reports the missing root element like any other document error.
        std::unique_ptr<char[]> bytes(new (std::nothrow) char[size ? size : 1]);
        if (!bytes) return RaiseError(Err::AllocationError, "XML document of %u bytes", size);
        if (size)
            if (ErrorCat err = block->Read(0, bytes.get(), size)) return err;
        return ParseBytes(bytes.get(), size, reader);
    }

    ErrorCat ParseBytes(const void* data, uint32_t size, IXmlReader* reader) override {
        if (!data || !reader) return RaiseError(Err::XmlInvalidPointer);
        if (!m_parser) return RaiseError(XmlErrorCategory(XML_ERROR_NO_MEMORY));
        // The reader is borrowed for this call only; the handlers use it while XML_Parse runs and
        // it is cleared afterwards.
        m_reader = reader;
        m_handlerError = nullptr;
        // expat takes an int length: larger documents go in pieces, the last marked final.
        const char* at = static_cast<const char*>(data);
        uint32_t left = size;
        XML_Status status;
        // The body runs at least once, so an empty document also reaches expat with the final flag
        // set. For 3,000,000,000 bytes the first piece is 2,147,483,647 and the second, marked
        // final, 852,516,353.
        do {
            const int piece = left > INT_MAX ? INT_MAX : static_cast<int>(left);
            left -= static_cast<uint32_t>(piece);
            status = XML_Parse(m_parser, at, piece, left == 0);
            at += piece;
        } while (status == XML_STATUS_OK && left > 0);
        m_reader = nullptr;

        if (status == XML_STATUS_OK) {
            m_errorCode = 0;
            m_errorLine = -1;
            m_errorColumn = -1;
            return nullptr;
        }
        // Elements still open at a failure are deleted without a call to OnElementEnd, so a reader
        // must not count on a closing call for each opening one.
        DestroyOpenElements();
        // After a stop from a handler expat reports only that it was aborted. The handler's own
        // category is returned instead, and the stored error code stays as it was.
        if (m_handlerError) return m_handlerError;
        m_errorCode = static_cast<int32_t>(XML_GetErrorCode(m_parser));
        m_errorLine = static_cast<int32_t>(XML_GetCurrentLineNumber(m_parser));
        m_errorColumn = static_cast<int32_t>(XML_GetCurrentColumnNumber(m_parser));
        return RaiseError(XmlErrorCategory(m_errorCode));
    }

    const char* GetErrorText() const override {
        // The range is wider than the category table: a second parse yields code 36, which has a
        // message here although its category is the general "XML Error".
        if (m_errorCode < 1 || m_errorCode > 40) return nullptr;
        return XML_ErrorString(static_cast<XML_Error>(m_errorCode));
    }
    int32_t GetErrorLine() const override { return m_errorLine; }
    int32_t GetErrorColumn() const override { return m_errorColumn; }
    int32_t GetErrorCode() const override { return m_errorCode; }

private:
    // Takes a non-null category, since the other handlers and ParseBytes recognise a stop by it.
    // XML_FALSE makes the stop final, not a pause that could be resumed.
    void Stop(ErrorCat err) {
        m_handlerError = err;
        XML_StopParser(m_parser, XML_FALSE);
    }

    // Deletes parents before their children, which works because an element's destruction touches
    // neither its parent nor the parser.
    void DestroyOpenElements() {
        for (CXmlElement* e : m_open) delete e;
        m_open.clear();
    }

    static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
        CXmlParser* self = static_cast<CXmlParser*>(user);
        // Expat may still make some callbacks after XML_StopParser, such as the end of an empty
        // element whose start was refused, so each handler first checks for a stored error.
        if (self->m_handlerError) return;
        // With 256 elements open, the next start tag is refused before an object is made for it,
        // and the reader never sees it.
        if (self->m_open.size() >= kMaxXmlDepth) {
            // The position is stored here because ParseBytes returns early for handler errors and
            // does not ask expat for it.
            self->m_errorLine = static_cast<int32_t>(XML_GetCurrentLineNumber(self->m_parser));
            self->m_errorColumn = static_cast<int32_t>(XML_GetCurrentColumnNumber(self->m_parser));
            self->Stop(RaiseError(Err::XmlTooDeep, "elements nested deeper than %u at line %d", kMaxXmlDepth,
                                  self->m_errorLine));
            return;
        }
        CXmlElement* parent = self->m_open.empty() ? nullptr : self->m_open.back();
        CXmlElement* element = new CXmlElement(name, parent, self, attrs);
        // Pushed before the reader is called, so that the stack already owns the element if the
        // reader fails and DestroyOpenElements releases it.
        self->m_open.push_back(element);
        if (ErrorCat err = self->m_reader->OnElementStart(*element)) self->Stop(err);
    }

    // The tag name is ignored: expat has already matched it against the start tag, so the element
    // closing is the top of the stack.
    static void XMLCALL OnEnd(void* user, const XML_Char*) {
        CXmlParser* self = static_cast<CXmlParser*>(user);
        if (self->m_handlerError) return;
        if (self->m_open.empty()) {
            self->Stop(RaiseError(Err::XmlStackError));
            return;
        }
        CXmlElement* element = self->m_open.back();
        if (ErrorCat err = self->m_reader->OnElementEnd(*element)) {
            self->Stop(err);  // the element stays open and is destroyed with the others
            return;
        }
        // Popped only after the reader is done, so the element and its chain of parents are intact
        // during OnElementEnd.
        self->m_open.pop_back();
        delete element;
    }

    // Expat may split one run of text over several calls and does not terminate the pieces, hence
    // the length and the appending. In <a>x<b>y</b>z</a>, a ends with "xz" and b with "y".
    static void XMLCALL OnText(void* user, const XML_Char* text, int length) {
        CXmlParser* self = static_cast<CXmlParser*>(user);
        if (!self->m_open.empty() && !self->m_handlerError) self->m_open.back()->AppendText(text, length);
    }

    XML_Parser m_parser = nullptr;
    int32_t m_errorCode = 0;
    int32_t m_errorLine = -1;
    int32_t m_errorColumn = -1;
    IXmlReader* m_reader = nullptr;
    // The open elements from the root to the innermost, owned by the parser.
    std::vector<CXmlElement*> m_open;
    // Set by Stop and reset at the start of ParseBytes; non-null means that a handler ended the
    // parse.
    ErrorCat m_handlerError = nullptr;
};

CXmlElement::CXmlElement(const char* name, CXmlElement* parent, CXmlParser* parser, const char** attrs)
    : m_name(name), m_nameId(name), m_parent(parent), m_parser(parser) {
    m_attributes.reserve(8);
    // Expat passes names and values alternately with a null at the end, so the step is two: {"id",
    // "7", null} gives one attribute.
    for (const char** a = attrs; a && a[0] && a[1]; a += 2) m_attributes.push_back({StrID(a[0]), a[0], a[1]});
}

IXmlParser* CXmlElement::GetParser() const { return m_parser; }

}  // namespace

ErrorCat XmlErrorCategory(int code) {
    // Codes outside the table, such as 0 or 36, fall back to the general category.
    return code >= 1 && code <= kLastMappedCode ? kXmlCategories[code] : Err::XmlError;
}

RCPtr<IXmlParser> CreateXmlParser() { return RCPtr<IXmlParser>(new CXmlParser); }

}  // namespace QAR

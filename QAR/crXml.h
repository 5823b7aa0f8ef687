// A streaming XML reader over expat: a parser reads a whole block and calls a reader when each
// element opens and closes, handing it element objects with the name, the attributes and the
// character data. No tree is kept: an element lives from its start tag until its end was read.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"

namespace QAR {

class IBlock;
class IXmlParser;

namespace Err {
extern const char XmlInvalidPointer[];  // "XML Invalid Pointer"
extern const char XmlStackError[];      // "XML Stack Error"
extern const char XmlTooDeep[];         // "XML Too Deep"
}  // namespace Err

// Elements may nest this deep; an element opening below it stops the parse with "XML Too Deep" and
// the line and column of its start tag. Every open level holds an element object besides expat's
// own stack, so a document of nothing but start tags would otherwise cost memory without bound.
constexpr uint32_t kMaxXmlDepth = 256;

// The category of an expat error code: "XML No Memory" (1) to "XML Unbound Prefix" (27), else
// "XML Error".
ErrorCat XmlErrorCategory(int code);

class IXmlElement {
public:
    virtual ~IXmlElement() = default;
    virtual IXmlParser* GetParser() const = 0;
    virtual const char* GetName() const = 0;
    virtual StrID GetNameID() const = 0;
    virtual const IXmlElement* GetParent() const = 0;
    // The empty id when the index is not below the count.
    virtual StrID GetAttributeID(uint32_t index) const = 0;
    // The value of the first attribute with this id, or null.
    virtual const char* GetAttribute(StrID id) const = 0;
    // Leading blanks, a sign and digits up to the first other character; 0 when missing.
    virtual int32_t GetAttributeInt(StrID id) const = 0;
    // A decimal number in single precision, a comma standing for the decimal point; 0 when missing.
    virtual float GetAttributeFloat(StrID id) const = 0;
    // A copy of the value; empty when missing.
    virtual std::string GetAttributeString(StrID id) const = 0;
    virtual uint32_t GetAttributeCount() const = 0;
    // Null when the index is not below the count.
    virtual const char* GetAttributeName(uint32_t index) const = 0;
    virtual const char* GetAttributeValue(uint32_t index) const = 0;
    // The character data of this element (not of its children), concatenated in document order.
    virtual const char* GetText() const = 0;
    virtual uint32_t GetTextLength() const = 0;
};

// Implemented by the users of the parser. A non-null result stops the parse; Parse returns that
// same category.
class IXmlReader {
public:
    virtual ~IXmlReader() = default;
    // After the element and its attributes exist, before any of its text.
    virtual ErrorCat OnElementStart(IXmlElement& element) = 0;
    // When the element closes, with its text complete.
    virtual ErrorCat OnElementEnd(IXmlElement& element) = 0;
};

class IXmlParser : public virtual IRefCounted {
public:
    // Parses the whole block. A parser serves one document; a second parse fails with "XML Error".
    virtual ErrorCat Parse(IBlock* block, IXmlReader* reader) = 0;
    // Parses bytes held in memory, as Parse does with a block of them.
    virtual ErrorCat ParseBytes(const void* data, uint32_t size, IXmlReader* reader) = 0;
    // expat's message for the stored error code when it is 1-40, else null.
    virtual const char* GetErrorText() const = 0;
    virtual int32_t GetErrorLine() const = 0;
    virtual int32_t GetErrorColumn() const = 0;
    // The stored expat error code: 0 after success.
    virtual int32_t GetErrorCode() const = 0;
};

RCPtr<IXmlParser> CreateXmlParser();

}  // namespace QAR

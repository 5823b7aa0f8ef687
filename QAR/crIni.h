// Ini documents: sections in square brackets, "key = value" lines and comments after a semicolon.
// A document loads from a block or a path, answers lookups without regard to ASCII case, edits keys
// in place and saves with sections, keys and every comment in their order.
#pragma once

#include <cstdint>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"

namespace QAR {

class IBlock;

// Large on purpose: one document's sections and keys read and written by type; one implementer.
class IIni : public virtual IRefCounted {
public:
    // Walks sections or the keys of a section (comment lines are skipped). The first Next moves to
    // the first item. An enumerator must not outlive its document or a change of what it walks.
    class IEnum : public virtual IRefCounted {
    public:
        virtual bool Next() = 0;
        // Null past the end (and before the first Next).
        virtual const char* GetName() = 0;
    };

    // The value inside the document, or null. Valid until the key changes or the document goes.
    virtual const char* GetString(const char* section, const char* key) = 0;
    // ParseIniInt of the value; 0 with "INI error" for a missing key, "Invalid Format" for a bad one.
    virtual int32_t GetInt(const char* section, const char* key) = 0;
    virtual int32_t SetString(const char* section, const char* key, const char* value) = 0;
    virtual int32_t SetInt(const char* section, const char* key, int32_t value) = 0;
    virtual ErrorCat RemoveSection(const char* section) = 0;
    virtual ErrorCat RemoveKey(const char* section, const char* key) = 0;
    virtual bool GetFloat(const char* section, const char* key, float& out) = 0;
    virtual float GetFloat(const char* section, const char* key) = 0;
    // Comma-separated numbers; true when count values were present.
    virtual bool GetFloats(const char* section, const char* key, float* out, int count) = 0;
    virtual int32_t SetFloats(const char* section, const char* key, const float* values, int count) = 0;
    // "red,green,blue[,alpha]" as 0xAARRGGBB (alpha 0xFF when missing); 0 when the key is missing.
    virtual uint32_t GetColor(const char* section, const char* key) = 0;
    virtual bool HasSection(const char* section) = 0;
    virtual bool HasKey(const char* section, const char* key) = 0;
    virtual RCPtr<IEnum> EnumSections() = 0;
    virtual RCPtr<IEnum> EnumKeys(const char* section) = 0;
    virtual bool Save(IBlock& block) = 0;
    // Through the root file system, as a new file.
    virtual bool Save(const char* path) = 0;
    virtual bool Load(IBlock& block) = 0;
    virtual bool Load(const char* path) = 0;
    // Loads a text held in memory, as Load does with a block of it.
    virtual bool LoadText(const char* text, uint32_t size) = 0;
};

RCPtr<IIni> CreateIni();
// A document loaded from a path of the root file system; null when it cannot be loaded.
RCPtr<IIni> LoadIni(const char* path);

// An ini integer: blanks and tabs, a sign, then "0x" and hexadecimal digits or decimal digits to
// the end of the text; 32-bit wrapping. An empty number is 0; anything else is "Invalid Format"
// (recorded in the error slot) with 0 as the result.
ErrorCat ParseIniInt(const char* text, int32_t& out);

// The C library's readings, independent of the locale: leading blanks, a sign and digits (and for
// the double a fraction and an exponent) up to the first other character; 0 when nothing is read.
int32_t ReadLeadingInt(const char* text);
double ReadLeadingDouble(const char* text);

}  // namespace QAR

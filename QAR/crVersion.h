// The program's version: read at boot from "Version.txt" over the built-in "1.7.327.86748" and
// kept in one counted object that the application shell holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"

namespace QAR {

class IBlock;

class IVersion : public virtual IRefCounted {
public:
    virtual int32_t GetMajor() const = 0;
    virtual int32_t GetMinor() const = 0;
    virtual int32_t GetBuild() const = 0;
    virtual int32_t GetRevision() const = 0;
    // major * 100 + minor
    virtual int32_t GetNumber() const = 0;
    // "%d.%02d" (major, minor)
    virtual const char* GetShortText() const = 0;
    // "%d.%02d.%03d" (major, minor, build)
    virtual const char* GetLongText() const = 0;
    // "Build %d (%s)" (build, short text)
    virtual const char* GetBuildText() const = 0;
};

class Version : public IVersion, public CRefCounted {
public:
    int32_t GetMajor() const override { return m_major; }
    int32_t GetMinor() const override { return m_minor; }
    int32_t GetBuild() const override { return m_build; }
    int32_t GetRevision() const override { return m_revision; }
    int32_t GetNumber() const override { return m_number; }
    const char* GetShortText() const override { return m_shortText; }
    const char* GetLongText() const override { return m_longText; }
    const char* GetBuildText() const override { return m_buildText; }

    // Reads up to four numbers (major, minor, build, revision) from the text over the values
    // already held: the first run of digits is the major number, each further number starts one
    // character after the previous one ends. Whatever was read, the number and the texts are
    // made again from the resulting fields, so they always agree with them.
    void Parse(const char* text, size_t size);

private:
    void MakeTexts();

    int32_t m_major = 0;
    int32_t m_minor = 0;
    int32_t m_build = 0;
    int32_t m_revision = 0;
    int32_t m_number = 0;
    char m_shortText[32] = {};
    char m_longText[48] = {};
    char m_buildText[80] = {};
};

extern const char kBuiltInVersion[];  // "1.7.327.86748"

// A version holding the built-in values.
RCPtr<Version> MakeBuiltInVersion();
// The built-in version with a version text (the contents of "Version.txt") parsed over it.
RCPtr<Version> ParseVersion(const char* text, size_t size);
// Reads the block (a version file) and parses it over the version; returns the block's read error.
ErrorCat ParseVersion(Version& version, IBlock& block);
// The built-in version with "Version.txt" of the root file system parsed over it when that file
// exists. A file that cannot be read is logged through the "Version" category and changes nothing.
RCPtr<Version> LoadVersion();

}  // namespace QAR

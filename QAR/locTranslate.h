// Translation of user-visible texts: a bracketed text [[id][text][comment]] becomes the text of the
// current language through the script function TranslateText; on top of that printf-like
// formatting with numbered placeholders, tuple texts carrying their arguments, and localised
// dates and times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QAR {

class ITranslationTable {
public:
    virtual ~ITranslationTable() = default;
    // Asks the scripts; the empty text when they cannot answer.
    virtual std::string TranslateText(const std::string& text) = 0;
    // The empty text gives the empty text without asking the scripts.
    virtual std::string Translate(const char* text) = 0;
    // A format with numbered placeholders and its arguments, as TranslateFormat.
    virtual std::string Format(const char* format, ...) = 0;
    // The alternative-language flag; the table only stores it.
    virtual void SetMode(int32_t mode) = 0;
};

// Installs a new global table (replacing any), or frees it.
void CreateTranslationTable();
void DestroyTranslationTable();
ITranslationTable* GetTranslationTable();
void SetUseAltLanguage(bool on);
bool GetUseAltLanguage();

// True for the empty text and for texts of the form [[id][text][comment]].
bool IsBracketedText(const std::string& text);
// The global table's translation; the empty text without a table.
std::string TranslateString(const std::string& text);
std::string TranslateCString(const char* text);

// The translation of a bracketed text with its placeholders filled: %d1 and %r1 insert argument 1
// as it is, %s1 inserts it translated, %% gives one percent sign. A text without brackets is
// returned as "[[NOT_IN_BRACKETS][<text>][]]" and logged.
std::string FormatTranslated(const std::string& text, ITranslationTable* table, const std::vector<std::string>& args);
std::string TranslateWithArgs(const std::string& text, const std::vector<std::string>& args);
// The arguments are taken by the placeholders of the untranslated format: a %d placeholder takes an
// int, %s and %r a zero-terminated text. A placeholder with an unknown letter or without an index
// makes the call take no argument at all.
std::string TranslateFormat(const char* format, ...);
// "format@@@arg1@@@arg2...": the format (its %d placeholders read as %r) with up to ten text
// arguments.
std::string TranslateTupleText(const std::string& tuple);

// How a format's placeholders take arguments: the largest index and the kind of each, or
// valid == false when a placeholder makes the format take none.
struct FormatArgKinds {
    bool valid = false;
    std::vector<bool> isNumber;  // by index - 1
};
FormatArgKinds CollectFormatArgKinds(const char* format);

// Eight 16-bit fields, the layout of the file systems' time metadata.
struct DateTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1-12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;        // 1-31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    void Now();
    void Clear() { *this = DateTime(); }
};

// The localised date and time through the translation entry "datetime_format" and the localised
// names of days, months, years and hours.
std::string FormatDateTime(const DateTime& dt);

}  // namespace QAR

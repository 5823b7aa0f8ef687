// Text and data utilities: case-insensitive comparison and hashing of names, the byte hash of the
// string index, path and file-name helpers, wildcard matching, file-and-line references in script
// messages, colour helpers, UTF-16 <-> UTF-8 and Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QAR/crError.h"

namespace QAR {

// The engine's one case fold: lower-casing folds the 26 ASCII capitals only and every other byte
// stays as it is, whatever the locale (scripts may change it), so names compare the same everywhere.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }
// Digits of numbers in files and texts, never the locale's.
inline bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }
// White space as the C locale has it (blank, tab, line feed, vertical tab, form feed, return).
inline bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// --- Comparison, ordering, hashing ----------------------------------------------------------------
// CompareNoCase, CompareStringNoCase, LessNoCase and HashNoCase take each byte as a signed value, so
// the bytes 0x80..0xFF order before every ASCII byte; LessStricmp takes them as unsigned.

// Compares n bytes after lower-casing: -1 or 1 at the first difference, 0 when all are equal.
int CompareNoCase(const char* a, const char* b, uint32_t n);
// s is zero-terminated and taken for at most max bytes; data holds count bytes. Equal prefixes order
// the shorter first.
int CompareStringNoCase(const char* s, uint32_t max, const char* data, uint32_t count);
// The ordering of case-insensitive ordered containers.
bool LessNoCase(std::string_view a, std::string_view b);
// Order of the runtime's stricmp on two zero-terminated texts (unsigned bytes).
bool LessStricmp(const char* a, const char* b);
// A cheap hash that samples at most about 16 bytes of a long text; equal for texts that differ only
// in the case of ASCII letters.
uint32_t HashNoCase(std::string_view s);
// The byte hash of the string index; null data gives 0.
uint32_t SuperFastHash(const void* data, uint32_t length);
bool CharEqualNoCase(char a, char b);
// Same length and every byte equal after lower-casing.
bool EqualNoCase(std::string_view a, std::string_view b);

// Comparator for case-insensitive ordered containers (std::map<std::string, T, NoCaseLess>).
struct NoCaseLess {
    bool operator()(std::string_view a, std::string_view b) const { return LessNoCase(a, b); }
};

// --- Paths and texts ------------------------------------------------------------------------------

// The position after the last '/' or '\\' (the whole path when there is none); null for an empty
// or null path.
const char* GetFileNameFromPath(const char* path);
// The position after the last '.'; null when there is none.
const char* GetFileExtension(const char* path);
// The engine's path join: folder + '/' + name, no '/' added when the folder is empty or already
// ends in one.
std::string PathJoin(std::string_view folder, std::string_view name);
// PathJoin for the callers that may still hand a folder ending in '\\' (kept as the separator),
// the name first; a null folder or name counts as empty.
std::string JoinPath(const char* name, const char* folder);
// Appends the maximal runs of characters not in the delimiter set; never an empty piece.
void SplitString(const char* s, const char* delimiters, std::vector<std::string>& out);
// Every byte through ToLowerAscii.
std::string ToLowerCase(std::string_view s);
// printf-style formatting, cut at 16383 characters.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// '*' matches any run, '?' one character, letters without regard to case; the whole text must match.
bool WildcardMatch(const char* text, const char* pattern);
// Finds the last "name<keyword>:line" or "name<keyword>(line)" reference in a message, e.g.
// "Data/Script.lua:12: ..." with the keyword "lua". Gives the name's position in the text (null when
// there is none) and sets name, line and rest (the text after the line number, or after ')').
const char* ParseSourceReference(const char* keyword, const char* text, std::string& name,
                                 int& line, const char*& rest);

// --- Colours (0xAARRGGBB) -------------------------------------------------------------------------

// Per channel: trunc((to - from) * t + from) & 0xFF, in single precision.
uint32_t LerpColor(uint32_t from, uint32_t to, float t);
// Packed HSV (hue bits 20..29, 170 per sector; saturation bits 10..19; value bits 0..9) to 0x00RRGGBB.
uint32_t PackedHsvToRgb(uint32_t hsv);

// --- Encodings ------------------------------------------------------------------------------------

// Encodes the zero-terminated UTF-16 text and its terminator into [buffer, bufferEnd), each unit on
// its own (surrogates are not paired). Fails with "UTF8 buffer overflow" at the first byte that does
// not fit; the bytes already written stay.
ErrorCat Utf16ToUtf8(const char16_t* text, char* buffer, char* bufferEnd);
std::string Utf16ToUtf8String(const char16_t* text);
// Decodes count characters (-1: all of them and the terminator) into [first, last). Sequences are not
// validated, but a zero byte always ends the text. "UTF8 buffer overflow" when the output reaches last.
ErrorCat Utf8ToUtf16(const char* text, char16_t* first, char16_t* last, int count);
// The number of bytes that are not continuation bytes (0x80..0xBF).
uint32_t Utf8Length(const char* text);
// Moves n characters forwards (stopping at the terminator) or -n backwards (stopping at begin).
const char* Utf8Advance(const char* begin, const char* position, int n);

// Standard alphabet with '=' padding; a line feed after every 76 output characters, line feeds
// included in the count.
std::string Base64Encode(const void* data, uint32_t length);
// Decodes text, skipping characters outside the alphabet. Stores at most capacity bytes into out (out
// may be null to measure) and returns the decoded length.
uint32_t Base64Decode(const char* text, void* out, uint32_t capacity);

}  // namespace QAR

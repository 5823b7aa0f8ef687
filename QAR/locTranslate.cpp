// The translation table, placeholder formatting, tuple texts and localised date-time.
#include "QAR/locTranslate.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crString.h"

namespace QAR {

namespace {

// The formatting code steps over this byte between a percent sign and its letter, and before or
// inside the index digits, so "%s1" is recognised with or without it.
constexpr char kMarker = '\x7F';
// Larger indexes make a format take no arguments: no caller passes that many.
constexpr uint32_t kMaxArgIndex = 1000;

// Keeps no translations of its own: a lookup goes to the translateText hook, and without a hook,
// or when the hook answers false, the result is empty and not the source text.
class CTranslationTable final : public ITranslationTable {
public:
    std::string TranslateText(const std::string& text) override {
        // The scripts receive the text as a value: nothing in it can change what they run.
        std::string result;
        auto translate = Hooks().translateText;
        if (translate && translate(text, result)) return result;
        return std::string();
    }
    std::string Translate(const char* text) override {
        if (!text || !*text) return std::string();
        return TranslateText(text);
    }
    std::string Format(const char* format, ...) override;
    void SetMode(int32_t mode) override { m_altLanguage = mode; }

private:
    int32_t m_altLanguage = 0;
};

// Owns the table. GetTranslationTable hands out the bare pointer, which is dead after the next
// CreateTranslationTable or DestroyTranslationTable, so fetch it anew instead of storing it.
std::atomic<ITranslationTable*> s_table{nullptr};
// Held apart from the table, so the setting can be stored and read while no table exists.
std::atomic<bool> s_useAltLanguage{false};


// Only Text arguments are sent for translation; Number and Raw are inserted unchanged. Number also
// decides that a variadic argument is fetched as int, where the other kinds are fetched as const
// char*.
enum class ArgKind { None, Number, Text, Raw };

ArgKind KindOf(char letter) {
    switch (letter) {
    case 'd': case 'D': return ArgKind::Number;
    case 's': case 'S': return ArgKind::Text;
    case 'r': case 'R': return ArgKind::Raw;
    default: return ArgKind::None;
    }
}

// Reads a placeholder's index from pos: an optional marker, then digits, between which a marker
// directly followed by a digit is skipped. Returns the position behind the digits; index 0 when
// there are none.
size_t ParsePlaceholderIndex(const std::string& text, size_t pos, uint32_t& index) {
    index = 0;
    if (pos < text.size() && text[pos] == kMarker) ++pos;
    bool any = false;
    while (pos < text.size()) {
        if (IsDigitAscii(text[pos])) {
            // Once past kMaxArgIndex the value stops growing, so a long run of digits cannot
            // overflow: "99999" goes 9, 99, 999, 9999 and stays there, still large enough for
            // CollectFormatArgKinds to reject.
            index = index > kMaxArgIndex ? index : index * 10 + static_cast<uint32_t>(text[pos] - '0');
            any = true;
            // A marker with no digit behind it is not consumed; it stays in the text as the first
            // character after the placeholder.
            ++pos;
        } else if (any && text[pos] == kMarker && pos + 1 < text.size() && IsDigitAscii(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return any ? pos : std::string::npos;
}

std::string FormatTranslatedImpl(const std::string& text, ITranslationTable* table, const std::vector<std::string>& args,
                                 const std::vector<bool>& asIs);

// The format with its placeholders filled from text arguments (tuple and date-time texts).
std::string FormatWithTexts(const std::string& format, std::vector<std::string> texts,
                            const std::vector<bool>& asIs = {}) {
    // The kinds come from the untranslated format. An invalid one loses its texts, so placeholders
    // in the translation then insert nothing.
    const FormatArgKinds kinds = CollectFormatArgKinds(format.c_str());
    if (!kinds.valid) texts.clear();
    // Texts beyond the highest index the format uses are dropped: with %s1 and %s3 the list covers
    // three, and a fourth text goes.
    if (texts.size() > kinds.isNumber.size()) texts.resize(kinds.isNumber.size());
    return FormatTranslatedImpl(format, GetTranslationTable(), texts, asIs);
}

// Fetches arguments in index order, not in order of appearance: "%s2 %d1" takes an int first and
// then a const char*. The caller's types must match, since va_arg cannot check them. An index the
// format skips is fetched as const char*, so the caller has to pass a pointer there too.
std::vector<std::string> ArgsFromList(const char* format, va_list args) {
    std::vector<std::string> out;
    const FormatArgKinds kinds = CollectFormatArgKinds(format);
    if (!kinds.valid) return out;
    for (bool number : kinds.isNumber) {
        if (number) {
            out.push_back(std::to_string(va_arg(args, int)));
        } else {
            const char* text = va_arg(args, const char*);
            out.push_back(text ? text : "");
        }
    }
    return out;
}

std::string CTranslationTable::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vector<std::string> list = ArgsFromList(format, args);
    va_end(args);
    return FormatTranslated(format ? format : "", this, list);
}

}  // namespace

// ---- the global table ------------------------------------------------------------------------------

void CreateTranslationTable() {
    // The new table is published before the old one is deleted, so s_table does not point at a
    // deleted table in between.
    delete s_table.exchange(new CTranslationTable);
}

void DestroyTranslationTable() { delete s_table.exchange(nullptr); }

ITranslationTable* GetTranslationTable() { return s_table.load(); }

void SetUseAltLanguage(bool on) {
    s_useAltLanguage.store(on);
    if (ITranslationTable* table = s_table.load()) table->SetMode(on ? 1 : 0);
}

bool GetUseAltLanguage() { return s_useAltLanguage.load(); }

// Accepts the shape "[[id][text][comment]]", which needs two separate "][". In "[[A][b][c]]" they
// stand at 3 and 6 with "]]" at 9, so it passes; in "[[A][b]]" the first and last separator are
// the same one, so it fails. Characters outside the brackets are not checked.
bool IsBracketedText(const std::string& text) {
    if (text.empty()) return true;
    const size_t open = text.find("[[");
    const size_t firstSep = text.find("][");
    const size_t lastSep = text.rfind("][");
    const size_t close = text.rfind("]]");
    if (open == std::string::npos || firstSep == std::string::npos || close == std::string::npos) return false;
    return open < firstSep && firstSep < lastSep && lastSep < close;
}

// Without a table the answer is empty, not the source text.
std::string TranslateString(const std::string& text) {
    ITranslationTable* table = s_table.load();
    return table ? table->TranslateText(text) : std::string();
}

std::string TranslateCString(const char* text) { return TranslateString(text ? text : ""); }

// ---- placeholders ----------------------------------------------------------------------------------

namespace {

// asIs[i] marks argument i + 1 as final text that a %s placeholder inserts without translating.
std::string FormatTranslatedImpl(const std::string& text, ITranslationTable* table, const std::vector<std::string>& args,
                                 const std::vector<bool>& asIs) {
    // The arguments are ignored here: "Hi" comes back as "[[NOT_IN_BRACKETS][Hi][]]", which keeps
    // the bad text visible in the result.
    if (!IsBracketedText(text)) {
        QAR_LOG(Cat::LocCat, "Given non-bracketed text for translation");
        return "[[NOT_IN_BRACKETS][" + text + "][]]";
    }
    // Placeholders are looked for in the translation, not in the source text, so a translation may
    // reorder, repeat or omit them; the index ties each to its argument.
    const std::string translation = table ? table->TranslateText(text) : std::string();
    std::string out;
    out.reserve(translation.size());
    size_t i = 0;
    while (i < translation.size()) {
        if (translation[i] != '%') {
            out += translation[i++];
            continue;
        }
        size_t letterAt = i + 1;
        if (letterAt < translation.size() && translation[letterAt] == kMarker) ++letterAt;
        if (letterAt >= translation.size()) {  // a percent sign that ends the text
            out += '%';
            ++i;
            continue;
        }
        const char letter = translation[letterAt];
        if (letter == '%') {
            out += '%';
            i = letterAt + 1;
            continue;
        }
        const ArgKind kind = KindOf(letter);
        // An unknown letter is no error at this point: the percent sign and the letter are copied,
        // and a marker between them is lost.
        if (kind == ArgKind::None) {
            out += '%';
            out += letter;
            i = letterAt + 1;
            continue;
        }
        uint32_t index = 0;
        const size_t end = ParsePlaceholderIndex(translation, letterAt + 1, index);
        if (end == std::string::npos || index == 0) {
            // Nothing is inserted; what follows the letter is copied as ordinary text.
            i = letterAt + 1;
            continue;
        }
        // Removes a marker that was copied to the output directly before this placeholder.
        if (!out.empty() && out.back() == kMarker) out.pop_back();
        // Must come before the range check below: a placeholder without an argument disappears,
        // and without this step the loop would meet the same percent sign forever.
        i = end;
        if (index > args.size()) continue;
        const std::string& arg = args[index - 1];
        // An argument beyond the end of asIs counts as not final, so an empty asIs has every %s
        // argument translated.
        const bool translate = kind == ArgKind::Text && !(index <= asIs.size() && asIs[index - 1]);
        // The argument goes through the global table, even when another table was passed in.
        // Inserted text is not scanned again, so a percent sign inside an argument stays literal.
        out += translate ? TranslateString(arg) : arg;
    }
    return out;
}

}  // namespace

std::string FormatTranslated(const std::string& text, ITranslationTable* table, const std::vector<std::string>& args) {
    return FormatTranslatedImpl(text, table, args, {});
}

// Stricter than the formatting itself: one placeholder with an unknown letter, no index, index 0
// or an index above kMaxArgIndex makes the whole format invalid. "50% off" is such a case, because
// a space follows the percent sign, and callers then take no arguments at all.
FormatArgKinds CollectFormatArgKinds(const char* format) {
    FormatArgKinds kinds;
    const std::string text = format ? format : "";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t letterAt = i + 1;
        if (letterAt < text.size() && text[letterAt] == kMarker) ++letterAt;
        if (letterAt >= text.size()) break;
        if (text[letterAt] == '%') {
            // Continues behind the second percent sign, which would otherwise be read as the start
            // of a placeholder.
            i = letterAt;
            continue;
        }
        const ArgKind kind = KindOf(text[letterAt]);
        uint32_t index = 0;
        const size_t end = kind == ArgKind::None ? std::string::npos : ParsePlaceholderIndex(text, letterAt + 1, index);
        if (end == std::string::npos || index == 0 || index > kMaxArgIndex) return FormatArgKinds();
        // Skipped indexes are filled in as text: "%d3" alone gives false, false, true. The limit
        // checked above also bounds this growth.
        if (kinds.isNumber.size() < index) kinds.isNumber.resize(index, false);
        // When an index occurs more than once, its last occurrence decides the kind.
        kinds.isNumber[index - 1] = kind == ArgKind::Number;
        // The loop's own increment then lands on the first character behind the digits.
        i = end - 1;
    }
    kinds.valid = true;
    return kinds;
}

std::string TranslateWithArgs(const std::string& text, const std::vector<std::string>& args) {
    return FormatTranslated(text, GetTranslationTable(), args);
}

std::string TranslateFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vector<std::string> list = ArgsFromList(format, args);
    va_end(args);
    return FormatTranslated(format ? format : "", GetTranslationTable(), list);
}

std::string TranslateTupleText(const std::string& tuple) {
    if (tuple.empty()) return std::string();
    std::vector<std::string> pieces;
    // The last piece is stored before the loop ends, so there is at least one piece, and "a@@@"
    // gives "a" and an empty argument.
    for (size_t pos = 0;;) {
        const size_t at = tuple.find("@@@", pos);
        pieces.push_back(tuple.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) break;
        pos = at + 3;
    }
    // Arguments arrive as texts: the format's number placeholders insert them raw.
    std::string& format = pieces[0];
    for (size_t p = format.find("%d"); p != std::string::npos; p = format.find("%d", p + 2)) format[p + 1] = 'r';
    // A tuple without arguments is translated as it stands, with no bracket check and no
    // placeholder handling.
    if (pieces.size() == 1) return TranslateCString(format.c_str());
    constexpr size_t kMaxTupleArgs = 10;
    std::vector<std::string> args(pieces.begin() + 1, pieces.begin() + 1 + std::min(pieces.size() - 1, kMaxTupleArgs));
    return FormatWithTexts(format, std::move(args));
}

// ---- date and time ---------------------------------------------------------------------------------

void DateTime::Now() {
    // Seconds and milliseconds both derive from this one reading; two readings could straddle a
    // second and disagree.
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; tm_wday is kept as it is,
    // with 0 for Sunday.
    year = static_cast<uint16_t>(tm.tm_year + 1900);
    month = static_cast<uint16_t>(tm.tm_mon + 1);
    dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    day = static_cast<uint16_t>(tm.tm_mday);
    hour = static_cast<uint16_t>(tm.tm_hour);
    minute = static_cast<uint16_t>(tm.tm_min);
    second = static_cast<uint16_t>(tm.tm_sec);
    // The remainder is negative for a clock set before 1970 and would wrap in the unsigned field.
    milliseconds = static_cast<uint16_t>(ms < 0 ? 0 : ms);
}

namespace {

// The localised names of the date-time parts, each a bracketed text with its translation id.
struct DateTimeNames {
    std::string am, pm;
    std::string days[32];     // index 0 empty
    std::string months[13];   // index 0 empty
    std::string years[41];    // 2000-2040
    std::string hours[24];

    // The ids run without a gap: 1537 and 1538 for am and pm, days to 1569, months to 1581, years
    // to 1622, hours to 1646. Day 1 becomes "[[QAR_1539][01][datetime_day]]". Changing the length
    // of one group would shift it into the ids of the next.
    DateTimeNames() {
        am = Entry(1537, "am", "datetime_am");
        pm = Entry(1538, "pm", "datetime_pm");
        for (int d = 1; d <= 31; ++d) days[d] = Entry(1538 + d, TwoDigits(d), "datetime_day");
        static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int m = 1; m <= 12; ++m) months[m] = Entry(1569 + m, kMonths[m - 1], "datetime_month");
        for (int y = 0; y <= 40; ++y) years[y] = Entry(1582 + y, std::to_string(2000 + y), "datetime_year");
        for (int h = 0; h < 24; ++h) hours[h] = Entry(1623 + h, TwoDigits(h), "datetime_hour");
    }

    static std::string TwoDigits(int n) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", n);
        return text;
    }
    static std::string Entry(int id, const std::string& text, const char* comment) {
        return "[[QAR_" + std::to_string(id) + "][" + text + "][" + comment + "]]";
    }
};

const DateTimeNames& Names() {
    // Built on the first call, which the language makes safe among threads, and kept until the
    // process ends.
    static const DateTimeNames names;
    return names;
}

}  // namespace

std::string FormatDateTime(const DateTime& dt) {
    const DateTimeNames& names = Names();
    // A value without a name (a year outside 2000-2040, a day, month or hour out of range) is
    // shown as its digits, inserted as they are instead of being sent for translation.
    std::vector<std::string> args;
    std::vector<bool> asIs;
    // Grows args and asIs together, since both are read by the same index. The size must be the
    // table's real length. The empty entry 0 of days and months sends a zero value to the digits
    // branch, giving "00".
    auto add = [&](const std::string* table, int size, int index, int value, const char* digitsFormat) {
        if (index >= 0 && index < size && !table[index].empty()) {
            args.push_back(table[index]);
            asIs.push_back(false);
            return;
        }
        char text[16];
        std::snprintf(text, sizeof text, digitsFormat, value);
        args.push_back(text);
        asIs.push_back(true);
    };
    add(names.days, 32, dt.day, dt.day, "%02d");
    add(names.months, 13, dt.month, dt.month, "%02d");
    // The subtraction is done in int: 2025 picks entry 25, while 1999 gives -1 and is shown as
    // plain digits.
    add(names.years, 41, dt.year - 2000, dt.year, "%d");
    add(names.hours, 24, dt.hour, dt.hour, "%02d");
    args.push_back(DateTimeNames::TwoDigits(dt.minute));
    args.push_back(DateTimeNames::TwoDigits(dt.second));
    // The hour name stays on the 24-hour scale, so hour 15 is shown as 15 together with pm.
    args.push_back(dt.hour < 12 ? names.am : names.pm);
    asIs.insert(asIs.end(), {false, false, false});
    // The indexes follow the order of the pushes above: day, month, year, hour, minute, second, am
    // or pm. Minute and second use %r, so their digits are not sent for translation although asIs
    // holds false for them.
    return FormatWithTexts("[[QAR_1647][%s1-%s2-%s3 %s4:%r5:%r6 %s7][datetime_format]]", std::move(args), asIs);
}

}  // namespace QAR

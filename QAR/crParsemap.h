// Symbols of a linker map file: the "Publics by Value" and "Static symbols" sections read into
// records sorted by address, the record that holds an address, and the address written as
// "function+offset" for crash reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QAR {

// One symbol of the map.
struct TAddress {
    int32_t section = 0;
    uint32_t offset = 0;    // in the section
    uint32_t address = 0;   // the map's address column (the image base included)
    char name[128] = {};    // decorated, as the map has it
    char library[64] = {};  // "library:object"
};

// A parsed map: the records in file order and, once parsed, pointers to them by ascending address.
struct MapSymbols {
    std::vector<TAddress> records;
    std::vector<const TAddress*> byAddress;
    bool parsed = false;
};

// Reads a map file. False (and an unparsed map) when the file is missing, a symbol line is
// malformed or the end of the file is not reached; a file that ends without a line end is fine.
bool ParseMap(const char* path, MapSymbols& map);
// The same on the map's text.
bool ParseMapText(const char* text, size_t size, MapSymbols& map);

// The record with the greatest address not above the given one; null below the first record or
// above the last one.
const TAddress* FindMapSymbol(const MapSymbols& map, uint32_t address);

// "<address as 8 hex digits> <function>+0x<offset as 4 hex digits> (<library and object>)", for
// records of section 1 whose address differs from the given one; false (and nothing written)
// for others.
bool FormatMapSymbol(const TAddress& record, uint32_t address, std::string& out);

// A decorated name as "Class::function": the leading "?" dropped, the name up to the first "@",
// prefixed by the next part and "::" when there is one. At most 127 characters.
std::string UndecorateMapName(const char* name);
// The plain name of a decorated one: without a leading "?", up to the first "@".
std::string PlainMapName(const char* name);

}  // namespace QAR

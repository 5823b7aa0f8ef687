// Fuzzes the string-index reader: attach an image, then look up names taken from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QAR/crBytes.h"
#include "QAR/fsBlockStream.h"

// Attaches the input as a string index and, if that succeeds, looks up the empty name, the input's
// second half and up to sixteen of the index's own names.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::StringIndex index;
    if (QAR::StringIndexAttach(index, data, uint32_t(size))) return 0;
    uint32_t value = 0;
    QAR::StringIndexFind(index, "", &value);
    // The copy adds the terminating zero the raw input may lack; a zero inside it ends the name
    // sooner. With size 5 it takes bytes 2 to 4.
    const std::string tail(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
    QAR::StringIndexFind(index, tail.c_str(), &value);
    for (uint32_t i = 0; i < index.count && i < 16; ++i) {
        const uint8_t* o = index.offsets + 4 * i;
        const uint32_t offset = QAR::LoadLE32(o);
        QAR::StringIndexFind(index, index.names + offset, &value);
    }
    return 0;
}

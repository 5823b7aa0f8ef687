// Reading run-time files: a whole file through a caller's reader record, or a record already in
// memory (a pack entry) decoded in place. Either answers a view of the file's records; the bytes
// are checked throughout, and anything out of bounds or inconsistent answers null.
#pragma once

#include <cstdint>

#include "Platform/Granny/grTypes.h"

namespace Granny {

// The caller's reader: read fills `count` bytes at `position` and answers how many it read; close
// ends the reading. `user` is the caller's own (the stream it reads from), so a read needs no
// state outside the record.
struct FileReader {
    void (*close)(FileReader* reader) = nullptr;
    int32_t (*read)(FileReader* reader, uint32_t position, uint32_t count, void* buffer) = nullptr;
    void* user = nullptr;
};

struct File;

// Reads and decodes a whole file; null when a read comes up short or the file is damaged. The
// reader is not closed.
File* GrannyReadEntireFileFromReader(FileReader* reader);
const FileInfo* GrannyGetFileInfo(const File* file);
void GrannyFreeFile(File* file);

// Decodes a file-info record of `length` bytes at `data` (offsets relative to `base`, which must
// be `data`; texts are always resolved). The view points into `data`, which must outlive it; free
// it with GrannyFreeFileInfo. Null for a damaged record or a type other than GrannyFileInfoType.
const FileInfo* GrannyRebasePointers(const DataTypeDefinition* type, const void* data, uint32_t length,
                                     const void* base, bool rebaseStrings);
void GrannyFreeFileInfo(const FileInfo* info);

}  // namespace Granny

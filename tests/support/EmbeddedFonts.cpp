/*
 * Places two font files in the program's read-only data through assembler labels, and hands them
 * out as byte vectors or writes them to a folder. Each accessor copies the bytes between a begin
 * and an end label, and the folder writer takes its data from those accessors.
 */
#include "support/EmbeddedFonts.h"

#include <filesystem>
#include <fstream>

// The files' bytes, included by the assembler at build time.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global engine_dejavu_sans_begin\n"
    "engine_dejavu_sans_begin:\n"
    ".incbin \"" ENGINE_DEJAVU_SANS "\"\n"
    ".global engine_dejavu_sans_end\n"
    "engine_dejavu_sans_end:\n"
    ".balign 16\n"
    ".global engine_dejavu_sans_mono_begin\n"
    "engine_dejavu_sans_mono_begin:\n"
    ".incbin \"" ENGINE_DEJAVU_SANS_MONO "\"\n"
    ".global engine_dejavu_sans_mono_end\n"
    "engine_dejavu_sans_mono_end:\n"
    ".previous\n");

// C linkage keeps the names equal to the assembler labels. Declared as arrays, the names are the
// labels' addresses, with end one past the last byte.
extern "C" const uint8_t engine_dejavu_sans_begin[], engine_dejavu_sans_end[];
extern "C" const uint8_t engine_dejavu_sans_mono_begin[], engine_dejavu_sans_mono_end[];

namespace TestSupport {

std::vector<uint8_t> DejaVuSansBytes() { return {engine_dejavu_sans_begin, engine_dejavu_sans_end}; }
std::vector<uint8_t> DejaVuSansMonoBytes() { return {engine_dejavu_sans_mono_begin, engine_dejavu_sans_mono_end}; }

void WriteDejaVuFonts(const std::string& folder) {
    std::filesystem::create_directories(folder);
    // The file names here are what callers find in the folder.
    for (const auto& [name, bytes] : {std::pair{"DejaVuSans.ttf", DejaVuSansBytes()},
                                      std::pair{"DejaVuSansMono.ttf", DejaVuSansMonoBytes()}}) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace TestSupport

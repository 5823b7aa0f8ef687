// artgen OUTPUT: makes the demo's art under OUTPUT by running every recipe (sorted by kind).
// Exit code 0 when every recipe wrote all its files, 1 otherwise.
#include "artgen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "QAR/crTGA.h"
#include "QAR/memBlock.h"

namespace Artgen {

// The list is a function-local static, built on the first call, because the Registrar objects in
// other source files call this during static initialisation, whose order across files is not
// fixed.
std::vector<Recipe>& Recipes() {
    static std::vector<Recipe> recipes;
    return recipes;
}

bool ArtOutput::Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    namespace fs = std::filesystem;
    // The path must be relative, since joining an absolute one would replace the root.
    const fs::path file = fs::path(m_root) / path;
    std::error_code ec;
    // The error code overload keeps this from throwing; its result is not checked, as a missing
    // folder makes the open below fail.
    fs::create_directories(file.parent_path(), ec);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream || !stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) {
        fprintf(stderr, "artgen: cannot write %s\n", file.c_str());
        return false;
    }
    m_written.push_back(path);
    return true;
}

bool ArtOutput::WriteImage(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    // The size is checked first, so the encoder never reads past a short buffer: 32 x 32 pixels
    // need 4096 bytes. A non-zero result from WriteTGA counts as failure.
    if (bgra.size() != size_t(width) * height * 4 || QAR::WriteTGA(bgra.data(), block.Get(), width, height, 32)) {
        fprintf(stderr, "artgen: cannot encode %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes(block->GetSize());
    if (!bytes.empty() && block->Read(0, bytes.data(), uint32_t(bytes.size()))) {
        fprintf(stderr, "artgen: cannot encode %s\n", path.c_str());
        return false;
    }
    return Write(path, bytes);
}

bool ArtOutput::WriteDDS(const std::string& path, uint32_t width, uint32_t height, const LevelMaker& level) {
    D3D9::ImageData image;
    // A8R8G8B8 lies in memory as blue, green, red, alpha on a little-endian machine, the order
    // LevelMaker promises.
    image.format = D3D9::Format::A8R8G8B8;
    image.width = width;
    image.height = height;
    image.levels = D3D9::FullChainLength(width, height);
    for (uint32_t l = 0; l < image.levels; ++l)
        image.surfaces.push_back(level(D3D9::LevelEdge(width, l), D3D9::LevelEdge(height, l)));
    std::vector<uint8_t> bytes;
    D3D9::WriteDDS(image, bytes);
    return Write(path, bytes);
}

}  // namespace Artgen

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: artgen OUTPUT\n");
        return 1;
    }
    // Sorting a copy leaves the registered order as it was.
    std::vector<Artgen::Recipe> recipes = Artgen::Recipes();
    std::sort(recipes.begin(), recipes.end(),
              [](const Artgen::Recipe& a, const Artgen::Recipe& b) { return strcmp(a.kind, b.kind) < 0; });
    Artgen::ArtOutput out(argv[1]);
    bool ok = true;
    for (const Artgen::Recipe& r : recipes) {
        // A failed recipe does not stop the later ones; it only turns the exit code to 1.
        if (!r.make(out)) {
            fprintf(stderr, "artgen: the %s failed\n", r.kind);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

// The demo's art, made by the build: each kind of art (meshes, textures, materials, and whatever
// later issues add) is one recipe file that registers itself with ARTGEN_RECIPE and writes its
// files through an ArtOutput. The files go under the output folder at their virtual paths, so the
// demo mounts them as they are; nothing made here is committed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Artgen {

// Where the recipes write: paths are '/'-separated below the output folder; folders are made.
class ArtOutput {
public:
    explicit ArtOutput(std::string root) : m_root(std::move(root)) {}
    // False (and a line on standard error) when the file cannot be written.
    bool Write(const std::string& path, const std::vector<uint8_t>& bytes);
    // An uncompressed 32-bit TGA of width x height pixels, four bytes each: blue, green, red, alpha.
    bool WriteImage(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height);
    // An uncompressed 32-bit DDS of width x height pixels with its whole chain of levels; `level`
    // makes each level of the size it is given, four bytes a pixel: blue, green, red, alpha.
    using LevelMaker = std::function<std::vector<uint8_t>(uint32_t width, uint32_t height)>;
    bool WriteDDS(const std::string& path, uint32_t width, uint32_t height, const LevelMaker& level);
    const std::vector<std::string>& Written() const { return m_written; }

private:
    std::string m_root;
    std::vector<std::string> m_written;
};

struct Recipe {
    const char* kind;
    bool (*make)(ArtOutput& out);
};

// Recipes in the order they registered; main runs them sorted by kind.
std::vector<Recipe>& Recipes();

struct Registrar {
    Registrar(const char* kind, bool (*make)(ArtOutput&)) { Recipes().push_back({kind, make}); }
};

#define ARTGEN_RECIPE(kind, fn) static const ::Artgen::Registrar artgenRecipe_##fn(kind, fn)

}  // namespace Artgen

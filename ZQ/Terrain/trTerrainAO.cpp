/*
 * Computes the darkening of the ground from terrain heights and objects, stores it as a DDS file,
 * and keeps one shared texture filled from such a file. The computation is a chain: heights are
 * halved into a grid, scanned for horizon angles, blurred, resampled to the texture's side, merged
 * with the object darkness, then encoded with its smaller levels. The texture side rests on four
 * globals holding the texture, the folder it came from, whether its contents are unusable, and
 * whether the device callbacks are registered. ComputeAndSave joins the two sides by writing the
 * file and then loading it like any other.
 */
#include "ZQ/Terrain/trTerrainAO.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "QAR/crDebug.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// Turns an angle into darkness steps: a right angle, about 1.5708 radians, comes out as about 255,
// so one scan direction adds at most 255 to a sample.
constexpr double kAngleScale = 162.34283005547945;
// The distance between diagonal neighbours in grid steps, the square root of 2.
constexpr float kAODiagonal = 1.4142135f;
constexpr char kAOFileName[] = "ao.dds";

D3D9::ITexture* g_aoTexture = nullptr;
// The folder outlives the texture: a device loss releases the texture but leaves this, so that the
// reset can load the same file again.
std::string g_aoFolder;
// True while the texture's contents must not be shown: after creation, and from the start of a
// load until every level has been copied.
bool g_aoMissing = true;
bool g_aoRegistered = false;

bool AOForcedOff() { return Vars::zq_ForceTerrainAmbientOcclusionOff.Get() != 0; }

D3D9::IDevice* AODevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// Also the lost callback. It leaves g_aoMissing and the folder alone, so code that reads the flag
// must test the pointer as well.
void ReleaseAOTexture() {
    if (g_aoTexture) (void)g_aoTexture->Release();  // the last reference
    g_aoTexture = nullptr;
}

// The reset callback: the contents went with the old texture, so creation also loads the
// remembered folder again.
bool RecreateAOTexture() { return CreateTerrainAOTexture(); }

// The steady clock keeps measured durations right when the system time is changed meanwhile.
int64_t AONowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies every level of the system-memory image into the AO texture.
bool UpdateAOTexture(D3D9::IDevice* device, D3D9::ITexture* source) {
    // The loop runs over the destination's levels, so the source needs at least as many, in the
    // same sizes and format; LoadTexture stages its image that way. A failure part way leaves some
    // levels already overwritten, which is why the caller then keeps the texture marked as
    // missing.
    for (uint32_t level = 0; level < g_aoTexture->GetLevelCount(); ++level) {
        D3D9::ISurface* from = nullptr;
        D3D9::ISurface* to = nullptr;
        // The second surface is not asked for when the first fails; both pointers start as null so
        // that the releases below fit either outcome.
        const bool got = !D3D9::Failed(ZQ_CHECK(source->GetSurfaceLevel(level, from))) &&
                         !D3D9::Failed(ZQ_CHECK(g_aoTexture->GetSurfaceLevel(level, to)));
        const bool copied = got && !D3D9::Failed(ZQ_CHECK(device->UpdateSurface(from, nullptr, to, 0, 0)));
        if (from) (void)from->Release();  // the level's reference
        if (to) (void)to->Release();      // likewise
        if (!copied) return false;
    }
    return true;
}

}  // namespace

// ---- The computation ----

void HalveHeights(const uint16_t* samples, int32_t sampleW, int32_t sampleH, AOGrid& grid) {
    // The division drops an odd last column or row. With sampleW 5 the grid is 2 wide, and cell
    // (1, 1) reads samples 12, 13, 17 and 18, never column 4.
    grid.width = std::max(0, sampleW / 2);
    grid.height = std::max(0, sampleH / 2);
    grid.heights.assign(size_t(grid.width) * size_t(grid.height), 0);
    // The scans add to the result instead of setting it, so it has to start at zero; a second
    // ComputeHorizonAO on the same grid would count every angle twice.
    grid.result.assign(grid.heights.size(), 0);
    if (!samples) return;
    for (int32_t y = 0; y < grid.height; ++y)
        for (int32_t x = 0; x < grid.width; ++x) {
            const size_t s = size_t(2 * y) * size_t(sampleW) + size_t(2 * x);
            const uint32_t sum = uint32_t(samples[s]) + samples[s + 1] + samples[s + size_t(sampleW)] +
                                 samples[s + size_t(sampleW) + 1];
            grid.heights[size_t(y) * size_t(grid.width) + size_t(x)] = uint16_t(sum >> 2);
        }
}

// A line is the cells start, start + stride, and so on, length of them, so one routine serves
// rows, columns and both diagonals. The step is the distance between two neighbours on that line.
// Only heights are read and only out is written, which lets the caller pass the grid's own result
// as out.
void ScanAOLine(const AOGrid& grid, int32_t start, int32_t length, int32_t stride, float step, std::vector<uint16_t>& out) {
    if (length <= 1) return;
    for (int direction = 0; direction < 2; ++direction) {
        // The second direction walks the same cells from the far end, so the loop below always
        // looks back towards lower k and still covers both sides.
        const auto at = [&](int32_t k) {
            const int64_t i = direction == 0 ? k : length - 1 - k;
            return size_t(int64_t(start) + i * int64_t(stride));
        };
        for (int32_t k = 1; k < length; ++k) {
            const int32_t g = grid.heights[at(k)];
            // The nearest neighbour is the first candidate even when it is lower. Its rise is then
            // negative, so any higher sample replaces it, and if none does nothing is added.
            float best = float(int32_t(grid.heights[at(k - 1)]) - g) * grid.scale, bestDist = step;
            for (int32_t i = k - 2; i >= std::max(0, k - grid.window); --i) {
                const int32_t u = grid.heights[at(i)];
                if (u <= g) continue;
                const float v = float(u - g) * grid.scale, distance = float(k - i) * step;
                // Compares the slopes v / distance and best / bestDist by cross-multiplying, which
                // saves a division per sample. With step 2 and scale 0.001, a neighbour 1000
                // higher gives 1 over 2; a sample three back and 4000 higher gives 4 over 6, and
                // as 1 * 6 < 4 * 2 it wins. Its slope of 0.667 is an angle of 0.588, which adds
                // 95. Equal slopes keep the nearer sample.
                if (best * distance < v * bestDist) best = v, bestDist = distance;
            }
            if (best > 0) out[at(k)] = uint16_t(out[at(k)] + int32_t(QAR::Atan(double(best / bestDist)) * kAngleScale));
        }
    }
}

// Each line is scanned both ways, so columns, rows and two diagonals make eight directions. Their
// sum is at most 8 * 255 = 2040, well within 16 bits.
void ComputeHorizonAO(AOGrid& grid) {
    const int32_t w = grid.width, h = grid.height;
    const float s = grid.step, d = grid.step * kAODiagonal;
    for (int32_t j = 0; j < w; ++j) {
        ScanAOLine(grid, j, h, w, s, grid.result);
        // Diagonals starting in the top row, cut where they meet a side or the bottom. In a grid 4
        // wide and 3 high, j = 2 gives cells 2 and 7 going right, and 2, 5 and 8 going left.
        ScanAOLine(grid, j, std::min(w - j, h), w + 1, d, grid.result);
        ScanAOLine(grid, j, std::min(j + 1, h), w - 1, d, grid.result);
    }
    for (int32_t k = 0; k < h; ++k) {
        ScanAOLine(grid, k * w, w, 1, s, grid.result);
        // The diagonals from both top corners were already scanned in the first loop; repeating
        // them here would count them twice.
        if (k == 0) continue;
        ScanAOLine(grid, k * w, std::min(w, h - k), w + 1, d, grid.result);
        ScanAOLine(grid, k * w + w - 1, std::min(w, h - k), w - 1, d, grid.result);
    }
}

void FilterAOTexture(std::vector<uint16_t>& values, int32_t width, int32_t height) {
    std::vector<uint16_t> line;
    const auto pass = [&](int32_t lines, int32_t length, size_t lineStride, size_t step) {
        // The line is copied out first so that each average reads unblurred neighbours, not values
        // this pass has just written.
        line.resize(size_t(length));
        for (int32_t l = 0; l < lines; ++l) {
            uint16_t* v = &values[size_t(l) * lineStride];
            for (int32_t i = 0; i < length; ++i) line[size_t(i)] = v[size_t(i) * step];
            for (int32_t i = 0; i < length; ++i) {
                // Near an edge fewer values are averaged and the divisor follows: the first value
                // is the mean of three, so borders do not darken.
                const int32_t lo = std::max(0, i - 2), hi = std::min(length - 1, i + 2);
                uint32_t sum = 0;
                for (int32_t k = lo; k <= hi; ++k) sum += line[size_t(k)];
                v[size_t(i) * step] = uint16_t(sum / uint32_t(hi - lo + 1));
            }
        }
    };
    // The passes take the address of an element of values, so an empty image has to leave before
    // them.
    if (width <= 0 || height <= 0) return;
    pass(height, width, size_t(width), 1);
    pass(width, height, 1, size_t(width));
}

void ResampleAO(const std::vector<uint16_t>& values, int32_t width, int32_t height, int32_t side,
                std::vector<uint16_t>& out) {
    out.assign(size_t(side) * size_t(side), 0);
    if (width <= 0 || height <= 0 || side <= 0) return;
    // Rows first (side x height), then columns; each output is the mean of the inputs its span touches.
    const auto mean = [side](const uint16_t* v, size_t stride, int32_t n, int32_t x) {
        // The source span per output in 16.16 fixed point. The upper end is inclusive: going from
        // 1024 to 2048 the step is 32768, so output 0 reads input 0 alone while output 1 averages
        // inputs 0 and 1, which smooths the enlargement. The clamp to n - 1 matters for the last
        // output, whose span ends at n.
        const int64_t step = int64_t(n) * 65536 / side;
        const int32_t lo = int32_t((int64_t(x) * step) >> 16);
        const int32_t hi = std::min(n - 1, int32_t((int64_t(x + 1) * step) >> 16));
        uint32_t sum = 0;
        for (int32_t k = lo; k <= hi; ++k) sum += v[size_t(k) * stride];
        return uint16_t(sum / uint32_t(std::max(1, hi - lo + 1)));
    };
    std::vector<uint16_t> rows(size_t(side) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < side; ++x)
            rows[size_t(y) * size_t(side) + size_t(x)] = mean(&values[size_t(y) * size_t(width)], 1, width, x);
    for (int32_t x = 0; x < side; ++x)
        for (int32_t y = 0; y < side; ++y)
            out[size_t(y) * size_t(side) + size_t(x)] = mean(&rows[size_t(x)], size_t(side), height, y);
}

void ComputeObjectAO(std::vector<uint8_t>& out, int32_t side, const QAR::Box& box,
                     const std::vector<TerrainAOObject>& objects, const ITerrainSource& model) {
    out.assign(size_t(side) * size_t(side), 0);
    const int64_t W = int64_t(box.max.x) - box.min.x, H = int64_t(box.max.y) - box.min.y;
    const uint16_t* heights = model.GetVisibleHeights();
    const int32_t sw = model.GetWidthSamples(), sh = model.GetHeightSamples();
    if (W <= 0 || H <= 0 || side <= 0 || !heights || sw <= 0 || sh <= 0) return;
    const int64_t minAO = std::clamp<int64_t>(Vars::zq_ObjMinAO.Get(), 0, 255);
    for (const TerrainAOObject& o : objects) {
        if (o.modifier == 0) continue;
        // The modifier is a percentage of the radius: a radius of 400 with 150 reaches 600 units.
        const int64_t A = int64_t(std::max(0, o.radius)) * o.modifier / 100;
        const int64_t ox = int64_t(o.centre.x) - box.min.x, oy = int64_t(o.centre.y) - box.min.y;
        // The square around the object is clipped to the box, so an object outside it still
        // darkens the part it reaches.
        const int64_t x0 = std::max<int64_t>(0, ox - A), y0 = std::max<int64_t>(0, oy - A);
        const int64_t x1 = std::min<int64_t>(W, ox + 1 + A), y1 = std::min<int64_t>(H, oy + 1 + A);
        if (x0 >= x1 || y0 >= y1) continue;
        const int64_t tx0 = x0 * side / W, ty0 = y0 * side / H;
        const int64_t tx1 = std::min<int64_t>(side - 1, x1 * side / W), ty1 = std::min<int64_t>(side - 1, y1 * side / H);
        const int64_t cx = ox * side / W, cy = oy * side / H;
        // At least one texel, as the falloff below divides by it.
        const int64_t r = std::max<int64_t>(1, A * side / W);
        for (int64_t y = ty0; y <= ty1; ++y) {
            // Texel to units to the nearest height sample, samples lying 200 units apart; the
            // added 100 rounds. The clamp keeps the last texels and boxes beyond the terrain
            // inside the height array.
            const int64_t py = std::clamp<int64_t>((y * H / side + box.min.y + 100) / 200, 0, sh - 1);
            for (int64_t x = tx0; x <= tx1; ++x) {
                const int64_t px = std::clamp<int64_t>((x * W / side + box.min.x + 100) / 200, 0, sw - 1);
                const int64_t ground = heights[size_t(py) * size_t(sw) + size_t(px)];
                // The height difference is brought to texels like the horizontal offsets, so an
                // object well above or below the ground darkens it less.
                const int64_t dz = (int64_t(o.z) - ground) * side / W;
                const double dist = std::sqrt(double((y - cy) * (y - cy) + dz * dz + (x - cx) * (x - cx)));
                // A linear falloff from 255 - minAO at the centre to 0 at r. With minAO 55, r 10
                // and a distance of 5, t is 100 and the darkness 100. The square's corners lie
                // beyond r and are clamped to 0.
                const int64_t t = int64_t(dist) * (255 - minAO) / r;
                const int64_t darkness = 255 - std::min<int64_t>(255, t + minAO);
                uint8_t& texel = out[size_t(y) * size_t(side) + size_t(x)];
                // Overlapping objects keep the darkest value instead of adding up, so their order
                // does not matter.
                texel = uint8_t(std::max<int64_t>(texel, darkness));
            }
        }
    }
}

void BuildTerrainAOImage(const AOGrid& grid, const std::vector<uint8_t>& objects, int32_t side, std::vector<uint32_t>& out) {
    std::vector<uint16_t> filtered = grid.result, scaled;
    FilterAOTexture(filtered, grid.width, grid.height);
    ResampleAO(filtered, grid.width, grid.height, side, scaled);
    // A contrast of 0 or below would divide by nothing: it counts as 1.
    const int64_t contrast = std::max(1, Vars::zq_MapAOContrast.Get());
    // The darkest the terrain term can get; it does not limit the object darkness, which is merged
    // in afterwards.
    const int64_t depth = std::max(0, 255 - Vars::zq_MapMinAO.Get());
    out.assign(scaled.size(), 0);
    for (size_t i = 0; i < scaled.size(); ++i) {
        // An angle sum at or above the contrast counts as full darkness. With contrast 1020 and a
        // minimum of 55, a sum of 255 gives t 63, d 49 and a brightness of 206 * 206 / 255 = 166.
        const int64_t t = std::min<int64_t>(255, int64_t(scaled[i]) * 255 / contrast);
        int64_t d = depth * t / 255;
        // The darker of the two terms wins. An object image shorter than the terrain's counts as
        // no darkness for the rest.
        d = std::min<int64_t>(255, std::max<int64_t>(d, i < objects.size() ? objects[i] : 0));
        // Squaring the brightness deepens the middle tones while 0 and 255 stay where they are.
        const uint32_t b = uint32_t((255 - d) * (255 - d) / 255);
        out[i] = b | (b << 8) | (b << 16);
    }
}

void EncodeAOImage(const std::vector<uint32_t>& image, int32_t side, std::vector<uint8_t>& dds) {
    D3D9::ImageData data;
    data.format = D3D9::Format::DXT1;
    data.width = data.height = uint32_t(side);
    data.levels = D3D9::FullChainLength(uint32_t(side), uint32_t(side));
    data.surfaces.resize(data.levels);
    // Each smaller level is averaged from the unpacked level above it, not from its DXT1 form, so
    // compression losses do not build up down the chain. The image must hold side * side texels.
    std::vector<uint32_t> level = image, next;
    std::vector<uint8_t> bgra;
    for (uint32_t i = 0; i < data.levels; ++i) {
        const uint32_t w = D3D9::LevelEdge(uint32_t(side), i);
        bgra.resize(size_t(w) * w * 4);
        // Opaque: DXT1 would take an alpha of 0 for a transparent (black) texel.
        for (size_t k = 0; k < size_t(w) * w; ++k) {
            // Takes the three low bytes, blue, green and red on a little-endian machine; the
            // image's own top byte is 0 and is replaced below.
            std::memcpy(&bgra[k * 4], &level[k], 3);
            bgra[k * 4 + 3] = 255;
        }
        std::vector<uint8_t>& surface = data.surfaces[i];
        surface.resize(size_t(D3D9::ImageBytes(D3D9::Format::DXT1, w, w)));
        (void)D3D9::EncodePixels(D3D9::Format::DXT1, w, w, bgra.data(), surface.data(),
                                 size_t(D3D9::RowPitch(D3D9::Format::DXT1, w)));  // DXT1 is always written
        if (w == 1) break;
        const uint32_t half = w / 2;
        next.assign(size_t(half) * half, 0);
        for (uint32_t y = 0; y < half; ++y)
            for (uint32_t x = 0; x < half; ++x) {
                const size_t s = size_t(2 * y) * w + 2 * x;
                // One channel is enough, since all three hold the same grey value.
                const uint32_t v = ((level[s] & 0xFF) + (level[s + 1] & 0xFF) + (level[s + w] & 0xFF) +
                                    (level[s + w + 1] & 0xFF)) / 4;
                next[size_t(y) * half + x] = v | (v << 8) | (v << 16);
            }
        level.swap(next);
    }
    D3D9::WriteDDS(data, dds);
}

// ---- The shared texture ----

void InitTerrainAO() {
    // Without this, the creation below would load the folder of an earlier terrain again.
    g_aoFolder.clear();
    (void)CreateTerrainAOTexture();  // a failure is logged; the passes bind the neutral texture
    // The callbacks are registered even when creation failed, so a later device reset tries again;
    // the flag keeps a repeated call from registering them twice.
    if (!g_aoRegistered) {
        RegisterLostCallback(&ReleaseAOTexture);
        RegisterResetCallback(&RecreateAOTexture);
        g_aoRegistered = true;
    }
}

void ReleaseTerrainAO() {
    ReleaseAOTexture();
    if (g_aoRegistered) {
        UnregisterLostCallback(&ReleaseAOTexture);
        UnregisterResetCallback(&RecreateAOTexture);
        g_aoRegistered = false;
    }
    g_aoFolder.clear();
    g_aoMissing = true;
}

bool CreateTerrainAOTexture() {
    // Forced off counts as success: there is nothing to create, and a device reset must not fail
    // over it.
    if (AOForcedOff()) return true;
    D3D9::IDevice* device = AODevice();
    // The old reference goes first, as the pointer is about to be overwritten. The texture is in
    // the default pool, which Direct3D 9 requires to be released before a device reset.
    ReleaseAOTexture();
    if (!device || D3D9::Failed(device->CreateTexture(kAOTextureSide, kAOTextureSide, 0, 0, D3D9::Format::DXT1,
                                                      D3D9::Pool::Default, g_aoTexture))) {
        g_aoTexture = nullptr;
        QAR_LOG(QAR::Cat::ZQ, "Terrain: creation of Ambient Occlusion DEFAULT texture FAILED!");
        return false;
    }
    // A new texture has no defined contents, so it stays hidden until a load fills it.
    g_aoMissing = true;
    if (!g_aoFolder.empty()) (void)TerrainAO::LoadTexture(g_aoFolder);  // a failed reload leaves the neutral texture
    return true;
}

D3D9::IBaseTexture* GetTerrainAOTexture() {
    if (AOForcedOff()) return nullptr;
    if (D3D9::IBaseTexture* debug = GetDebugTextureOverride()) return debug;
    // Both tests are needed: after a device loss the pointer is null while the flag may still say
    // that the contents are good.
    if (g_aoTexture && !g_aoMissing) return g_aoTexture;
    TextureManager* textures = TextureManager::Get();
    return textures ? textures->GetTexture(GetDisabledDiffuseTexture()) : nullptr;
}

bool IsTerrainAOMissing() { return g_aoMissing; }

const std::string& GetTerrainAOFolder() { return g_aoFolder; }

std::string TerrainAO::UserFolder(const std::string& realmFolder) {
    // The write stays inside the user's folder, whatever folder the realm was given.
    if (!QAR::StaysBelowRoot(realmFolder)) return {};
    // The prefix is never empty, so back() below has a character to read.
    std::string folder = "AppData/" + realmFolder;
    if (folder.back() != '/') folder += '/';
    return folder;
}

QAR::ErrorCat TerrainAO::LoadRealmTexture(const ITerrainSource& model) {
    const std::string realm = model.GetRealmFolder(), user = UserFolder(realm);
    if (!user.empty() && QAR::FSExists((user + kAOFileName).c_str())) {
        (void)LoadTexture(user);  // a file that does not load leaves the shipped one to try
        // The flag decides, not the returned category, because LoadTexture also returns null when
        // the file was read but could not be decoded or copied.
        if (!g_aoMissing) return nullptr;
    }
    return LoadTexture(realm);
}

// The file name is appended directly, so the folder must end in a slash. A null result only means
// that the file was read, or that the feature is forced off; whether the texture was filled shows
// in g_aoMissing.
QAR::ErrorCat TerrainAO::LoadTexture(const std::string& folder) {
    if (AOForcedOff()) return nullptr;
    g_aoMissing = true;
    const std::string name = folder + kAOFileName;
    std::vector<uint8_t> bytes;
    if (QAR::ErrorCat err = QAR::FSReadWholeFile(name.c_str(), bytes)) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: %s not loaded (%s)", name.c_str(), err.Text());
        return err;
    }
    D3D9::IDevice* device = AODevice();
    if (!device || !g_aoTexture) return nullptr;
    // The file is taken in the texture's own shape, so that every level copies across.
    D3D9::ITexture* staged = nullptr;
    if (D3D9::Failed(D3D9::CreateTextureFromFileInMemory(device, bytes.data(), uint32_t(bytes.size()), kAOTextureSide,
                                                         kAOTextureSide, g_aoTexture->GetLevelCount(), 0,
                                                         D3D9::Format::DXT1, D3D9::Pool::SystemMem, staged))) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: %s is no image the texture takes", name.c_str());
        return nullptr;
    }
    if (UpdateAOTexture(device, staged)) {
        g_aoMissing = false;
        // Only a complete copy changes the remembered folder, so a failed load keeps the last good
        // one for the next reset. After a reset, folder refers to this same string, and assigning
        // a string to itself is harmless.
        g_aoFolder = folder;
    }
    (void)staged->Release();  // the last reference
    return nullptr;
}

bool TerrainAO::ComputeAndSave(const ITerrainSource& model) {
    if (AOForcedOff()) {
        QAR_LOG(QAR::Cat::ZQ, "You should not save terrain data with forced terrain AO off!");
        return false;
    }
    // The image goes where the terrain's load looks for it first; with no such place nothing is
    // computed.
    const std::string folder = UserFolder(model.GetRealmFolder()), file = folder + kAOFileName;
    if (folder.empty()) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: failed to save DDS file!");
        return false;
    }
    const int64_t started = AONowMs();
    AOGrid grid;
    // Must come before the scan: it sizes the grid and clears the sums.
    HalveHeights(model.GetVisibleHeights(), model.GetWidthSamples(), model.GetHeightSamples(), grid);
    ComputeHorizonAO(grid);
    QAR::Box box;
    box.min = QAR::Point{0, 0, QAR::NoZ};
    box.max = QAR::Point{model.GetWidthUnits(), model.GetHeightUnits(), QAR::NoZ};
    std::vector<TerrainAOObject> objects;
    const int64_t objectsStarted = AONowMs();
    const int32_t enumerated = model.CollectAOObjects(box, objects);
    std::vector<uint8_t> darkness;
    ComputeObjectAO(darkness, kAOTextureSide, box, objects, model);
    QAR_LOG(QAR::Cat::ZQ, "Billboard AO took %d ms for %d objects.\n", int(AONowMs() - objectsStarted), int(enumerated));
    std::vector<uint32_t> image;
    BuildTerrainAOImage(grid, darkness, kAOTextureSide, image);
    QAR_LOG(QAR::Cat::ZQ, "AO computed in %d ms!\n", int(AONowMs() - started));
    std::vector<uint8_t> dds;
    EncodeAOImage(image, kAOTextureSide, dds);
    // The live texture follows the file.
    (void)QAR::FSCreateDirectory(folder.substr(0, folder.size() - 1).c_str());  // an existing folder answers an error
    QAR::RCPtr<QAR::IBlock> block;
    QAR::ErrorCat err = QAR::FSOpen(block, file.c_str(), QAR::OpenNewFile);
    if (!err) err = block->SetSize(uint32_t(dds.size()));
    if (!err) err = block->Write(0, dds.data(), uint32_t(dds.size()));
    // Drops the file before LoadTexture below opens the same path for reading.
    block = nullptr;
    if (err) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: failed to save DDS file!");
        return false;
    }
    // A failed reload is only logged: the file is written, which is what the result reports.
    if (QAR::ErrorCat load = TerrainAO::LoadTexture(folder))
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: %s written but not reloaded (%s)", file.c_str(), load.Text());
    return true;
}

}  // namespace ZQ

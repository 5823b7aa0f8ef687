// The atlas rectangle packer of the interface layer: a guillotine tree over the atlas in which
// every placement splits a free rectangle into the placed part and at most two free leftovers.
// It places images, text pieces and the white texels, tells whether a set of sizes would fit and
// reports how much of the atlas is used. Used only under the interface layer's lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QAR/crPoint.h"

namespace ZQ {

// Owner tags: the reserved white node and trial placements; images are kImageOwnerBase + index
// (unsigned wrap-around); text pieces carry their text index.
constexpr uint32_t kAtlasReservedOwner = 0x12345678u;
constexpr uint32_t kAtlasImageOwnerBase = 0x7FFFFFFFu;
constexpr uint32_t kAtlasFreeOwner = 0xFFFFFFFFu;

struct AtlasNode {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t state = 0;  // 0 leaf, 1 placed part and one leftover, 2 placed part and two leftovers
    uint32_t owner = kAtlasFreeOwner;
    int32_t first = -1, second = -1;
};

class AtlasPacker {
public:
    // Creates the packer over the box and resets it.
    void Init(const QAR::Box& box);
    // The root becomes one free leaf of (width - 1) x (height - 1) at the box's corner.
    void Reset();
    // A free leaf at or below the node that holds width x height; -1 when none.
    int32_t FindFree(int32_t node, int32_t width, int32_t height) const;
    // Shrinks the node to width x height; its leftovers become its children.
    void Split(int32_t node, int32_t width, int32_t height);
    // The placed node, or -1 when nothing fits.
    int32_t Insert(int32_t width, int32_t height, uint32_t owner);
    // Whether all sizes fit one after another; the tree is left as it was.
    bool CanPlaceAll(const std::vector<std::pair<int32_t, int32_t>>& sizes);

    QAR::Box NodeRect(int32_t node) const;
    QAR::Point NodePosition(int32_t node) const;
    const AtlasNode& Node(int32_t node) const { return m_nodes[size_t(node)]; }
    bool IsNode(int32_t node) const { return node >= 0 && size_t(node) < m_nodes.size(); }
    size_t NodeCount() const { return m_nodes.size(); }
    // Areas in pixels; unsigned so that a large atlas cannot overflow them.
    uint64_t UsedArea() const { return m_used; }
    uint64_t CapacityArea() const { return m_capacity; }
    // Used x 100 / capacity, 0 for an empty atlas.
    uint32_t UsagePercent() const { return m_capacity ? uint32_t(m_used * 100 / m_capacity) : 0; }

private:
    QAR::Box m_box;
    std::vector<AtlasNode> m_nodes;
    uint64_t m_capacity = 0;
    uint64_t m_used = 0;
};

}  // namespace ZQ

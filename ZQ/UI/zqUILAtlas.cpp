// The guillotine packer: first fit, the smaller leftover tried before the larger one.
#include "ZQ/UI/zqUILAtlas.h"

#include <algorithm>

namespace ZQ {

// Packs rectangles into a box by cutting free space in two around each one placed. The nodes form
// a binary tree kept in one vector: Insert finds a free leaf, Split shrinks it to the requested
// size and appends the leftovers as children, and the node's index becomes the caller's handle.
// Nodes are only appended, so handles hold until Init or Reset starts the tree afresh.
void AtlasPacker::Init(const QAR::Box& box) {
    m_box = box;
    Reset();
}

void AtlasPacker::Reset() {
    const int32_t width = std::max(m_box.max.x - m_box.min.x, 0);
    const int32_t height = std::max(m_box.max.y - m_box.min.y, 0);
    AtlasNode root;
    root.x = m_box.min.x;
    root.y = m_box.min.y;
    // One column and one row of the box stay unused: a 256 by 256 box gives a 255 by 255 root and
    // a capacity of 65025.
    root.width = std::max(width - 1, 0);
    root.height = std::max(height - 1, 0);
    m_nodes.clear();
    m_nodes.push_back(root);
    m_capacity = uint64_t(uint32_t(root.width)) * uint32_t(root.height);
    m_used = 0;
}

// A node with children is itself taken, so only leaves can match; the second child is searched by
// recursion, the first by the loop.
int32_t AtlasPacker::FindFree(int32_t node, int32_t width, int32_t height) const {
    if (!IsNode(node)) return -1;
    for (;;) {
        const AtlasNode& n = m_nodes[size_t(node)];
        if (n.state == 0) return n.owner == kAtlasFreeOwner && n.width >= width && n.height >= height ? node : -1;
        if (n.state == 2) {
            const int32_t found = FindFree(n.second, width, height);
            if (found >= 0) return found;
        }
        node = n.first;
    }
}

void AtlasPacker::Split(int32_t node, int32_t width, int32_t height) {
    // Copied, since push_back may move the nodes; for the same reason the last write through
    // placed precedes the second push_back.
    const AtlasNode n = m_nodes[size_t(node)];
    const int32_t dw = n.width - width, dh = n.height - height;
    if (dw == 0 && dh == 0) return;
    AtlasNode first, second;
    // Placing 30 by 20 in 100 by 50 leaves 70 by 50 on the right as first and 30 by 30 below as
    // second.
    if (dw > dh) {
        first.x = n.x + width, first.y = n.y, first.width = dw, first.height = n.height;
        second.x = n.x, second.y = n.y + height, second.width = width, second.height = dh;
    } else {
        first.x = n.x, first.y = n.y + height, first.width = n.width, first.height = dh;
        second.x = n.x + width, second.y = n.y, second.width = dw, second.height = height;
    }
    const int32_t firstIndex = int32_t(m_nodes.size());
    m_nodes.push_back(first);
    AtlasNode& placed = m_nodes[size_t(node)];
    placed.first = firstIndex;
    placed.width = width;
    placed.height = height;
    if (dw == 0 || dh == 0) {
        placed.state = 1;
        return;
    }
    placed.second = firstIndex + 1;
    placed.state = 2;
    m_nodes.push_back(second);
}

int32_t AtlasPacker::Insert(int32_t width, int32_t height, uint32_t owner) {
    if (width < 0 || height < 0) return -1;
    const int32_t node = FindFree(0, width, height);
    if (node < 0) return -1;
    Split(node, width, height);
    m_nodes[size_t(node)].owner = owner;
    m_used += uint64_t(uint32_t(width)) * uint32_t(height);
    return node;
}

bool AtlasPacker::CanPlaceAll(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    const std::vector<AtlasNode> saved = m_nodes;
    bool all = true;
    for (const auto& [width, height] : sizes) {
        const int32_t node = width < 0 || height < 0 ? -1 : FindFree(0, width, height);
        if (node < 0) {
            all = false;
            break;
        }
        Split(node, width, height);
        // An exact fit stays a leaf, so without an owner the next size would find it again.
        m_nodes[size_t(node)].owner = kAtlasReservedOwner;
    }
    m_nodes = saved;
    return all;
}

QAR::Box AtlasPacker::NodeRect(int32_t node) const {
    const AtlasNode& n = m_nodes[size_t(node)];
    return QAR::Box{{n.x, n.y, QAR::NoZ}, {n.x + n.width, n.y + n.height, QAR::NoZ}};
}

QAR::Point AtlasPacker::NodePosition(int32_t node) const {
    const AtlasNode& n = m_nodes[size_t(node)];
    return QAR::Point{n.x, n.y, QAR::NoZ};
}

}  // namespace ZQ

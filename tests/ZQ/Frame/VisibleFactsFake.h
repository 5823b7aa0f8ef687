// For fakes of the game world: an object's visit facts handed over in the groups the game's access
// hands them over in, each group from a complete record of the object's facts.
#pragma once

#include "ZQ/Frame/zqVisibleObjects.h"

namespace ZQTest {

// The group every visit reads; the rest keeps its defaults until asked for.
inline void CopyVisitFacts(const ZQ::VisibleObjectFacts& from, ZQ::VisibleObjectFacts& out) {
    out = ZQ::VisibleObjectFacts{};
    out.pos = from.pos;
    out.flags = from.flags;
    out.scalePercent = from.scalePercent;
    out.clock = from.clock;
    out.hasEntity = from.hasEntity;
    out.entityFlags = from.entityFlags;
    out.extensionKind = from.extensionKind;
    out.hasAttachments = from.hasAttachments;
    out.takesRenderState = from.takesRenderState;
}

inline void CopyPositionFacts(const ZQ::VisibleObjectFacts& from, ZQ::VisibleObjectFacts& out) {
    out.visualPos = from.visualPos;
    out.renderPos = from.renderPos;
    out.worldScale = from.worldScale;
    out.entityRadius = from.entityRadius;
}

}  // namespace ZQTest

// The null object and the installed parts.
#include "ZQ/Device/zqEngineServices.h"

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<IRendererParts, NullRendererParts> g_slot;
}  // namespace

IRendererParts& GetRendererParts() { return g_slot.Get(); }
IRendererParts* SetRendererParts(IRendererParts* installed) { return g_slot.Set(installed); }

}  // namespace ZQ

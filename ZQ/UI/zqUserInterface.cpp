// The null interfaces of the user interface and the installed ones.
#include "ZQ/UI/zqUserInterface.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
// Each interface has a slot of its own, so a layer that implements only some of them leaves the
// others on their null objects.
QAR::SubsystemSlot<IInterfaceLayer, NullInterfaceLayer> g_layer;
QAR::SubsystemSlot<IInterfaceCursor, NullInterfaceCursor> g_cursor;
QAR::SubsystemSlot<IInterfaceTexts, NullInterfaceTexts> g_texts;
QAR::SubsystemSlot<IInterfacePicking, NullInterfacePicking> g_picking;
QAR::SubsystemSlot<IInterfaceMinimap, NullInterfaceMinimap> g_minimap;
}  // namespace

// The getters hand out references, so callers need no null test. A reference kept across a later
// Set still names the earlier object.
IInterfaceLayer& GetInterfaceLayer() { return g_layer.Get(); }
IInterfaceCursor& GetInterfaceCursor() { return g_cursor.Get(); }
IInterfaceTexts& GetInterfaceTexts() { return g_texts.Get(); }
IInterfacePicking& GetInterfacePicking() { return g_picking.Get(); }
IInterfaceMinimap& GetInterfaceMinimap() { return g_minimap.Get(); }
// EmptyInterfaceSlots compares the getter's address with its own, so it relies on Get naming the
// very object passed here.
IInterfaceLayer* SetInterfaceLayer(IInterfaceLayer* installed) { return g_layer.Set(installed); }
IInterfaceCursor* SetInterfaceCursor(IInterfaceCursor* installed) { return g_cursor.Set(installed); }
IInterfaceTexts* SetInterfaceTexts(IInterfaceTexts* installed) { return g_texts.Set(installed); }
IInterfacePicking* SetInterfacePicking(IInterfacePicking* installed) { return g_picking.Set(installed); }
IInterfaceMinimap* SetInterfaceMinimap(IInterfaceMinimap* installed) { return g_minimap.Set(installed); }

// The update runs once per presented frame, so without the flag its message would flood the log.
// The flag is local to the method, so one message cannot silence another.
void NullInterfaceLayer::Update() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UILUpdate");
}

void NullInterfaceCursor::ShowCursorFile(const char*) { QAR::LogNotBuilt("Cursor manager"); }

void NullInterfaceCursor::ClipCursorToWindow() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "ClipCursorToWindow");
}

void NullInterfaceTexts::UnloadFontFaces() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UnloadFontFaces");
}

}  // namespace ZQ

// Subsystems not built yet: the slot through which callers reach a subsystem or, until it lands,
// its null object, and the line a null object writes to the log, once per process, so a run's log
// shows which subsystems were passed over.
#pragma once

#include <atomic>

namespace QAR {

// Logs "<what>: not built yet, nothing done" the first time the name is given; later calls with the
// same name log nothing. Safe from any thread.
void LogNotBuilt(const char* what);
// The same line for a step that runs every frame: once per flag, without the shared set's lock.
void LogNotBuiltOnce(std::atomic_flag& told, const char* what);

// Where callers reach a subsystem: the installed implementation, else the null object that stands
// in for it until it lands.
template <class Interface, class Null>
class SubsystemSlot {
public:
    Interface& Get() {
        Interface* installed = m_installed.load();
        return installed ? *installed : m_null;
    }
    // Null installs the null object again; returns the one installed before, null for the null object.
    Interface* Set(Interface* installed) { return m_installed.exchange(installed); }

private:
    Null m_null;
    std::atomic<Interface*> m_installed{nullptr};
};

}  // namespace QAR

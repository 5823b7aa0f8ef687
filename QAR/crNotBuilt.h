// What the stand-ins of subsystems not built yet write to the log: each says once per process that
// it did nothing, so a run's log shows which subsystems were passed over.
#pragma once

namespace QAR {

// Logs "<what>: not built yet, nothing done" the first time the name is given; later calls with the
// same name log nothing. Safe from any thread.
void LogNotBuilt(const char* what);

}  // namespace QAR

// The byte helpers under the engine's own names: little-endian loads and stores and the bounded
// read cursor live with the platform layers (whose image and effect readers use them too), so
// that there is one copy below every reader.
#pragma once

#include "Platform/Sys/sysBytes.h"

namespace QAR {

using Sys::ByteReader;
using Sys::LoadLE16;
using Sys::LoadLE32;
using Sys::LoadLE64;
using Sys::StoreLE16;
using Sys::StoreLE32;
using Sys::StoreLE64;

}  // namespace QAR

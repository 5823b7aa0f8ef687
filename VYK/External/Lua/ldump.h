// Writing a prototype as a precompiled chunk: the header, then each function field by field
// as fixed-width little-endian values. luaU_dump is declared in lundump.h.
#pragma once

#include "lundump.h"

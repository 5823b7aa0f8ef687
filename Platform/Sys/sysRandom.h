// The operating system's cryptographic random generator, for secrets that must not be guessed
// (key exponents, salts). Callers never fall back to anything weaker.
#pragma once

#include <cstddef>

namespace Sys {

// Fills size bytes from the kernel's generator; false (and nothing usable in out) when it cannot.
[[nodiscard]] bool SystemRandom(void* out, size_t size);

}  // namespace Sys

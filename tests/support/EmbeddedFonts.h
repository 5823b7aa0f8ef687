// Font files compiled into the test programs, so that font tests need none of the machine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

std::vector<uint8_t> DejaVuSansBytes();
std::vector<uint8_t> DejaVuSansMonoBytes();
// Writes both into <folder>/DejaVuSans.ttf and <folder>/DejaVuSansMono.ttf (the folder is made).
void WriteDejaVuFonts(const std::string& folder);

}  // namespace TestSupport

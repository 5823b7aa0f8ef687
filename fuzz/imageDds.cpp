// Fuzzes the image reader on DDS files (header, chains, cubes).
#include "imageInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzInput::Image("DDS ", data, size); }

// Fuzzes the image reader on TGA files through stb_image (no signature).
#include "imageInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzInput::Image("", data, size); }

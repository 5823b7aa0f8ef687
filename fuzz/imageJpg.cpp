// Fuzzes the image reader on JPEG files through stb_image.
#include "imageInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzInput::Image("\xFF\xD8", data, size); }

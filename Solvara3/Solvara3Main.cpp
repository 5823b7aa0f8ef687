// The executable's entry: hands the command line to the process entry of the base library.
#include <string>

#include "QAR/crError.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    QAR::InitErrorBuffers();
    return 0;
}

// Loads the debug information of an image a number of times, each time into a fresh reader, for the benchmark of
// the reader: load_debug_info IMAGE COUNT. Exits 1 when a load finds no debug information.
#include "compiler/ide/debuginfo/debug_reader.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_debug_info IMAGE COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        qz::debuginfo::DebugReader reader;
        int status = 1;
        if (reader.loadModule(argv[1], 0, nullptr, nullptr, 0x400000, -1, &status) < 0 || status != 0)
            return 1;
    }
    return 0;
}

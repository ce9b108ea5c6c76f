// What the C library remembers for one process. All of it lies outside guest memory, where a stray store cannot reach.
#pragma once

#include "support/win32/crt/heap.h"
#include "support/win32/crt/streams.h"
#include "support/win32/low_level_io.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qz::win32 {

class Process;

struct CLibrary {
    CLibrary(AddressSpace& memory, const std::array<std::FILE*, 3>& standard_streams)
        : heap(memory), streams(standard_streams)
    {
    }

    Heap heap;
    Streams streams;
    Descriptors descriptors;
    std::vector<Address> exit_routines;
    std::map<std::string, Address> lasting_strings; // results that the guest does not free, each copied once
    Address static_result = 0;                      // for the functions that overwrite their last result
    Address next_token = 0;                         // of strtok
    uint32_t random_state = 1;
    std::clock_t start_time = std::clock();
};

// The guest's error numbers are the host's, as far as <errno.h> names them.
void set_errno(Process& process, int number);

Address lasting_string(Process& process, std::string_view text);

constexpr uint32_t static_result_size = 128;
Address static_result(Process& process);

} // namespace qz::win32

// The helpers that the services of the C library share.
#include "support/win32/crt/c_library.h"

#include "support/win32/process.h"

namespace qz::win32 {

void set_errno(Process& process, int number)
{
    process.memory.store<int32_t>(process.thread().block() + thread_block::c_errno, number);
}

Address lasting_string(Process& process, std::string_view text)
{
    Address& copy = process.c_library.lasting_strings[std::string(text)];
    if (!copy)
        copy = process.c_library.heap.copy_string(text);
    return copy;
}

Address static_result(Process& process)
{
    Address& buffer = process.c_library.static_result;
    if (!buffer)
        buffer = process.c_library.heap.allocate(static_result_size);
    return buffer;
}

} // namespace qz::win32

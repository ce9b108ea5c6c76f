// The file descriptors of <io.h>. A descriptor is a small number that stands for a file that the host opened, or for
// one of the streams of <stdio.h>, through which it then reads and writes. Each is in text or in binary mode.
#pragma once

#include <cstdint>
#include <vector>

namespace qz::win32 {

struct Descriptor {
    int host_file = -1;  // owned by the descriptor
    uint32_t stream = 0; // in place of a host file
    bool is_text = true;
    int pushed_back = -1;     // a byte that a text-mode read took too many
    bool at_end_mark = false; // a text-mode read met Ctrl-Z, which ends the file until the next seek

    bool is_open() const { return host_file >= 0 || stream != 0; }
};

class Descriptors {
public:
    static constexpr int32_t limit = 2048;

    // 0, 1 and 2 are the standard streams, in text mode.
    Descriptors();
    ~Descriptors();
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    // Null when the number is not open.
    Descriptor* find(int32_t number);
    // The number that reads and writes through `stream`, or -1.
    int32_t number_of_stream(uint32_t stream) const;

    // The lowest free number, or -1 when all are taken. The descriptor is taken over.
    int32_t add(const Descriptor& descriptor);
    // Closes what `number` had; the number must be below the limit.
    void put(int32_t number, const Descriptor& descriptor);
    // 0, or -1 when the host could not close the file.
    int close(int32_t number);

private:
    std::vector<Descriptor> table_;
};

} // namespace qz::win32

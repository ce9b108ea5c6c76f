// The open files of a process. A guest's `FILE*` is a small number that names a stream of the host.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qz::win32 {

class Streams {
public:
    static constexpr uint32_t standard_input = 1, standard_output = 2, standard_error = 3;

    // The standard streams stay the caller's: closing one only flushes it.
    explicit Streams(const std::array<std::FILE*, 3>& standard);
    ~Streams();
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // Throws AccessFault for a number that is not open, as following a bad `FILE*` would.
    std::FILE* operator[](uint32_t number) const;

    // These take the file over and give its number, or 0 for a null file.
    uint32_t add(std::FILE* file);
    uint32_t put(uint32_t closed_number, std::FILE* file);

    // 0, or EOF when something could not be written.
    int close(uint32_t number);
    int flush_all();

private:
    struct Stream {
        std::FILE* file = nullptr;
        bool is_owned = false;
    };

    std::vector<Stream> streams_; // by number
};

} // namespace qz::win32

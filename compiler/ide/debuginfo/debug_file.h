// The one way the reader reaches an image or its side file: reads at absolute positions, each checked against the
// file's size, so that a damaged offset gives no data rather than another file's bytes or a read past the end.
#pragma once

#include "platform/bytes.h"

#include <optional>
#include <string>

namespace qz::debuginfo {

class DebugFile {
public:
    DebugFile() = default;
    ~DebugFile() { close(); }
    DebugFile(const DebugFile&) = delete;
    DebugFile& operator=(const DebugFile&) = delete;
    // Takes over the other's file, which is left closed; its own is closed first.
    DebugFile& operator=(DebugFile&& other) noexcept;

    // Opens the file read-only; false when it cannot be opened.
    bool open(const std::string& path);
    // Reads through a descriptor that the caller owns and keeps open; it is never closed here.
    bool adopt(int descriptor);
    void close();

    bool is_open() const { return descriptor_ >= 0; }
    bool is_borrowed() const { return is_borrowed_; }
    uint64_t size() const { return size_; }

    // Exactly `count` bytes at `position`, or nothing when they are not all in the file.
    std::optional<platform::Bytes> read(uint64_t position, uint64_t count) const;

private:
    int descriptor_ = -1;
    bool is_borrowed_ = false;
    uint64_t size_ = 0;
};

// The host's age of a file: the same value for as long as the file is unchanged, 0 when it has none.
uint64_t host_file_age(const std::string& path);

} // namespace qz::debuginfo

// File access of the debug-information reader, on the host's descriptors.
#include "compiler/ide/debuginfo/debug_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qz::debuginfo {

// A file larger than this cannot be an image of the 32-bit system.
constexpr uint64_t largest_file = uint64_t{1} << 32;

bool DebugFile::open(const std::string& path)
{
    close();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    descriptor_ = descriptor;
    is_borrowed_ = false;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close();
        return false;
    }
    size_ = std::min<uint64_t>(static_cast<uint64_t>(status.st_size), largest_file);
    return true;
}

bool DebugFile::adopt(int descriptor)
{
    close();
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0)
        return false;
    descriptor_ = descriptor;
    is_borrowed_ = true;
    size_ = std::min<uint64_t>(static_cast<uint64_t>(status.st_size), largest_file);
    return true;
}

DebugFile& DebugFile::operator=(DebugFile&& other) noexcept
{
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        is_borrowed_ = std::exchange(other.is_borrowed_, false);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void DebugFile::close()
{
    if (descriptor_ >= 0 && !is_borrowed_)
        ::close(descriptor_);
    descriptor_ = -1;
    is_borrowed_ = false;
    size_ = 0;
}

std::optional<platform::Bytes> DebugFile::read(uint64_t position, uint64_t count) const
{
    if (descriptor_ < 0 || position > size_ || count > size_ - position)
        return std::nullopt;
    platform::Bytes bytes(count);
    for (uint64_t done = 0; done < count;) {
        const ssize_t got = pread(descriptor_, bytes.data() + done, count - done, static_cast<off_t>(position + done));
        if (got <= 0)
            return std::nullopt;
        done += static_cast<uint64_t>(got);
    }
    return bytes;
}

uint64_t host_file_age(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000 + static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

} // namespace qz::debuginfo

#include "tools/qzc32/response_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qz {
namespace {

constexpr int attempts = 1000;

bool write_whole(int file, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t count = ::write(file, contents.data(), contents.size());
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            contents.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

} // namespace

ResponseFile::ResponseFile(std::string_view stem, std::string_view extension, std::string_view contents)
{
    std::string own_part = std::to_string(::getpid());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = std::string(stem) + own_part + (attempt ? "_" + std::to_string(attempt) : "");
        name += extension;
        int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        bool complete = write_whole(file, contents);
        complete &= ::close(file) == 0;
        if (!complete) {
            ::unlink(name.c_str());
            return;
        }
        name_ = std::move(name);
        return;
    }
}

ResponseFile::~ResponseFile()
{
    if (written())
        ::unlink(name_.c_str());
}

bool ResponseFile::keep_as(const std::string& name)
{
    bool kept = written() && std::rename(name_.c_str(), name.c_str()) == 0;
    if (kept)
        name_.clear();
    return kept;
}

} // namespace qz

#include "platform/runtime_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::platform {
namespace {

std::string base_folder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return runtime;
    return "/tmp";
}

// Why the folder cannot be trusted, or nothing when it can.
std::string refusal_of(const std::string& path, OpenFolder open_folder)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::string("it cannot be made: ") + std::strerror(errno);
    if (S_ISLNK(status.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(status.st_mode))
        return "it is not a folder";
    if (status.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((status.st_mode & 077) == 0)
        return {};
    if (open_folder == OpenFolder::tighten && ::chmod(path.c_str(), 0700) == 0)
        return {};
    return "other users may enter it";
}

} // namespace

RuntimeFolder runtime_folder(std::string_view stem, OpenFolder open_folder)
{
    RuntimeFolder folder{base_folder() + "/" + std::string(stem) + "-" + std::to_string(::geteuid()), {}};
    if (::mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST)
        folder.refusal = std::string("it cannot be made: ") + std::strerror(errno);
    else
        folder.refusal = refusal_of(folder.path, open_folder);
    return folder;
}

std::optional<std::string> trusted_runtime_folder(std::string_view stem, OpenFolder open_folder,
                                                  std::string_view purpose)
{
    RuntimeFolder folder = runtime_folder(stem, open_folder);
    if (folder.refusal.empty())
        return std::move(folder.path);
    static std::mutex lock;
    static std::set<std::string, std::less<>> told;
    std::lock_guard guard(lock);
    if (told.insert(std::string(stem)).second)
        std::fprintf(stderr, "%s: not used for %.*s, which are off: %s\n", folder.path.c_str(),
                     static_cast<int>(purpose.size()), purpose.data(), folder.refusal.c_str());
    return std::nullopt;
}

} // namespace qz::platform

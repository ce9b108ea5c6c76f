#include "tools/console/interrupts.h"

#include "platform/paths.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qz {
namespace {

constexpr int interrupted_exit_code = 255;

struct PartialFile {
    platform::FileHandle handle;
    std::string path;
};

std::vector<PartialFile> partial_files;

// The handler must not see the list while it changes.
class InterruptsHeld {
public:
    InterruptsHeld()
    {
        sigset_t interrupt;
        ::sigemptyset(&interrupt);
        ::sigaddset(&interrupt, SIGINT);
        ::sigprocmask(SIG_BLOCK, &interrupt, &previous_);
    }

    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

void on_interrupt_signal(int)
{
    struct stat status;
    for (const PartialFile& file : partial_files)
        if (::fstat(file.handle, &status) == 0 && S_ISREG(status.st_mode))
            ::unlink(file.path.c_str());
    ::_exit(interrupted_exit_code);
}

} // namespace

void install_interrupt_handler()
{
    std::signal(SIGINT, on_interrupt_signal);
    std::signal(SIGXFSZ, SIG_IGN); // a write beyond the file-size limit then fails like one to a full disk
}

platform::FileHandle create_interruptible_file(std::string_view name)
{
    InterruptsHeld held;
    platform::FileHandle file = platform::create_file(name);
    if (file != platform::no_file)
        partial_files.push_back({file, platform::resolve_new_path(name)});
    return file;
}

void note_file_complete(platform::FileHandle file)
{
    auto found = std::find_if(partial_files.begin(), partial_files.end(),
                              [&](const PartialFile& partial) { return partial.handle == file; });
    if (found != partial_files.end()) {
        InterruptsHeld held;
        partial_files.erase(found);
    }
}

} // namespace qz

#include "platform/process.h"

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <elf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The linker defines this at the start of each module, also of a static program, of which the loader knows nothing.
extern "C" [[gnu::visibility("hidden")]] const char __ehdr_start[];

namespace qz::platform {
namespace {

std::optional<std::string> executable_named(const std::string& name)
{
    std::string other = has_extension(name, ".exe") ? std::string(without_extension(name)) : name + ".exe";
    for (const std::string& candidate : {name, other})
        if (auto path = resolve_path(candidate); path && ::access(path->c_str(), X_OK) == 0)
            return path;
    return std::nullopt;
}

} // namespace

uint32_t process_id()
{
    return static_cast<uint32_t>(::getpid());
}

uint32_t thread_id()
{
    return static_cast<uint32_t>(::gettid());
}

bool debugger_attached()
{
    std::optional<std::string> status = read_text_file("/proc/self/status");
    if (!status)
        return false;
    for (std::string_view line : split(*status, '\n'))
        if (line.starts_with("TracerPid:"))
            return trim(line.substr(10)) != "0";
    return false;
}

std::string program_path()
{
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, length) : std::string();
}

std::string module_path(const void* address)
{
    Dl_info module;
    if (::dladdr(address, &module) && extension_of(module.dli_fname) == ".so")
        return module.dli_fname;
    return program_path();
}

const void* module_base(const void* address)
{
    Dl_info module;
    return ::dladdr(address, &module) ? module.dli_fbase : nullptr;
}

// The linker's build ID, from the notes among the module's program headers.
std::string_view build_identity()
{
    const char* module = __ehdr_start;
    auto header = load<Elf64_Ehdr>(module);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        auto segment = load<Elf64_Phdr>(module + header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment.p_type != PT_NOTE)
            continue;
        ByteReader notes(as_bytes({module + segment.p_offset, segment.p_memsz}));
        while (!notes.at_end()) {
            uint32_t name_size = notes.u32(), size = notes.u32(), type = notes.u32();
            notes.skip(name_size + -name_size % sizeof(uint32_t));
            std::string_view contents = notes.text(size + -size % sizeof(uint32_t));
            if (type == NT_GNU_BUILD_ID)
                return contents;
        }
    }
    return {};
}

void* find_loaded_function(const char* library, const char* name)
{
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* function = ::dlsym(handle, name);
    ::dlclose(handle);
    return function;
}

std::optional<std::string> find_program(std::string_view name)
{
    if (!directory_of(name).empty())
        return executable_named(std::string(name));
    if (auto path = executable_named(std::string(directory_of(program_path())).append(name)))
        return path;
    const char* search_path = std::getenv("PATH");
    for (std::string_view directory : split(search_path ? search_path : "", ':'))
        if (auto path = executable_named(make_dir_prefix(directory).append(name)))
            return path;
    return std::nullopt;
}

ExitStatus run_program(const std::string& path, std::span<const std::string> arguments)
{
    std::vector<char*> words{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments)
        words.push_back(const_cast<char*>(argument.c_str()));
    words.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, words.data(), environ) != 0)
        return {ExitStatus::Kind::not_started};
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return {ExitStatus::Kind::not_started};
    if (WIFSIGNALED(status))
        return {ExitStatus::Kind::interrupted, WTERMSIG(status)};
    return {ExitStatus::Kind::exited, WEXITSTATUS(status)};
}

} // namespace qz::platform

// What the debugger may ask of any program that runs on this host: the list of programs, their modules, and the
// system's version.
#include "platform/debugging.h"

#include "platform/debug_port.h"
#include "platform/debugged_programs.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace qz::debugging {
namespace {

namespace port = debug_port;
using port::Message;

struct ModuleEntry {
    port::ModuleRecord record;
    std::string path;
};

std::optional<std::vector<ModuleEntry>> modules_of(HANDLE process)
{
    Object object = {};
    const auto connection = connection_for(process, Object::Kind::process, &object);
    if (!connection) {
        // A program that is not debugged here is known by its file alone.
        const auto program = program_of(object.process_id);
        if (!program)
            return std::nullopt;
        return std::vector<ModuleEntry>{{{0, 0, 0, static_cast<uint32_t>(program->size())}, *program}};
    }
    const auto reply = call(*connection, Message::modules, {});
    if (!reply || reply->error) {
        fail(reply ? reply->error : ERROR_PROCESS_ABORTED);
        return std::nullopt;
    }
    std::vector<ModuleEntry> modules;
    std::span<const uint8_t> rest = reply->answer;
    ModuleEntry entry = {};
    while (port::take(rest, entry.record) && rest.size() >= entry.record.path_size) {
        entry.path.assign(rest.begin(), rest.begin() + entry.record.path_size);
        rest = rest.subspan(entry.record.path_size);
        modules.push_back(entry);
    }
    return modules;
}

std::optional<ModuleEntry> module_of(HANDLE process, HMODULE module)
{
    const auto modules = modules_of(process);
    if (!modules)
        return std::nullopt;
    for (const ModuleEntry& entry : *modules)
        if (module == 0 || entry.record.base == module)
            return entry;
    fail(ERROR_INVALID_HANDLE);
    return std::nullopt;
}

DWORD copy_name(std::string_view name, char* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(std::min<size_t>(name.size(), size - 1));
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return length;
}

} // namespace

std::optional<std::string> program_of(DWORD process_id)
{
    const auto arguments = platform::read_text_file("/proc/" + std::to_string(process_id) + "/cmdline");
    if (!arguments)
        return std::nullopt;
    const size_t first_end = arguments->find('\0');
    if (first_end == std::string::npos || platform::file_name_of(arguments->substr(0, first_end)) != "qzrun")
        return std::nullopt;
    const size_t second_end = arguments->find('\0', first_end + 1);
    return arguments->substr(first_end + 1, second_end - first_end - 1);
}

namespace {

std::vector<DWORD> debuggable_ids()
{
    std::vector<DWORD> ids;
    if (const auto directory = port_directory()) {
        if (DIR* listing = opendir(directory->c_str())) {
            while (const dirent* entry = readdir(listing)) {
                char* end = nullptr;
                const unsigned long id = std::strtoul(entry->d_name, &end, 10);
                if (end == entry->d_name || *end)
                    continue;
                if (kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH)
                    unlink((*directory + "/" + entry->d_name).c_str()); // left by a program that died
                else
                    ids.push_back(static_cast<DWORD>(id));
            }
            closedir(listing);
        }
    }
    std::ranges::sort(ids);
    return ids;
}

// A snapshot holds the entries as they were when it was taken; each handle reads on from where it stands.
struct Snapshot {
    std::vector<PROCESSENTRY32> processes;
    std::vector<THREADENTRY32> threads;
    std::vector<MODULEENTRY32> modules;
    size_t next_process = 0, next_thread = 0, next_module = 0;
};

std::mutex snapshot_mutex;
std::map<HANDLE, Snapshot> snapshots;
HANDLE next_snapshot = 0x7F000004; // apart from the handles of processes and threads

void copy_text(char* field, size_t size, std::string_view text)
{
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

template <typename Entry>
BOOL take_entry(HANDLE handle, Entry* entry, bool first)
{
    if (!entry || entry->dwSize < sizeof *entry)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(snapshot_mutex);
    const auto found = snapshots.find(handle);
    if (found == snapshots.end())
        return fail(ERROR_INVALID_HANDLE);
    Snapshot& snapshot = found->second;
    auto [list, next] = [&]() {
        if constexpr (std::is_same_v<Entry, PROCESSENTRY32>)
            return std::tie(snapshot.processes, snapshot.next_process);
        else if constexpr (std::is_same_v<Entry, THREADENTRY32>)
            return std::tie(snapshot.threads, snapshot.next_thread);
        else
            return std::tie(snapshot.modules, snapshot.next_module);
    }();
    if (first)
        next = 0;
    if (next >= list.size())
        return fail(ERROR_NO_MORE_FILES);
    *entry = list[next++];
    return TRUE;
}

bool is_old_host()
{
    return host_kind() != HostKind::nt;
}

// The live threads of a program debugged here, as its port answers; none when it is gone.
std::vector<DWORD> threads_of(Connection& connection)
{
    std::vector<DWORD> ids;
    const auto reply = call(connection, Message::threads, {});
    if (!reply || reply->error)
        return ids;
    std::span<const uint8_t> rest = reply->answer;
    DWORD id = 0;
    while (port::take(rest, id))
        ids.push_back(id);
    return ids;
}

} // namespace

HostKind host_kind()
{
    const char* value = std::getenv(host_variable);
    if (value && std::strcmp(value, "95") == 0)
        return HostKind::windows95;
    if (value && std::strcmp(value, "98") == 0)
        return HostKind::windows98;
    return HostKind::nt;
}

bool close_snapshot(HANDLE handle)
{
    std::lock_guard lock(snapshot_mutex);
    return snapshots.erase(handle) != 0;
}

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID)
{
    Snapshot snapshot;
    if (dwFlags & TH32CS_SNAPPROCESS)
        for (const DWORD id : debuggable_ids()) {
            PROCESSENTRY32 entry = {sizeof entry, 0, id, 0, 0, 0, 0, 0, 0, {}};
            copy_text(entry.szExeFile, sizeof entry.szExeFile, program_of(id).value_or(""));
            snapshot.processes.push_back(entry);
        }
    if (dwFlags & TH32CS_SNAPTHREAD) {
        constexpr int32_t normal_priority = 8;
        for (const auto& connection : all_connections())
            for (const DWORD id : threads_of(*connection))
                snapshot.threads.push_back(
                    {sizeof(THREADENTRY32), 0, id, connection->process_id, normal_priority, 0, 0});
    }
    if (dwFlags & TH32CS_SNAPMODULE) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, th32ProcessID);
        if (!process)
            return INVALID_HANDLE_VALUE;
        const auto modules = modules_of(process);
        CloseHandle(process);
        if (!modules)
            return INVALID_HANDLE_VALUE;
        for (const ModuleEntry& module : *modules) {
            MODULEENTRY32 entry = {
                sizeof entry, 1, th32ProcessID, 1, 1, module.record.base, module.record.size, module.record.base,
                {},           {}};
            copy_text(entry.szModule, sizeof entry.szModule, platform::file_name_of(module.path));
            copy_text(entry.szExePath, sizeof entry.szExePath, module.path);
            snapshot.modules.push_back(entry);
        }
    }
    std::lock_guard lock(snapshot_mutex);
    const HANDLE handle = next_snapshot;
    next_snapshot += 4;
    snapshots.emplace(handle, std::move(snapshot));
    return handle;
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe)
{
    return take_entry(hSnapshot, lppe, true);
}
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe)
{
    return take_entry(hSnapshot, lppe, false);
}
BOOL Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte)
{
    return take_entry(hSnapshot, lpte, true);
}
BOOL Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte)
{
    return take_entry(hSnapshot, lpte, false);
}
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme)
{
    return take_entry(hSnapshot, lpme, true);
}
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme)
{
    return take_entry(hSnapshot, lpme, false);
}

BOOL EnumProcesses(DWORD* lpidProcess, uint32_t cb, uint32_t* lpcbNeeded)
{
    if (is_old_host())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (!lpcbNeeded || (!lpidProcess && cb))
        return fail(ERROR_INVALID_PARAMETER);
    const std::vector<DWORD> ids = debuggable_ids();
    const uint32_t fits = std::min<uint32_t>(cb / 4, static_cast<uint32_t>(ids.size()));
    std::copy_n(ids.begin(), fits, lpidProcess);
    *lpcbNeeded = 4 * fits;
    return TRUE;
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, uint32_t cb, uint32_t* lpcbNeeded)
{
    if (is_old_host())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    const auto modules = modules_of(hProcess);
    if (!modules)
        return FALSE;
    if (!lpcbNeeded || (!lphModule && cb))
        return fail(ERROR_INVALID_PARAMETER);
    for (size_t i = 0; i < modules->size() && 4 * (i + 1) <= cb; ++i)
        lphModule[i] = (*modules)[i].record.base;
    *lpcbNeeded = static_cast<uint32_t>(4 * modules->size());
    return TRUE;
}

DWORD GetModuleBaseNameA(HANDLE hProcess, HMODULE hModule, char* lpBaseName, DWORD nSize)
{
    const auto module = module_of(hProcess, hModule);
    return module ? copy_name(platform::file_name_of(module->path), lpBaseName, nSize) : 0;
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, char* lpFilename, DWORD nSize)
{
    const auto module = module_of(hProcess, hModule);
    return module ? copy_name(module->path, lpFilename, nSize) : 0;
}

BOOL GetModuleInformation(HANDLE hProcess, HMODULE hModule, MODULEINFO* lpmodinfo, DWORD cb)
{
    if (!lpmodinfo || cb < sizeof *lpmodinfo)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    const auto module = module_of(hProcess, hModule);
    if (!module)
        return FALSE;
    *lpmodinfo = {module->record.base, module->record.size, module->record.entry_point};
    return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation)
{
    if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize < sizeof *lpVersionInformation)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    // An old host's build number carries its version in the high word.
    switch (host_kind()) {
    case HostKind::windows95:
        *lpVersionInformation = {sizeof *lpVersionInformation, 4, 0, 0x040003B6, VER_PLATFORM_WIN32_WINDOWS, {}};
        break;
    case HostKind::windows98:
        *lpVersionInformation = {sizeof *lpVersionInformation, 4, 10, 0x040A07CE, VER_PLATFORM_WIN32_WINDOWS, {}};
        break;
    case HostKind::nt:
        *lpVersionInformation = {sizeof *lpVersionInformation, 4, 0, 1381, VER_PLATFORM_WIN32_NT, {}};
        break;
    }
    return TRUE;
}

BOOL GetDebuggeeVersionExA(DWORD dwProcessId, OSVERSIONINFOA* lpVersionInformation)
{
    if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize < sizeof *lpVersionInformation)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    const auto connection = connection_of(dwProcessId);
    if (!connection)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(connection->host_mutex);
    if (!connection->host)
        return fail(ERROR_INVALID_PARAMETER);
    *lpVersionInformation = *connection->host;
    return TRUE;
}

} // namespace qz::debugging

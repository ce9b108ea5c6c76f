// The process helper over the process and module calls of the debugging layer.
#include "debugger/win32src/process/pshelper.h"

#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qz::dbk {

namespace dbg = debugging;

namespace {

// Copies what fits of `text` into a buffer of `size` bytes (at least one) and ends it with a zero; answers the count
// of characters copied, without the zero.
uint32_t copy_truncated(std::string_view text, char* buffer, uint32_t size)
{
    const uint32_t copied = std::min(static_cast<uint32_t>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied;
}

// An iterator's program file name: without a buffer, the size that the whole name needs with its zero; with one, the
// count that was copied with the zero, or 0 when the buffer has no room at all.
uint32_t give_exe_name(std::string_view name, char* buffer, uint32_t size)
{
    if (!buffer)
        return static_cast<uint32_t>(name.size()) + 1;
    if (size == 0)
        return 0;
    return copy_truncated(name, buffer, size) + 1;
}

} // namespace

class PsApiIterator final : public ProcInfoIterator {
public:
    PsApiIterator(PsApiHelper* helper, size_t index) : helper_(helper), index_(index) { open(); }
    ~PsApiIterator() override { close(); }

    bool openModules() override { return process_ != 0; }
    bool next() override
    {
        close();
        if (index_ >= helper_->ids_.size())
            return false;
        ++index_;
        open(); // a program that has ended meanwhile is still listed, without modules
        return index_ < helper_->ids_.size();
    }
    uint32_t processId() const override { return index_ < helper_->ids_.size() ? helper_->ids_[index_] : 0; }
    // The file of the process's first module.
    uint32_t exeName(char* buffer, uint32_t size) override
    {
        char name[512] = {};
        const uint32_t length = process_ ? dbg::GetModuleFileNameExA(process_, 0, name, sizeof name - 1) : 0;
        return give_exe_name(std::string_view(name, length), buffer, size);
    }
    uint32_t moduleHandles(dbg::HMODULE* handles, uint32_t capacity) override
    {
        uint32_t needed = 0;
        dbkTrace("EnumProcessModules(%p, %p, %lu, %p)", reinterpret_cast<void*>(uintptr_t{process_}),
                 static_cast<void*>(handles), static_cast<unsigned long>(capacity * 4), static_cast<void*>(&needed));
        if (!process_ || !dbg::EnumProcessModules(process_, handles, capacity * 4, &needed))
            return 0;
        return needed / 4;
    }
    uint32_t moduleBaseName(dbg::HMODULE module, char* buffer, uint32_t size) override
    {
        dbkTrace("GetModuleBaseName(%p, %p, %p, %lu)", reinterpret_cast<void*>(uintptr_t{process_}),
                 reinterpret_cast<void*>(uintptr_t{module}), static_cast<void*>(buffer),
                 static_cast<unsigned long>(size));
        return process_ && buffer && size ? dbg::GetModuleBaseNameA(process_, module, buffer, size) : 0;
    }
    uint32_t moduleFileName(dbg::HMODULE module, char* buffer, uint32_t size) override
    {
        dbkTrace("GetModuleFileNameEx(%p, %p, %p, %lu)", reinterpret_cast<void*>(uintptr_t{process_}),
                 reinterpret_cast<void*>(uintptr_t{module}), static_cast<void*>(buffer),
                 static_cast<unsigned long>(size));
        return process_ && buffer && size ? dbg::GetModuleFileNameExA(process_, module, buffer, size) : 0;
    }
    bool moduleInformation(dbg::HMODULE module, modInfo_t* info) override
    {
        dbkTrace("GetModuleInformation(%p, %p, %p, %lu)", reinterpret_cast<void*>(uintptr_t{process_}),
                 reinterpret_cast<void*>(uintptr_t{module}), static_cast<void*>(info),
                 static_cast<unsigned long>(sizeof *info));
        dbg::MODULEINFO record = {};
        if (!process_ || !info || !dbg::GetModuleInformation(process_, module, &record, sizeof record))
            return false;
        *info = {record.lpBaseOfDll, record.SizeOfImage, record.EntryPoint};
        return true;
    }

private:
    bool open()
    {
        if (index_ >= helper_->ids_.size())
            return false;
        process_ =
            dbg::OpenProcess(dbg::PROCESS_QUERY_INFORMATION | dbg::PROCESS_VM_READ, dbg::FALSE, helper_->ids_[index_]);
        return process_ != 0;
    }
    void close()
    {
        if (process_)
            dbg::CloseHandle(process_);
        process_ = 0;
    }

    PsApiHelper* helper_;
    size_t index_;
    dbg::HANDLE process_ = 0;
};

std::unique_ptr<PsHelper> PsHelper::create(bool onNT)
{
    if (!onNT)
        return std::make_unique<ToolhelpHelper>();
    return std::make_unique<PsApiHelper>();
}

// Grown while the call fills the whole array, since then processes may have been left out.
bool PsApiHelper::refresh()
{
    if (capacity_ == 0)
        capacity_ = growth;
    for (;; capacity_ += growth) {
        ids_.resize(capacity_);
        uint32_t returned = 0;
        const uint32_t bytes = static_cast<uint32_t>(capacity_ * 4);
        dbkTrace("EnumProcesses(%p, %lu, %p)", static_cast<void*>(ids_.data()), static_cast<unsigned long>(bytes),
                 static_cast<void*>(&returned));
        if (!dbg::EnumProcesses(ids_.data(), bytes, &returned)) {
            ids_.clear();
            return false;
        }
        if (returned != bytes) {
            ids_.resize(returned / 4);
            return true;
        }
    }
}

std::unique_ptr<ProcInfoIterator> PsApiHelper::findProcess(uint32_t osProcessId)
{
    const auto found = std::ranges::find(ids_, osProcessId);
    if (found == ids_.end())
        return nullptr;
    return std::make_unique<PsApiIterator>(this, static_cast<size_t>(found - ids_.begin()));
}

std::unique_ptr<ProcInfoIterator> PsApiHelper::firstProcess()
{
    if (ids_.empty())
        return nullptr;
    return std::make_unique<PsApiIterator>(this, 0);
}

namespace {

// The snapshot calls, each traced as it is made.
dbg::HANDLE snapshot(uint32_t flags, uint32_t osProcessId)
{
    dbkTrace("CreateToolhelp32Snapshot(%08lx, %lu)", static_cast<unsigned long>(flags),
             static_cast<unsigned long>(osProcessId));
    return dbg::CreateToolhelp32Snapshot(flags, osProcessId);
}

template <typename Entry>
bool take(const char* format, dbg::BOOL (*call)(dbg::HANDLE, Entry*), dbg::HANDLE handle, Entry* entry)
{
    dbkTrace(format, reinterpret_cast<void*>(uintptr_t{handle}), static_cast<void*>(entry));
    return call(handle, entry) != dbg::FALSE;
}

} // namespace

int osThreadCount(uint32_t osProcessId)
{
    const dbg::HANDLE threads = snapshot(dbg::TH32CS_SNAPTHREAD, 0);
    if (threads == dbg::INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    dbg::THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = dbg::Thread32First(threads, &entry); more; more = dbg::Thread32Next(threads, &entry)) {
        if (entry.th32OwnerProcessID != osProcessId)
            continue;
        dbkTrace("th32 : thread id:%08X\tpri:%u\n", entry.th32ThreadID,
                 static_cast<unsigned>(entry.tpBasePri + entry.tpDeltaPri));
        ++count;
    }
    dbg::CloseHandle(threads);
    return count;
}

// Each process's modules come from a snapshot of their own, taken when the iterator reaches the process.
class ToolhelpIterator final : public ProcInfoIterator {
public:
    ToolhelpIterator(const ToolhelpHelper* helper, size_t index) : helper_(helper), index_(index) { openModules(); }

    bool openModules() override
    {
        modules_.clear();
        if (index_ >= helper_->processes().size())
            return false;
        const dbg::HANDLE list = snapshot(dbg::TH32CS_SNAPMODULE, helper_->processes()[index_].th32ProcessID);
        if (list == dbg::INVALID_HANDLE_VALUE)
            return false;
        dbg::MODULEENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (bool more = take("Module32First(%p, %p)", dbg::Module32First, list, &entry); more;
             more = take("Module32Next(%p, %p)", dbg::Module32Next, list, &entry))
            modules_.push_back(entry);
        dbg::CloseHandle(list);
        return true;
    }
    bool next() override
    {
        if (index_ >= helper_->processes().size())
            return false;
        ++index_;
        openModules();
        return index_ < helper_->processes().size();
    }
    uint32_t processId() const override
    {
        return index_ < helper_->processes().size() ? helper_->processes()[index_].th32ProcessID : 0;
    }
    // The snapshot's file name of the process.
    uint32_t exeName(char* buffer, uint32_t size) override
    {
        const char* name = index_ < helper_->processes().size() ? helper_->processes()[index_].szExeFile : "";
        return give_exe_name(name, buffer, size);
    }
    uint32_t moduleHandles(dbg::HMODULE* handles, uint32_t capacity) override
    {
        for (size_t i = 0; i < modules_.size() && i < capacity; ++i)
            handles[i] = modules_[i].hModule;
        return static_cast<uint32_t>(modules_.size());
    }
    uint32_t moduleBaseName(dbg::HMODULE module, char* buffer, uint32_t size) override
    {
        const dbg::MODULEENTRY32* entry = find(module);
        return entry && buffer && size ? copy_truncated(entry->szModule, buffer, size) : 0;
    }
    uint32_t moduleFileName(dbg::HMODULE module, char* buffer, uint32_t size) override
    {
        const dbg::MODULEENTRY32* entry = find(module);
        return entry && buffer && size ? copy_truncated(entry->szExePath, buffer, size) : 0;
    }
    bool moduleInformation(dbg::HMODULE module, modInfo_t* info) override
    {
        const dbg::MODULEENTRY32* entry = find(module);
        if (!entry || !info)
            return false;
        *info = {entry->modBaseAddr, entry->modBaseSize, 0}; // the snapshot does not give the entry point
        return true;
    }

private:
    const dbg::MODULEENTRY32* find(dbg::HMODULE module) const
    {
        const auto found = std::ranges::find_if(modules_, [&](const auto& entry) {
            return module == 0 ? &entry == &modules_.front() : entry.hModule == module;
        });
        return found == modules_.end() ? nullptr : &*found;
    }

    const ToolhelpHelper* helper_;
    size_t index_;
    std::vector<dbg::MODULEENTRY32> modules_;
};

ToolhelpHelper::~ToolhelpHelper() = default;

bool ToolhelpHelper::refresh()
{
    processes_.clear();
    const dbg::HANDLE list = snapshot(dbg::TH32CS_SNAPPROCESS, 0);
    if (list == dbg::INVALID_HANDLE_VALUE)
        return false;
    dbg::PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = take("Process32First(%p, %p)", dbg::Process32First, list, &entry); more;
         more = take("Process32Next(%p, %p)", dbg::Process32Next, list, &entry))
        processes_.push_back(entry);
    dbg::CloseHandle(list);
    return true;
}

std::unique_ptr<ProcInfoIterator> ToolhelpHelper::findProcess(uint32_t osProcessId)
{
    const auto found = std::ranges::find(processes_, osProcessId, &dbg::PROCESSENTRY32::th32ProcessID);
    if (found == processes_.end())
        return nullptr;
    return std::make_unique<ToolhelpIterator>(this, static_cast<size_t>(found - processes_.begin()));
}

std::unique_ptr<ProcInfoIterator> ToolhelpHelper::firstProcess()
{
    if (processes_.empty())
        return nullptr;
    return std::make_unique<ToolhelpIterator>(this, 0);
}

} // namespace qz::dbk

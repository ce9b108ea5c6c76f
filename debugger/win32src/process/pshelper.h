// The process helper: the programs of this user that can be debugged, and the modules of each, behind one interface.
//
// Windows has two ways of listing them, one for each family of the system, and the kernel picks one by the platform
// that the version query reports: the process and module calls on the NT family, snapshots on the old hosts.
#pragma once

#include "platform/debugging.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz::dbk {

// The place and size of a module, laid out as the system's module record.
struct modInfo_t {
    uint32_t modBase;
    uint32_t modSize;
    uint32_t modEntryPt;
};
static_assert(sizeof(modInfo_t) == sizeof(debugging::MODULEINFO) &&
              offsetof(modInfo_t, modSize) == offsetof(debugging::MODULEINFO, SizeOfImage) &&
              offsetof(modInfo_t, modEntryPt) == offsetof(debugging::MODULEINFO, EntryPoint));

class ProcInfoIterator {
public:
    virtual ~ProcInfoIterator() = default;
    virtual bool openModules() = 0;
    // Moves to the next process and opens its modules; false past the last one.
    virtual bool next() = 0;
    virtual uint32_t processId() const = 0;
    // Without a buffer, the size that the name needs with its terminator; else the size copied, cut to fit.
    virtual uint32_t exeName(char* buffer, uint32_t size) = 0;
    // Fills at most `capacity` handles and answers how many the process has.
    virtual uint32_t moduleHandles(debugging::HMODULE* handles, uint32_t capacity) = 0;
    virtual uint32_t moduleBaseName(debugging::HMODULE module, char* buffer, uint32_t size) = 0;
    virtual uint32_t moduleFileName(debugging::HMODULE module, char* buffer, uint32_t size) = 0;
    virtual bool moduleInformation(debugging::HMODULE module, modInfo_t* info) = 0;
};

class PsHelper {
public:
    virtual ~PsHelper() = default;
    // Takes a new list of processes.
    virtual bool refresh() = 0;
    // A new iterator at that process, or none.
    virtual std::unique_ptr<ProcInfoIterator> findProcess(uint32_t osProcessId) = 0;
    virtual std::unique_ptr<ProcInfoIterator> firstProcess() = 0;

    // The helper of the session's platform: snapshots on the old hosts, the process calls on NT.
    static std::unique_ptr<PsHelper> create(bool onNT);
};

// The helper over the process and module calls: an array of process ids, grown as the list needs.
class PsApiHelper final : public PsHelper {
public:
    static constexpr uint32_t growth = 256;

    bool refresh() override;
    std::unique_ptr<ProcInfoIterator> findProcess(uint32_t osProcessId) override;
    std::unique_ptr<ProcInfoIterator> firstProcess() override;

private:
    friend class PsApiIterator;
    std::vector<uint32_t> ids_;
    size_t capacity_ = 0;
};

// The number of live threads of the process in a snapshot of the system's threads, or -1 when none can be taken.
int osThreadCount(uint32_t osProcessId);

// The helper over snapshots: one of the processes at each refresh, and one of a process's modules when it is visited.
class ToolhelpHelper final : public PsHelper {
public:
    ~ToolhelpHelper() override;
    bool refresh() override;
    std::unique_ptr<ProcInfoIterator> findProcess(uint32_t osProcessId) override;
    std::unique_ptr<ProcInfoIterator> firstProcess() override;

    const std::vector<debugging::PROCESSENTRY32>& processes() const { return processes_; }

private:
    std::vector<debugging::PROCESSENTRY32> processes_;
};

} // namespace qz::dbk

// The program's memory as the kernel reads and writes it: reads through the page cache that hide the kernel's own
// int3 bytes, the kernel's own writes with one retry behind a page protection, and the client's memory operations.
#include "debugger/win32src/process/proc32.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/handlers/evhndlr.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstring>
#include <memory>

namespace qz::dbk {

namespace dbg = debugging;

bool W32Proc::readMemoryNoPatch(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read, uint32_t* osError)
{
    *osError = 0;
    *read = 0;
    if (!createInfo_.hProcess)
        return false;
    if (!memCache_)
        memCache_ = std::make_unique<MemCache>(createInfo_.hProcess);
    if (memCache_->read(address, buffer, count)) {
        *read = count;
        return true;
    }
    const bool done = dbg::ReadProcessMemory(createInfo_.hProcess, address, buffer, count, read);
    dbkTrace("readProcessMemory(uncache) addr 0x%x count %d->%d", address, count, *read);
    if (!done)
        *osError = dbg::GetLastError();
    return done;
}

DbkRet_t W32Proc::getMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* read)
{
    *read = 0;
    if (count == 0 || buffer == nullptr)
        return DbkRet_t::err(DbkErr::memoryAccess);
    uint32_t error = 0;
    if (!readMemoryNoPatch(address, count, buffer, read, &error)) {
        if (error == 0)
            return DbkRet_t::err(DbkErr::wrongState);
        dbkTrace("W32Proc::getMem ERR %d 0x%x-0x%x count %d", error, address, address + count, count);
        return session_->osError(DbkErr::memoryAccess, error);
    }
    // Only the int3 bytes that are in memory are hidden; a breakpoint not inserted has nothing to hide.
    uint64_t from = address;
    const uint64_t end = static_cast<uint64_t>(address) + count;
    while (from < end) {
        AddrBreakHndlr* handler =
            hndlrs_.findAddrBreakHndlr(static_cast<uint32_t>(from), static_cast<uint32_t>(end - from));
        if (!handler)
            break;
        if (handler->isSet()) {
            dbkTrace("getMem( start 0x%x count 0x%x) patched at 0x%x byte 0x%x was 0x%x", address, count,
                     handler->address(), handler->savedByte(), buffer[handler->address() - address]);
            buffer[handler->address() - address] = handler->savedByte();
        }
        from = static_cast<uint64_t>(handler->address()) + 1;
    }
    return DbkRet_t::ok();
}

bool W32Proc::writeRaw(uint32_t address, const uint8_t* buffer, uint32_t count)
{
    uint32_t written = 0, error = 0;
    if (memCache_)
        memCache_->flushCache();
    return createInfo_.hProcess && writeRetried(address, buffer, count, &written, &error) && written == count;
}

// A write that fails is tried once more with the page of its first byte made writable for the moment, except on
// a Windows 9x host before the program has been created.
bool W32Proc::writeRetried(uint32_t address, const uint8_t* buffer, uint32_t count, uint32_t* written, uint32_t* error)
{
    const bool retryAllowed = session_->isNT() || state_ != ProcState::NOT_RUNNING;
    bool done = dbg::WriteProcessMemory(createInfo_.hProcess, address, buffer, count, written);
    *error = done ? 0 : dbg::GetLastError();
    const uint32_t page = address & ~(page_size - 1);
    dbg::DWORD old = 0;
    if (!done && retryAllowed &&
        dbg::VirtualProtectEx(createInfo_.hProcess, page, page_size, dbg::PAGE_READWRITE, &old)) {
        done = dbg::WriteProcessMemory(createInfo_.hProcess, address, buffer, count, written);
        *error = done ? 0 : dbg::GetLastError();
        dbg::DWORD ignored = 0;
        dbg::VirtualProtectEx(createInfo_.hProcess, page, page_size, old, &ignored);
    }
    return done;
}

DbkRet_t W32Proc::setMemory(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t* written)
{
    *written = 0;
    if (!createInfo_.hProcess)
        return DbkRet_t::err(DbkErr::wrongState);
    if (count == 0 || buffer == nullptr)
        return DbkRet_t::ok();
    if (memCache_)
        memCache_->flushCache();
    // A write over an inserted breakpoint becomes its saved byte; the int3 stays where it is.
    std::vector<uint8_t> bytes(buffer, buffer + count);
    const uint64_t end = static_cast<uint64_t>(address) + count;
    for (uint64_t from = address; from < end;) {
        AddrBreakHndlr* handler =
            hndlrs_.findAddrBreakHndlr(static_cast<uint32_t>(from), static_cast<uint32_t>(end - from));
        if (!handler)
            break;
        if (handler->isSet()) {
            handler->setSavedByte(bytes[handler->address() - address]);
            bytes[handler->address() - address] = int3_opcode;
        }
        from = static_cast<uint64_t>(handler->address()) + 1;
    }
    uint32_t error = 0;
    if (!writeRetried(address, bytes.data(), count, written, &error)) {
        dbkTrace("W32Proc::setMem addr 0x%x nask %d nWrit %d ERR %d", address, count, *written, error);
        return session_->osError(DbkErr::memoryAccess, error);
    }
    return DbkRet_t::ok();
}

HResult W32Proc::getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret)
{
    uint32_t read = 0;
    const DbkRet_t result = getMemory(address, count, buffer, &read);
    if (countRead)
        *countRead = read;
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                        DbkRet_t* ret)
{
    uint32_t written = 0;
    const DbkRet_t result = setMemory(address, count, buffer, &written);
    if (countWritten)
        *countWritten = written;
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult W32Proc::getMemPAddr(DbkAddr_t address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32::getMemPAddr");
    return getMem(address.flatten(), count, buffer, countRead, ret);
}

HResult W32Proc::setMemPAddr(DbkAddr_t address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                             DbkRet_t* ret)
{
    ApiScope scope(session_, "W32::setMemPAddr");
    return setMem(address.flatten(), count, buffer, countWritten, ret);
}

} // namespace qz::dbk

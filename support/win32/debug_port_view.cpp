// The debugger's view of a thread's registers and of this machine's memory, and the answer on the port.
#include "support/win32/debug_port_view.h"

#include <algorithm>
#include <cstring>

namespace qz::win32 {

namespace port = debug_port;
namespace dbg = debugging;

namespace {

// The x87 stack as a debugger sees it, ST0 first; the processor keeps its registers by their physical numbers.
uint32_t top_of_x87_stack(const Registers& registers)
{
    return registers.x87_status >> 11 & 7;
}

} // namespace

uint32_t write_as_debugger(AddressSpace& memory, Address address, std::span<const uint8_t> bytes)
{
    uint32_t done = 0;
    while (done < bytes.size()) {
        const Address here = address + done;
        const uint32_t piece = std::min<uint32_t>(bytes.size() - done, page_size - here % page_size);
        if (uint64_t{here} + piece > uint64_t{1} << 32 || !memory.allows({here, piece}, Access::read))
            break;
        const Protection protection = memory.protection_at(here);
        const bool is_writable = memory.allows({here, piece}, Access::write);
        if (!is_writable)
            memory.protect({here, piece}, Protection::execute_read_write);
        std::memcpy(memory.writable(here, piece).data(), bytes.data() + done, piece); // drops translated code
        if (!is_writable)
            memory.protect({here, piece}, protection);
        done += piece;
    }
    return done;
}

dbg::CONTEXT context_of(const Thread& thread)
{
    const Registers& r = thread.registers;
    dbg::CONTEXT c = {};
    c.ContextFlags = dbg::CONTEXT_FULL | dbg::CONTEXT_FLOATING_POINT | dbg::CONTEXT_DEBUG_REGISTERS;
    c.Dr0 = thread.debug_registers[0];
    c.Dr1 = thread.debug_registers[1];
    c.Dr2 = thread.debug_registers[2];
    c.Dr3 = thread.debug_registers[3];
    c.Dr6 = thread.debug_registers[4];
    c.Dr7 = thread.debug_registers[5];
    c.FloatSave.ControlWord = 0xFFFF0000 | r.x87_control;
    c.FloatSave.StatusWord = 0xFFFF0000 | r.x87_status;
    c.FloatSave.TagWord = 0xFFFF0000 | r.x87_tags;
    for (uint32_t i = 0; i < 8; ++i)
        std::memcpy(c.FloatSave.RegisterArea + 10 * i, r.x87_stack[(top_of_x87_stack(r) + i) % 8].data(), 10);
    c.SegGs = 0;
    c.SegFs = thread_block_selector;
    c.SegEs = c.SegDs = c.SegSs = data_selector;
    c.SegCs = code_selector;
    c.Edi = r.edi;
    c.Esi = r.esi;
    c.Ebx = r.ebx;
    c.Edx = r.edx;
    c.Ecx = r.ecx;
    c.Eax = r.eax;
    c.Ebp = r.ebp;
    c.Eip = r.eip;
    c.EFlags = r.eflags;
    c.Esp = r.esp;
    return c;
}

// Only the groups that the flags name change; the segment registers are fixed in this flat machine.
void set_context(Thread& thread, const dbg::CONTEXT& c)
{
    Registers& r = thread.registers;
    const auto has = [&](uint32_t group) { return (c.ContextFlags & group) == group; };
    if (has(dbg::CONTEXT_CONTROL)) {
        r.ebp = c.Ebp;
        r.eip = c.Eip;
        r.eflags = c.EFlags;
        r.esp = c.Esp;
    }
    if (has(dbg::CONTEXT_INTEGER)) {
        r.edi = c.Edi;
        r.esi = c.Esi;
        r.ebx = c.Ebx;
        r.edx = c.Edx;
        r.ecx = c.Ecx;
        r.eax = c.Eax;
    }
    if (has(dbg::CONTEXT_FLOATING_POINT)) {
        r.x87_control = static_cast<uint16_t>(c.FloatSave.ControlWord);
        r.x87_status = static_cast<uint16_t>(c.FloatSave.StatusWord);
        r.x87_tags = static_cast<uint16_t>(c.FloatSave.TagWord);
        for (uint32_t i = 0; i < 8; ++i) {
            auto& physical = r.x87_stack[(top_of_x87_stack(r) + i) % 8];
            physical.fill(0);
            std::memcpy(physical.data(), c.FloatSave.RegisterArea + 10 * i, 10);
        }
    }
    if (has(dbg::CONTEXT_DEBUG_REGISTERS))
        thread.debug_registers = {c.Dr0, c.Dr1, c.Dr2, c.Dr3, c.Dr6, c.Dr7};
}

dbg::LDT_ENTRY descriptor_of(Address base, uint32_t limit, bool is_code)
{
    const bool in_pages = limit > 0xFFFFF;
    const uint32_t stored_limit = in_pages ? limit >> 12 : limit;
    dbg::LDT_ENTRY entry = {};
    entry.LimitLow = static_cast<uint16_t>(stored_limit);
    entry.BaseLow = static_cast<uint16_t>(base);
    entry.BaseMid = static_cast<uint8_t>(base >> 16);
    entry.Flags1 = is_code ? 0xFB : 0xF3; // present, ring 3, code or data
    entry.Flags2 = static_cast<uint8_t>((stored_limit >> 16 & 0xF) | 0x40 | (in_pages ? 0x80 : 0));
    entry.BaseHi = static_cast<uint8_t>(base >> 24);
    return entry;
}

dbg::MEMORY_BASIC_INFORMATION query(const AddressSpace& memory, Address address)
{
    dbg::MEMORY_BASIC_INFORMATION info = {};
    const Address page = address & ~(page_size - 1);
    info.BaseAddress = page;
    const auto region = memory.region_of(page);
    if (!region) {
        // A free stretch ends at the next region or at the end of the half, or of the arena, that holds it.
        const Address limit = page < user_space_end ? user_space_end : upper_arena_end;
        Address end = static_cast<Address>(round_up(uint64_t{page} + 1, allocation_granularity));
        while (end < limit && !memory.region_of(end))
            end += allocation_granularity;
        info.RegionSize = std::min(end, limit) - page;
        info.State = dbg::MEM_FREE;
        info.Protect = dbg::PAGE_NOACCESS;
        return info;
    }
    const Protection protection = memory.protection_at(page);
    Address end = page + page_size;
    while (end < region->start + region->size && memory.protection_at(end) == protection)
        end += page_size;
    info.AllocationBase = region->start;
    info.AllocationProtect = dbg::PAGE_EXECUTE_READWRITE;
    info.RegionSize = end - page;
    info.State = protection == Protection::uncommitted ? dbg::MEM_RESERVE : dbg::MEM_COMMIT;
    info.Protect = static_cast<uint32_t>(protection);
    info.Type = dbg::MEM_PRIVATE;
    return info;
}

bool reply(int socket, uint32_t error, std::span<const uint8_t> answer)
{
    return port::send(socket, port::Message::reply, port::bytes_of(error), answer);
}

} // namespace qz::win32

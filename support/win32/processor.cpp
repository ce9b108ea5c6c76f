// Unicorn as our processor. It sees all memory as one writable block and learns protections only from the page tables:
// a refused access is then a real page fault, which it reports with exact registers and without per-instruction hooks.
#include "support/win32/processor.h"

#include "support/win32/fast_stores.h"
#include "support/win32/stop_switch.h"

#include <Zydis/Zydis.h>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <csignal>
#include <stdexcept>
#include <unicorn/unicorn.h>

namespace qz::win32 {
namespace {

constexpr uint64_t memory_size = uint64_t{1} << 32;
constexpr uint64_t spare_page = memory_size; // out of the guest's reach
constexpr uint32_t blocks_per_slice = 20000;
constexpr uint32_t user_flags = 0x00240DD5;  // the flags that ring 3 may change
constexpr uint32_t fixed_flags = 0x00000202; // interrupts enabled, and the bit that is always set
constexpr uint32_t cr0_protected_and_paged = 0x80010033;

constexpr uint16_t kernel_code_selector = 0x08;
constexpr uint16_t kernel_data_selector = 0x10;

enum class SegmentKind : uint8_t { kernel_code = 0x9B, kernel_data = 0x93, user_code = 0xFB, user_data = 0xF3 };

struct NamedRegister {
    int name;
    uint32_t Registers::*field;
};

constexpr NamedRegister general_registers[] = {
    {UC_X86_REG_EAX, &Registers::eax}, {UC_X86_REG_ECX, &Registers::ecx}, {UC_X86_REG_EDX, &Registers::edx},
    {UC_X86_REG_EBX, &Registers::ebx}, {UC_X86_REG_ESP, &Registers::esp}, {UC_X86_REG_EBP, &Registers::ebp},
    {UC_X86_REG_ESI, &Registers::esi}, {UC_X86_REG_EDI, &Registers::edi},
};

void require(uc_err error)
{
    if (error != UC_ERR_OK)
        throw std::runtime_error(uc_strerror(error));
}

// Every segment is 32-bit and four gigabytes long.
void set_descriptor(AddressSpace& memory, uint16_t selector, SegmentKind kind, uint64_t base = 0)
{
    constexpr uint64_t unlimited_32_bit = 0x00CF00000000FFFF;
    const uint64_t descriptor =
        unlimited_32_bit | (base & 0xFFFFFF) << 16 | static_cast<uint64_t>(kind) << 40 | base >> 24 << 56;
    std::memcpy(memory.host_address(descriptor_table_address + (selector & ~7)), &descriptor, sizeof descriptor);
}

// Whether the first thing that the instruction does at the address is to write. Only a string move or a push or call
// through memory has two memory operands, and those read first.
bool writes_first(const uint8_t* code, const Registers& registers, Address address)
{
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, code, ZYDIS_MAX_INSTRUCTION_LENGTH, &instruction, operands)))
        return false;

    bool reads = false, writes = false;
    for (const ZydisDecodedOperand& operand : std::span(operands, instruction.operand_count)) {
        if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY)
            continue;
        (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE ? writes : reads) = true;
    }
    if (!reads || !writes)
        return writes;
    const Address destination =
        instruction.meta.category == ZYDIS_CATEGORY_STRINGOP ? registers.edi : registers.esp - 4;
    return address - destination < 4;
}

struct Decoded {
    ZydisDecodedInstruction instruction;
    std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
};

// The instruction at the address, with its hidden operands; nothing where it cannot be read or decoded.
std::optional<Decoded> decode_at(const AddressSpace& memory, Address address)
{
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    Decoded decoded;
    if (!memory.allows({address, ZYDIS_MAX_INSTRUCTION_LENGTH}, Access::read) ||
        ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, memory.host_address(address), ZYDIS_MAX_INSTRUCTION_LENGTH,
                                           &decoded.instruction, decoded.operands.data())))
        return std::nullopt;
    return decoded;
}

// The value of a general register, or of one of its parts, in registers saved from the processor.
uint32_t value_of(const Registers& registers, ZydisRegister name)
{
    const ZydisRegister whole = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, name);
    static constexpr ZydisRegister order[] = {ZYDIS_REGISTER_EAX, ZYDIS_REGISTER_ECX, ZYDIS_REGISTER_EDX,
                                              ZYDIS_REGISTER_EBX, ZYDIS_REGISTER_ESP, ZYDIS_REGISTER_EBP,
                                              ZYDIS_REGISTER_ESI, ZYDIS_REGISTER_EDI}; // as in `general_registers`
    const auto at = std::ranges::find(order, whole);
    if (at == std::end(order))
        return 0;
    uint32_t value = registers.*general_registers[at - std::begin(order)].field;
    if (name >= ZYDIS_REGISTER_AH && name <= ZYDIS_REGISTER_BH)
        value >>= 8;
    return value;
}

// The address of a memory operand, which may lie past the top of the guest's space when it wraps.
uint64_t address_of(const Registers& registers, const ZydisDecodedOperand& operand)
{
    uint64_t address = static_cast<uint32_t>(operand.mem.disp.value);
    if (operand.mem.base != ZYDIS_REGISTER_NONE)
        address += value_of(registers, operand.mem.base);
    if (operand.mem.index != ZYDIS_REGISTER_NONE)
        address += uint64_t{value_of(registers, operand.mem.index)} * operand.mem.scale;
    if (operand.mem.segment == ZYDIS_REGISTER_FS)
        address += registers.thread_block;
    return address;
}

// Unicorn's translator aborts at a few invalid encodings, such as a far call through a register. Nothing of the block
// has run by then, so that is an invalid instruction, reported at the block's start. The way back is per host thread.
// The handler stays for the process's life, since a debugger's single steps run the processor thousands of times a
// second; an abort outside a run gets the handling that was there before.
thread_local sigjmp_buf* abort_recovery = nullptr;
struct sigaction outer_abort = {};

void on_abort(int signal)
{
    if (abort_recovery)
        siglongjmp(*abort_recovery, 1);
    sigaction(SIGABRT, &outer_abort, nullptr);
    raise(signal);
}

void catch_aborts()
{
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = on_abort;
        action.sa_flags = SA_NODEFER;
        return sigaction(SIGABRT, &action, &outer_abort) == 0;
    }();
    (void)installed;
}

// Translated code looks for a request to stop where each block begins, before anything of the block has run, and
// Unicorn has it look after every load and store as well: a stop found there puts EIP back at the start of a block
// whose first instructions have run, so that they run twice. The emulator's own tracker has an issue about just that:
// a stop asked for from another thread, as `interrupt` makes, can land inside a block. Its engine state has a field
// `no_exit_request`, meant for another processor, that leaves those later checks out of the code that it translates;
// set before anything is translated, it leaves only the check where a block begins, which the hook of a block comes
// before. The byte is written only in a build whose library the configure step has seen keep that field at that place
// and act on it (see engine_check/probe.cpp); with any other library nothing of the engine's state is touched.
void stop_only_where_blocks_begin([[maybe_unused]] uc_engine* engine)
{
#ifdef QZ_INTERCEPT_UNICORN
    reinterpret_cast<uint8_t*>(engine)[stop_switch_offset] = 1;
#endif
}

uc_err emulate(uc_engine* engine, Address start)
{
    catch_aborts();
    sigjmp_buf recovery;
    abort_recovery = &recovery;
    volatile uc_err error = UC_ERR_INSN_INVALID;
    if (sigsetjmp(recovery, 0) == 0)
        error = uc_emu_start(engine, start, 0, 0, 0);
    abort_recovery = nullptr;
    return error;
}

} // namespace

Processor::Processor(AddressSpace& memory, QuickCalls& quick_calls) : memory_(memory), quick_calls_(quick_calls)
{
    require(uc_open(UC_ARCH_X86, UC_MODE_32, &engine_));
    require(uc_mem_map_ptr(engine_, 0, memory_size, UC_PROT_ALL, memory.host_address(0)));
    require(uc_mem_map_ptr(engine_, spare_page, page_size, UC_PROT_READ, memory.host_address(0)));
    require(uc_ctl_exits_enable(engine_)); // with an empty list of exits, no address ends a run
    stop_only_where_blocks_begin(engine_);

    const uc_cb_hookintr_t on_interrupt = [](uc_engine*, uint32_t vector, void* self) {
        static_cast<Processor*>(self)->on_interrupt(static_cast<Vector>(vector));
    };
    uc_hook hook;
    require(uc_hook_add(engine_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0));

    enter_user_mode();
    require(uc_context_alloc(engine_, &clean_state_));
    require(uc_context_save(engine_, clean_state_));
    // Where fast_stores.cpp leaves the emulator's internals alone, only the hook of each block tells which pages code
    // runs from, and only a stop made there lands between instructions: such a build runs sliced from the start.
    if (!FastStores::checks_pages())
        use_slices();
}

Processor::~Processor()
{
    uc_context_free(clean_state_);
    uc_close(engine_);
}

// The privilege level cannot be written from outside, so the processor itself makes a far return into ring 3.
void Processor::enter_user_mode()
{
    set_descriptor(memory_, kernel_code_selector, SegmentKind::kernel_code);
    set_descriptor(memory_, kernel_data_selector, SegmentKind::kernel_data);
    set_descriptor(memory_, code_selector, SegmentKind::user_code);
    set_descriptor(memory_, data_selector, SegmentKind::user_data);
    const uc_x86_mmr table{0, descriptor_table_address, thread_block_selector | 7, 0};
    uc_reg_write(engine_, UC_X86_REG_GDTR, &table);
    write(UC_X86_REG_SS, kernel_data_selector);
    write(UC_X86_REG_CS, kernel_code_selector);
    write(UC_X86_REG_CR3, page_directory_address);
    write(UC_X86_REG_CR0, cr0_protected_and_paged);

    constexpr uint32_t retf_then_int3 = 0xCCCB;
    const uint32_t boot_page[] = {retf_then_int3, boot_page_address + 1, code_selector, 0, data_selector};
    std::memcpy(memory_.host_address(boot_page_address), boot_page, sizeof boot_page);
    write(UC_X86_REG_ESP, boot_page_address + 4);
    require(uc_emu_start(engine_, boot_page_address, 0, 0, 0));
    write(UC_X86_REG_DS, data_selector);
    write(UC_X86_REG_ES, data_selector);
}

uint32_t Processor::read(int name) const
{
    uint32_t value = 0;
    uc_reg_read(engine_, name, &value);
    return value;
}

void Processor::write(int name, uint32_t value)
{
    uc_reg_write(engine_, name, &value);
}

void Processor::load(const Registers& registers)
{
    for (auto [name, field] : general_registers)
        write(name, registers.*field);
    write(UC_X86_REG_EFLAGS, (registers.eflags & user_flags) | fixed_flags);
    set_descriptor(memory_, thread_block_selector, SegmentKind::user_data, registers.thread_block);
    write(UC_X86_REG_FS, thread_block_selector);

    write(UC_X86_REG_FPCW, registers.x87_control);
    write(UC_X86_REG_FPSW, registers.x87_status);
    write(UC_X86_REG_FPTAG, registers.x87_tags);
    for (size_t i = 0; i < registers.x87_stack.size(); ++i)
        uc_reg_write(engine_, UC_X86_REG_FP0 + i, registers.x87_stack[i].data());
}

void Processor::save(Registers& registers) const
{
    for (auto [name, field] : general_registers)
        registers.*field = read(name);
    registers.eip = read(UC_X86_REG_EIP);
    registers.eflags = read(UC_X86_REG_EFLAGS);

    registers.x87_control = read(UC_X86_REG_FPCW);
    registers.x87_status = read(UC_X86_REG_FPSW);
    registers.x87_tags = read(UC_X86_REG_FPTAG);
    for (size_t i = 0; i < registers.x87_stack.size(); ++i)
        uc_reg_read(engine_, UC_X86_REG_FP0 + i, registers.x87_stack[i].data());
}

Vector Processor::run(Registers& registers)
{
    // Unicorn never finishes delivering an exception, and would make a double fault of the next one.
    uc_context_restore(engine_, clean_state_);
    drop_stale_caches();
    load(registers);
    blocks_left_ = blocks_per_slice;
    stop_vector_ = Vector::end_of_slice;

    const FastStores fast_stores(memory_, &watched_);
    const uc_err error = emulate(engine_, registers.eip);
    save(registers);
    if (error == UC_ERR_OK)
        return stop_vector_;
    return error == UC_ERR_INSN_INVALID ? Vector::invalid_opcode : Vector::general_protection;
}

bool Processor::divided_by_zero(const Registers& registers) const
{
    const auto decoded = decode_at(memory_, registers.eip);
    if (!decoded || decoded->instruction.operand_count_visible == 0)
        return true;
    const ZydisDecodedOperand& divisor = decoded->operands[0];
    const uint32_t width_mask = divisor.size >= 32 ? 0xFFFFFFFF : (1u << divisor.size) - 1;
    if (divisor.type == ZYDIS_OPERAND_TYPE_REGISTER)
        return (value_of(registers, divisor.reg.value) & width_mask) == 0;
    if (divisor.type != ZYDIS_OPERAND_TYPE_MEMORY)
        return true;
    const auto start = static_cast<Address>(address_of(registers, divisor));
    const uint32_t bytes = divisor.size / 8;
    if (!memory_.allows({start, bytes}, Access::read))
        return true;
    uint32_t value = 0;
    std::memcpy(&value, memory_.host_address(start), std::min(bytes, 4u));
    return (value & width_mask) == 0;
}

// Each memory operand of the instruction, where it lies for these registers. The stack operand of a push or a call
// lies below ESP, that of a pop or a return at it; a string instruction makes one round.
uint32_t Processor::watches_touched(const Registers& registers, AccessFault fault,
                                    std::span<const DataWatch> watches) const
{
    uint32_t bits = 0;
    const auto touch = [&](uint64_t start, uint32_t size, bool reads, bool writes) {
        for (const DataWatch& watch : watches)
            if (((watch.reads_too && reads) || writes) && start < uint64_t{watch.start} + watch.size &&
                watch.start < start + size)
                bits |= 1u << watch.number;
    };
    const auto decoded = decode_at(memory_, registers.eip);
    if (!decoded) {
        touch(fault.address, 1, fault.access == Access::read, fault.access == Access::write);
        return bits;
    }
    constexpr ZydisOperandActions reading = ZYDIS_OPERAND_ACTION_READ | ZYDIS_OPERAND_ACTION_CONDREAD;
    constexpr ZydisOperandActions writing = ZYDIS_OPERAND_ACTION_WRITE | ZYDIS_OPERAND_ACTION_CONDWRITE;
    for (const ZydisDecodedOperand& operand : std::span(decoded->operands.data(), decoded->instruction.operand_count)) {
        if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || operand.mem.type != ZYDIS_MEMOP_TYPE_MEM)
            continue;
        const bool writes = (operand.actions & writing) != 0;
        const uint32_t size = std::max<uint32_t>(operand.size / 8, 1);
        uint64_t start = address_of(registers, operand);
        if (operand.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN && operand.mem.base == ZYDIS_REGISTER_ESP && writes)
            start = static_cast<Address>(registers.esp - size);
        touch(start, size, (operand.actions & reading) != 0, writes);
    }
    return bits;
}

bool Processor::pushes_flags(const Registers& registers) const
{
    const auto decoded = decode_at(memory_, registers.eip);
    return decoded && (decoded->instruction.mnemonic == ZYDIS_MNEMONIC_PUSHFD ||
                       decoded->instruction.mnemonic == ZYDIS_MNEMONIC_PUSHF);
}

AccessFault Processor::page_fault(const Registers& registers) const
{
    // A page whose entry lets reads through faulted on a write; one that a watch of reads has taken from the guest
    // still allows reads.
    const Address address = read(UC_X86_REG_CR2);
    if (memory_.entry_allows(address & ~(page_size - 1), Access::read))
        return {address, Access::write};
    const bool is_write = memory_.allows({registers.eip, 1}, Access::read) &&
                          writes_first(memory_.host_address(registers.eip), registers, address);
    return {address, is_write ? Access::write : Access::read};
}

void Processor::use_slices()
{
    if (sliced_.load(std::memory_order_relaxed))
        return;
    const uc_cb_hookcode_t on_block = [](uc_engine*, uint64_t, uint32_t, void* self) {
        static_cast<Processor*>(self)->on_block();
    };
    // A block may end on the page after the one where it begins. A page once noted holds code for good, so that a
    // loop notes its pages once.
    const uc_cb_hookcode_t on_block_noting_code = [](uc_engine*, uint64_t address, uint32_t size, void* self) {
        Processor& processor = *static_cast<Processor*>(self);
        const std::array<Address, 2> pages = {static_cast<Address>(address) & ~(page_size - 1),
                                              static_cast<Address>(address + std::max(size, 1u) - 1) &
                                                  ~(page_size - 1)};
        if (pages != processor.last_code_pages_) {
            for (const Address page : pages)
                processor.memory_.note_code(page);
            processor.last_code_pages_ = pages;
        }
        processor.on_block();
    };
    uc_hook hook;
    require(uc_hook_add(engine_, &hook, UC_HOOK_BLOCK,
                        reinterpret_cast<void*>(FastStores::checks_pages() ? on_block : on_block_noting_code), this, 1,
                        0));
    forget_code(allocation_granularity, memory_.guest_space_end()); // what was translated so far does not call the hook
    sliced_.store(true, std::memory_order_release);
}

// Unicorn looks the start of the range up through the page tables, and the page may be gone by now.
void Processor::forget_code(Address start, Address end)
{
    write(UC_X86_REG_CR0, cr0_protected_and_paged & ~(1u << 31));
    uc_ctl_remove_cache(engine_, uint64_t{start}, uint64_t{end});
    write(UC_X86_REG_CR0, cr0_protected_and_paged);
    forget_translations();
}

// Writing CR3 from outside does not empty Unicorn's address cache, but any change to its own memory map does.
void Processor::forget_translations()
{
    uc_mem_protect(engine_, spare_page, page_size, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_protect(engine_, spare_page, page_size, UC_PROT_READ);
}

void Processor::drop_stale_caches()
{
    FastStores::forget_direct_pages();
    const StaleCaches stale = memory_.take_stale_caches();
    if (stale.code_start < stale.code_end)
        forget_code(stale.code_start, stale.code_end);
    else if (stale.translations)
        forget_translations();
}

bool Processor::watches_bytes()
{
    return FastStores::checks_pages();
}

// The address cache holds the pages as they were entered before, when every access to them was not yet checked.
void Processor::watch_pages(std::vector<Address> pages, std::vector<Address> read_pages)
{
    for (std::vector<Address>* list : {&pages, &read_pages}) {
        std::ranges::sort(*list);
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    if (pages == watched_.pages && read_pages == watched_.read_pages)
        return;
    watched_.pages = std::move(pages);
    watched_.read_pages = std::move(read_pages);
    forget_translations();
}

void Processor::set_watches(std::span<const DataWatch> watches)
{
    watched_.watches.assign(watches.begin(), watches.end());
}

void Processor::let_watched_accesses_through()
{
    watched_.letting_through = true;
    watched_.touched = 0;
}

uint32_t Processor::stop_letting_through()
{
    watched_.letting_through = false;
    return std::exchange(watched_.touched, 0);
}

// Unicorn lets a run be stopped from another thread. Unless its translated code looks for stops only where blocks
// begin, it honours such a stop after any load or store of a block too, and then puts EIP back at the start of the
// block whose first instructions have run: they would run again. A stop made on the processor's own thread, from
// the hook at the start of a block, lands before anything of that block with any release.
void Processor::interrupt() noexcept
{
    if (!sliced_.load(std::memory_order_acquire)) {
        uc_emu_stop(engine_);
        return;
    }
    interrupt_requested_.store(true, std::memory_order_release);
}

// The first reason of a run is the one that counts: a host call that has stopped the run stays to be served.
void Processor::stop(Vector vector)
{
    if (stop_vector_ == Vector::end_of_slice)
        stop_vector_ = vector;
    uc_emu_stop(engine_);
}

void Processor::on_interrupt(Vector vector)
{
    if (vector != Vector::host_call)
        return stop(vector);
    const auto result = quick_calls_.serve_quickly(read(UC_X86_REG_EAX), read(UC_X86_REG_ESP));
    if (!result)
        return stop(vector);
    write(UC_X86_REG_EAX, static_cast<uint32_t>(*result));
    write(UC_X86_REG_EDX, static_cast<uint32_t>(*result >> 32));
    drop_stale_caches();
}

void Processor::on_block()
{
    if (interrupt_requested_.load(std::memory_order_relaxed)) {
        interrupt_requested_.store(false, std::memory_order_relaxed);
        stop(Vector::end_of_slice);
    } else if (blocks_left_ == 0) {
        stop(Vector::end_of_slice);
    } else {
        --blocks_left_;
    }
}

} // namespace qz::win32

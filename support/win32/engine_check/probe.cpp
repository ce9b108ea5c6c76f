// Run by the configure step against the linked Unicorn library: whether the byte of the engine's state that the
// processor sets is the switch that it means. The engine's state must be as large as in the build that the process
// model knows, the byte must be clear in a new engine, and then it must make the difference: with it set, a stop asked
// for from another thread while a block runs always lands where a block begins, and without it such a stop lands
// after some of the block has run. Prints one line, "fits" or why not, and exits with 0 only when the library fits.
// An argument names another byte to try, as a stand-in for a library whose state keeps something else there.
#include "support/win32/stop_switch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <unicorn/unicorn.h>

namespace {

using qz::win32::engine_state_size;
using qz::win32::stop_switch_offset;

// What calloc hands out while an engine opens; the probe is linked so that the library's calls come here.
struct Allocation {
    void* start;
    size_t size;
};
constexpr size_t most_allocations = 256;
Allocation allocations[most_allocations];
size_t allocation_count = 0;
std::atomic<bool> opening = false;

} // namespace

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size)
{
    void* const start = __real_calloc(count, size);
    if (opening.load(std::memory_order_relaxed) && allocation_count < most_allocations)
        allocations[allocation_count++] = {start, count * size};
    return start;
}

namespace {

// One block of straight-line code that counts in ECX and stores the count after each step, then jumps back to itself.
// Where a stop lands, EIP and ECX agree only if no step of the block runs twice.
constexpr uint64_t guest_size = 0x10000;
constexpr uint32_t code_address = 0x1000;
constexpr uint32_t count_address = 0x8000;
constexpr uint32_t steps = 100;
constexpr uint8_t step[] = {0x83, 0xC1, 0x01, 0x89, 0x0B}; // add ecx, 1; mov [ebx], ecx
constexpr uint32_t loop_end = code_address + steps * sizeof step;
constexpr auto longest_wait = std::chrono::seconds(10); // generous, for a loaded machine

[[noreturn]] void refuse(const std::string& reason)
{
    std::printf("%s\n", reason.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

std::string hex(size_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", value);
    return text;
}

struct Guest {
    uc_engine* engine = nullptr;
    uint8_t* memory = nullptr;
    size_t state_size = 0; // 0 where the state is not one of the allocations seen
};

Guest open_guest()
{
    Guest guest;
    allocation_count = 0;
    opening = true;
    const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &guest.engine);
    opening = false;
    if (error != UC_ERR_OK)
        refuse(std::string("the emulator opens no engine: ") + uc_strerror(error));
    for (const Allocation& allocation : std::span(allocations, allocation_count)) {
        if (allocation.start == guest.engine)
            guest.state_size = allocation.size;
    }

    guest.memory = static_cast<uint8_t*>(std::aligned_alloc(0x1000, guest_size));
    if (!guest.memory)
        refuse("the probe has no memory for its guest");
    std::fill_n(guest.memory, guest_size, uint8_t{0});
    uint8_t* code = guest.memory + code_address;
    for (uint32_t i = 0; i < steps; ++i)
        code = std::copy(std::begin(step), std::end(step), code);
    const int32_t back = static_cast<int32_t>(code_address - (loop_end + 5));
    *code++ = 0xE9; // jmp rel32
    std::memcpy(code, &back, sizeof back);
    if (uc_mem_map_ptr(guest.engine, 0, guest_size, UC_PROT_ALL, guest.memory) != UC_ERR_OK ||
        uc_ctl_exits_enable(guest.engine) != UC_ERR_OK)
        refuse("the emulator does not map the probe's memory");
    return guest;
}

void close_guest(Guest& guest)
{
    uc_close(guest.engine);
    std::free(guest.memory);
}

enum class Landing { where_a_block_begins, inside_a_block };

// Starts the loop afresh, asks for a stop from another thread once the loop is seen running, and tells where the stop
// landed. A stop that never lands ends the probe, since the processor relies on it landing.
Landing stop_once(const Guest& guest)
{
    uint32_t count = 0;
    const uint32_t counter = count_address;
    uc_reg_write(guest.engine, UC_X86_REG_ECX, &count);
    uc_reg_write(guest.engine, UC_X86_REG_EBX, &counter);
    std::atomic_ref<uint32_t> stored(*reinterpret_cast<uint32_t*>(guest.memory + count_address));
    stored.store(0);

    std::atomic<bool> ended = false;
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + longest_wait;
        while (stored.load(std::memory_order_relaxed) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                refuse("the probe's guest code does not run");
        }
        uc_emu_stop(guest.engine);
        while (!ended.load()) {
            if (std::chrono::steady_clock::now() > deadline + longest_wait)
                refuse("a stop asked for from another thread does not end the run");
            std::this_thread::yield();
        }
    });
    const uc_err error = uc_emu_start(guest.engine, code_address, 0, 0, 0);
    ended = true;
    stopper.join();
    if (error != UC_ERR_OK)
        refuse(std::string("the probe's run fails: ") + uc_strerror(error));

    uint32_t eip = 0;
    uc_reg_read(guest.engine, UC_X86_REG_EIP, &eip);
    uc_reg_read(guest.engine, UC_X86_REG_ECX, &count);
    const uint32_t next_step = code_address + count % steps * sizeof step;
    const bool agree = eip == next_step || (count % steps == 0 && eip == loop_end);
    return agree ? Landing::where_a_block_begins : Landing::inside_a_block;
}

// How many of a number of stops land inside a block.
uint32_t stops_inside(const Guest& guest)
{
    constexpr uint32_t tries = 32;
    uint32_t inside = 0;
    for (uint32_t i = 0; i < tries; ++i)
        inside += stop_once(guest) == Landing::inside_a_block;
    return inside;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t offset = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : stop_switch_offset;

    Guest with_switch = open_guest();
    if (with_switch.state_size == 0)
        refuse("the engine's state is not allocated where the check sees it");
    if (with_switch.state_size != engine_state_size)
        refuse("the engine's state is " + hex(with_switch.state_size) + " bytes, not " + hex(engine_state_size));
    if (offset >= with_switch.state_size)
        refuse("byte " + hex(offset) + " lies outside the engine's state");
    uint8_t* const switch_byte = reinterpret_cast<uint8_t*>(with_switch.engine) + offset;
    if (*switch_byte != 0)
        refuse("byte " + hex(offset) + " of a new engine's state is not clear");
    *switch_byte = 1;
    const uint32_t inside_with_switch = stops_inside(with_switch);
    close_guest(with_switch);
    if (inside_with_switch != 0)
        refuse("with byte " + hex(offset) + " set, a stop from another thread still lands inside a block");

    Guest without_switch = open_guest();
    const uint32_t inside_without_switch = stops_inside(without_switch);
    close_guest(without_switch);
    if (inside_without_switch == 0)
        refuse("a stop from another thread lands where a block begins without byte " + hex(offset) +
               ", so it is not what the processor needs");

    std::printf("fits\n");
    return 0;
}

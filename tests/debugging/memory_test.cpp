// Reading a debugged program's memory: from the file of its memory, which the program hands over, the debugger reads
// without waking it, and every answer is the one that the program gives through its port.
#include "tests/debugging/session.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <ostream>
#include <sys/wait.h>
#include <vector>

namespace qz::test {
namespace {

// What a read answers.
struct Answer {
    bool succeeded = false;
    uint32_t done = 0;
    DWORD error = 0;
    std::vector<uint8_t> bytes; // those read
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << (answer.succeeded ? "read " : "failed with ") << answer.error << ", " << answer.done << " bytes";
}

struct ReadCase {
    const char* what;
    uint32_t offset; // from the image's base, or the address itself when `absolute`
    uint32_t size;
    bool absolute = false;
};

// The image is followed by an address that nothing holds.
constexpr uint32_t image_end = 0xFFFFFFFF; // an offset that stands for the end of the image
const ReadCase read_cases[] = {
    {"the image's header", 0, 64},
    {"across a page boundary inside the image", 0xFF0, 0x20},
    {"nothing", 0, 0},
    {"into the page after the image", image_end - 8, 16},
    {"from the page after the image", image_end, 4},
    {"a long read that runs off the image", image_end - 0x1800, 0x5000},
    {"the first page", 0, 4, true},
    {"the processor's own tables", 0xC0000000, 4, true},
    {"across the end of the address space", 0xFFFFF000, 0x2000, true},
};

uint32_t address_of(const ReadCase& read, uint32_t base, uint32_t image_size)
{
    if (read.absolute)
        return read.offset;
    return read.offset >= image_end - 0x10000 ? base + image_size - (image_end - read.offset) : base + read.offset;
}

// The programs' memory files that this process has mapped.
size_t memory_files_mapped()
{
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("/memfd:guest memory") != std::string::npos;
    return count;
}

class Memory : public Debugging {
protected:
    Answer read_answer(uint32_t address, uint32_t size)
    {
        Answer answer;
        answer.bytes.resize(size);
        SetLastError(0);
        answer.succeeded = ReadProcessMemory(process_, address, answer.bytes.data(), size, &answer.done);
        answer.error = answer.succeeded ? 0 : GetLastError();
        answer.bytes.resize(answer.done);
        return answer;
    }

    // The program started by a debugger of our own that speaks to its port, and stopped at its creation.
    int start_by_hand(const std::string& name, uint32_t& base)
    {
        int sockets[2] = {-1, -1};
        EXPECT_TRUE(debug_port::make_socket_pair(sockets));
        std::vector<std::string> environment = {debug_port::descriptor_setting(sockets[1], false)};
        const debug_port::Started started = debug_port::start_program({built_file("bin/qzrun"), path(name + ".exe")},
                                                                      environment, path().c_str(), sockets[1]);
        close(sockets[1]);
        EXPECT_EQ(started.error, 0);
        by_hand_ = started.process_id;
        debug_port::Header header = {};
        std::vector<uint8_t> body;
        EXPECT_TRUE(debug_port::receive(sockets[0], header, body)); // a descriptor that comes with it is dropped
        debug_port::EventRecord record = {};
        std::span<const uint8_t> rest = body;
        EXPECT_EQ(header.kind, debug_port::Message::event);
        EXPECT_TRUE(debug_port::take(rest, record));
        EXPECT_EQ(record.code, CREATE_PROCESS_DEBUG_EVENT);
        base = record.image_base;
        return sockets[0];
    }

    static Answer port_answer(int socket, uint32_t address, uint32_t size)
    {
        Answer answer;
        EXPECT_TRUE(debug_port::send(socket, debug_port::Message::read_memory,
                                     debug_port::bytes_of(debug_port::RangeRequest{address, size})));
        debug_port::Header header = {};
        std::vector<uint8_t> body;
        EXPECT_TRUE(debug_port::receive(socket, header, body));
        std::span<const uint8_t> rest = body;
        EXPECT_TRUE(debug_port::take(rest, answer.error));
        answer.succeeded = answer.error == 0;
        answer.done = static_cast<uint32_t>(rest.size());
        answer.bytes.assign(rest.begin(), rest.end());
        return answer;
    }

    void TearDown() override
    {
        if (by_hand_ != 0) {
            kill(static_cast<pid_t>(by_hand_), SIGKILL);
            waitpid(static_cast<pid_t>(by_hand_), nullptr, 0);
        }
    }

    // Ends the program, which stands at an event or runs.
    void end_program(bool stands = true)
    {
        ASSERT_TRUE(TerminateProcess(process_, 0));
        if (stands)
            go_on();
        while (next_event().dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
            go_on();
        go_on();
    }

    uint32_t by_hand_ = 0;
};

TEST_F(Memory, ReadsFromTheFileAnswerAsThePortDoes)
{
    build("counting");
    const size_t mapped = memory_files_mapped();
    start("counting", DEBUG_ONLY_THIS_PROCESS);
    const DEBUG_EVENT event = next_event();
    EXPECT_EQ(memory_files_mapped(), mapped + 1);
    const uint32_t base = event.u.CreateProcessInfo.lpBaseOfImage;
    MODULEINFO module = {};
    ASSERT_TRUE(GetModuleInformation(process_, base, &module, sizeof module));

    uint32_t by_hand_base = 0;
    const int socket = start_by_hand("counting", by_hand_base);
    ASSERT_EQ(by_hand_base, base);
    for (const ReadCase& read : read_cases) {
        SCOPED_TRACE(read.what);
        const uint32_t address = address_of(read, base, module.SizeOfImage);
        const Answer expected = port_answer(socket, address, read.size);
        EXPECT_EQ(read_answer(address, read.size), expected);
        // Again, from what the debugger keeps of the stop.
        EXPECT_EQ(read_answer(address, read.size), expected);
    }
    close(socket);

    end_program();
    EXPECT_EQ(memory_files_mapped(), mapped);
}

// On an old host KERNEL32 lies in the upper arena, and the debugger queries, reads, protects and writes its code there
// as anywhere else, though a write only into a page made writable: the program then runs into the breakpoint written
// there. The arena is no part of NT's space.
TEST_F(Memory, TheOldHostsUpperArenaIsServedAsTheProgramsOwnMemory)
{
    constexpr uint32_t upper_arena_start = 0xBF000000, upper_arena_end = 0xC0000000;
    build("arena");
    const std::optional<std::string> saved =
        std::getenv(host_variable) ? std::optional(std::string(std::getenv(host_variable))) : std::nullopt;
    const struct {
        const char* setting;
        bool arena;
    } cases[] = {{"NT", false}, {"95", true}};
    for (const auto& host : cases) {
        SCOPED_TRACE(host.setting);
        setenv(host_variable, host.setting, 1);
        start("arena", DEBUG_ONLY_THIS_PROCESS);
        const uint32_t base = next_event().u.CreateProcessInfo.lpBaseOfImage;
        DEBUG_EVENT event = next_exception();
        while (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionAddress - base >= 0x10000)
            event = next_exception(); // the loader's breakpoint
        ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
        const uint32_t thunk = context().Eax;
        ASSERT_EQ(read<uint16_t>(thunk), 0x25FF) << "an indirect jump through the import cell";
        const uint32_t target = read<uint32_t>(read<uint32_t>(thunk + 2));
        EXPECT_EQ(target >= upper_arena_start && target < upper_arena_end, host.arena) << std::hex << target;

        MEMORY_BASIC_INFORMATION info = {};
        ASSERT_EQ(VirtualQueryEx(process_, target, &info, sizeof info), sizeof info) << GetLastError();
        EXPECT_EQ(info.State, MEM_COMMIT);
        EXPECT_EQ(info.Protect, PAGE_EXECUTE_READ);
        EXPECT_EQ(info.AllocationBase, target & 0xFFFF0000) << "KERNEL32's image";
        // A free place of the arena is free there and no address at all on NT; the rest of the upper half never is.
        const uint32_t free_place = upper_arena_start + 0x800000;
        EXPECT_EQ(VirtualQueryEx(process_, free_place, &info, sizeof info) == sizeof info, host.arena);
        if (host.arena) {
            EXPECT_EQ(info.State, MEM_FREE);
        }
        EXPECT_EQ(VirtualQueryEx(process_, 0x90000000, &info, sizeof info), 0u);

        DWORD old = 0;
        const uint32_t page = target & ~0xFFFu;
        ASSERT_TRUE(VirtualProtectEx(process_, page, 4096, PAGE_NOACCESS, &old)) << GetLastError();
        EXPECT_EQ(old, PAGE_EXECUTE_READ);
        uint8_t byte = 0;
        EXPECT_FALSE(ReadProcessMemory(process_, target, &byte, 1, nullptr));
        ASSERT_TRUE(VirtualProtectEx(process_, page, 4096, PAGE_EXECUTE_READ, &old));
        EXPECT_EQ(old, PAGE_NOACCESS);
        // The old hosts' shared pages take a debugger's write only once they are writable.
        const uint8_t int3 = 0xCC;
        uint32_t done = 0;
        EXPECT_EQ(WriteProcessMemory(process_, target, &int3, 1, &done) != 0, !host.arena);
        if (host.arena) {
            EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
            ASSERT_TRUE(VirtualProtectEx(process_, page, 4096, PAGE_READWRITE, &old));
            write<uint8_t>(target, 0xCC);
            ASSERT_TRUE(VirtualProtectEx(process_, page, 4096, old, &old));
        }
        EXPECT_EQ(read<uint8_t>(target), 0xCC);

        event = next_exception();
        ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
        EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionAddress, target) << "the program ran into it";
        end_program();
    }
    if (saved)
        setenv(host_variable, saved->c_str(), 1);
    else
        unsetenv(host_variable);
}

// The old hosts do not trace their shared system code: a single step that enters it is reported where the thread
// comes back, behind the call, as a step over would be; on NT the step stops at the system DLL's first instruction.
TEST_F(Memory, AnOldHostsSingleStepRunsTheSystemsCodeWhole)
{
    build("arena");
    const std::optional<std::string> saved =
        std::getenv(host_variable) ? std::optional(std::string(std::getenv(host_variable))) : std::nullopt;
    for (const char* host : {"NT", "95"}) {
        SCOPED_TRACE(host);
        setenv(host_variable, host, 1);
        start("arena", DEBUG_ONLY_THIS_PROCESS);
        const uint32_t base = next_event().u.CreateProcessInfo.lpBaseOfImage;
        DEBUG_EVENT event = next_exception();
        while (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionAddress - base >= 0x10000)
            event = next_exception();
        const uint32_t thunk = context().Eax;
        const uint32_t target = read<uint32_t>(read<uint32_t>(thunk + 2));
        const uint32_t behind = context().Eip + 5; // the call of the thunk is the next instruction
        std::vector<uint32_t> stops;
        for (int step = 0; step < 3; ++step) {
            CONTEXT registers = context();
            registers.EFlags |= 0x100;
            set(registers);
            event = next_exception();
            ASSERT_EQ(code_of(event), EXCEPTION_SINGLE_STEP);
            stops.push_back(context().Eip);
        }
        if (std::string(host) == "NT")
            EXPECT_THAT(stops, testing::ElementsAre(thunk, target, testing::Ne(behind)));
        else
            EXPECT_THAT(stops, testing::ElementsAre(thunk, behind, behind + 2))
                << "the next instruction is xor eax,eax";
        end_program();
    }
    if (saved)
        setenv(host_variable, saved->c_str(), 1);
    else
        unsetenv(host_variable);
}

TEST_F(Memory, ReadsWhileTheProgramRunsSeeItGoOnAndEveryChange)
{
    build("counting");
    start("counting", DEBUG_ONLY_THIS_PROCESS);
    const uint32_t base = next_event().u.CreateProcessInfo.lpBaseOfImage;
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT);
    const LPVOID counter = context().Ebx;
    EXPECT_EQ(read<uint32_t>(counter), 0u);
    go_on();

    // The counter moves on between reads, which the program serves without a stop.
    const auto moves_on_from = [&](uint32_t value) {
        for (uint32_t reads = 0; reads < 100000000; ++reads)
            if (read<uint32_t>(counter) != value)
                return true;
        return false;
    };
    EXPECT_TRUE(moves_on_from(read<uint32_t>(counter)));

    // A write while it runs: the program counts on from there.
    write<uint32_t>(counter, 0x40000000);
    EXPECT_GE(read<uint32_t>(counter), 0x40000000u);

    // A page made inaccessible cannot be read until its protection is back.
    DWORD protection = 0;
    const uint16_t signature = read<uint16_t>(base);
    ASSERT_TRUE(VirtualProtectEx(process_, base, 4, PAGE_NOACCESS, &protection));
    EXPECT_EQ(read_answer(base, 2), (Answer{false, 0, ERROR_PARTIAL_COPY, {}}));
    ASSERT_TRUE(VirtualProtectEx(process_, base, 4, protection, &protection));
    EXPECT_EQ(read<uint16_t>(base), signature);
    end_program(false);
}

TEST_F(Memory, AProgramThatEndedOrDiedIsReadAsThroughItsPort)
{
    build("counting");

    // At the event of its end the program is there to be read; after it, it is not, through the handle of its start
    // (the one of its first event went with its end).
    const PROCESS_INFORMATION first = start("counting", DEBUG_ONLY_THIS_PROCESS);
    const uint32_t base = next_event().u.CreateProcessInfo.lpBaseOfImage;
    ASSERT_TRUE(TerminateProcess(process_, 0));
    go_on();
    DEBUG_EVENT event = {};
    while ((event = next_event()).dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
        go_on();
    EXPECT_EQ(read<uint16_t>(base), 0x5A4Du);
    go_on();
    EXPECT_EQ(read_answer(base, 2), (Answer{false, 0, ERROR_INVALID_HANDLE, {}}));
    process_ = first.hProcess;
    EXPECT_EQ(read_answer(base, 2), (Answer{false, 0, ERROR_ACCESS_DENIED, {}}));

    // Killed while it stands at an event: what was not read before it died cannot be read now.
    const PROCESS_INFORMATION started = start("counting", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    EXPECT_EQ(read<uint16_t>(base), 0x5A4Du);
    kill(static_cast<pid_t>(started.dwProcessId), SIGKILL);
    siginfo_t ended = {};
    ASSERT_EQ(waitid(P_PID, started.dwProcessId, &ended, WEXITED | WNOWAIT), 0); // dead, and left for the debugger
    EXPECT_EQ(read_answer(base + 0x1000, 4), (Answer{false, 0, ERROR_PROCESS_ABORTED, {}}));
    go_on();
    while ((event = next_event()).dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
        go_on();
    EXPECT_EQ(event.u.ExitProcess.dwExitCode, ERROR_PROCESS_ABORTED);
    go_on();
}

} // namespace
} // namespace qz::test

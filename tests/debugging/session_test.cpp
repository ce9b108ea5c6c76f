// Programs under a debugger, driven through the Win32 debugging calls alone, as a debugger would drive them.
#include "tests/debugging/session.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/wait.h>

namespace qz::test {
namespace {

using namespace debugging;
using testing::ElementsAre;
using testing::HasSubstr;

TEST_F(Debugging, SessionFromCreationToExit)
{
    build("session");
    const PROCESS_INFORMATION started = start("session", DEBUG_ONLY_THIS_PROCESS);

    // The start: the process, its DLLs, the loader's breakpoint, then the entry point, where we stop it.
    DEBUG_EVENT event = next_event();
    ASSERT_EQ(event.dwDebugEventCode, CREATE_PROCESS_DEBUG_EVENT);
    EXPECT_EQ(event.dwProcessId, started.dwProcessId);
    EXPECT_EQ(event.dwThreadId, started.dwThreadId);
    const CREATE_PROCESS_DEBUG_INFO created = event.u.CreateProcessInfo;
    EXPECT_EQ(created.lpBaseOfImage, 0x400000u);
    ASSERT_NE(created.lpStartAddress, 0u);
    EXPECT_THAT(platform::read_text_file(path("session.exe")).value().substr(0, 2), "MZ");
    const LPVOID name_pointer = read<LPVOID>(created.lpImageName);
    EXPECT_EQ(read<char>(name_pointer + static_cast<uint32_t>(path("session.exe").size()) - 3), 'e');

    std::vector<std::string> dlls;
    for (go_on(); (event = next_event()).dwDebugEventCode == LOAD_DLL_DEBUG_EVENT; go_on()) {
        char name[64] = {};
        GetModuleBaseNameA(process_, event.u.LoadDll.lpBaseOfDll, name, sizeof name);
        dlls.emplace_back(name);
    }
    EXPECT_THAT(dlls, ElementsAre("NTDLL.DLL", "KERNEL32.DLL", "QZCRT.DLL"));
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT) << event.dwDebugEventCode;
    EXPECT_TRUE(event.u.Exception.dwFirstChance);
    const LPVOID loader_breakpoint = event.u.Exception.ExceptionRecord.ExceptionAddress;
    EXPECT_EQ(read<uint8_t>(loader_breakpoint), 0xCC);
    EXPECT_EQ(context().Eip, loader_breakpoint + 1);

    // An int3 of our own at the entry point: hit, then put back and stepped over as a debugger does.
    const uint8_t entry_byte = read<uint8_t>(created.lpStartAddress);
    write<uint8_t>(created.lpStartAddress, 0xCC);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionAddress, created.lpStartAddress);
    CONTEXT registers = context();
    EXPECT_EQ(registers.Eip, created.lpStartAddress + 1);
    write<uint8_t>(created.lpStartAddress, entry_byte);
    registers.Eip = created.lpStartAddress;
    set(registers);

    go_on();
    event = next_event();
    ASSERT_EQ(event.dwDebugEventCode, OUTPUT_DEBUG_STRING_EVENT);
    char text[32] = {};
    uint32_t done = 0;
    ReadProcessMemory(process_, event.u.DebugString.lpDebugStringData, text, event.u.DebugString.nDebugStringLength,
                      &done);
    EXPECT_STREQ(text, "hello, debugger");

    // The copy, one round of `rep movsb` at each step, with the trap flag clear in every stop.
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    registers = context();
    const LPVOID copy = registers.Eip, planted = registers.Ebx, target = registers.Edi;
    std::vector<DWORD> counts;
    while (registers.Eip == copy) {
        registers.EFlags |= 0x100;
        set(registers);
        event = next_exception();
        ASSERT_EQ(code_of(event), EXCEPTION_SINGLE_STEP);
        registers = context();
        EXPECT_EQ(registers.EFlags & 0x100, 0u);
        counts.push_back(registers.Ecx);
    }
    EXPECT_THAT(counts, ElementsAre(4, 3, 2, 1, 0));
    EXPECT_EQ(registers.Eip, copy + 2);
    EXPECT_EQ(read<uint32_t>(target), 0x64636261u);

    // A breakpoint planted ahead, and a register changed: the program's exit code is what we put in EAX.
    write<uint8_t>(planted, 0xCC);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionAddress, planted);
    registers = context();
    write<uint8_t>(planted, 0xA3); // the first byte of `mov result,eax`
    registers.Eip = planted;
    registers.Eax = 42;
    set(registers);

    // A variable watched by page protection: the write faults, and goes ahead once the page is writable again.
    event = next_exception();
    const LPVOID watched = context().Ebx;
    DWORD old_protection = 0;
    ASSERT_TRUE(VirtualProtectEx(process_, watched, 4, PAGE_READONLY, &old_protection)) << GetLastError();
    EXPECT_EQ(old_protection, PAGE_READWRITE);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionInformation[0], 1u);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionInformation[1], watched);
    EXPECT_EQ(read<uint32_t>(watched), 0u);
    ASSERT_TRUE(VirtualProtectEx(process_, watched, 4, old_protection, &old_protection));
    EXPECT_EQ(old_protection, PAGE_READONLY);

    // A debug register that watches writes of 4 bytes: the read goes by, the write stops the thread behind it.
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(read<uint32_t>(watched), 8u);
    const LPVOID flagged = context().Ebx;
    registers = {};
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr0 = flagged;
    registers.Dr7 = 0x1 | 0x1 << 16 | 0x3 << 18;
    set(registers);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_SINGLE_STEP);
    EXPECT_EQ(read<uint32_t>(flagged), 9u);
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS | CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    EXPECT_EQ(registers.Dr6 & 0xF, 1u);
    EXPECT_EQ(registers.Eip, event.u.Exception.ExceptionRecord.ExceptionAddress);
    EXPECT_EQ(read<uint8_t>(registers.Eip), 0x8B); // the read behind the write
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr6 = registers.Dr7 = 0;
    set(registers);

    // Two threads: the worker, suspended, does not count; resumed, it does.
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    const LPVOID counter = context().Ebx;
    const DWORD main_thread = event.dwThreadId;
    HANDLE worker = 0;
    for (const auto& [id, handle] : threads_)
        if (id != main_thread)
            worker = handle;
    ASSERT_NE(worker, 0u);
    event = next_exception();
    EXPECT_EQ(SuspendThread(worker), 0u);
    const uint32_t suspended_at = read<uint32_t>(counter);
    event = next_exception();
    EXPECT_EQ(read<uint32_t>(counter), suspended_at);
    EXPECT_EQ(ResumeThread(worker), 1u);
    event = next_exception();
    EXPECT_GT(read<uint32_t>(counter), suspended_at);

    event = next_exception();
    ASSERT_EQ(event.dwDebugEventCode, EXIT_PROCESS_DEBUG_EVENT);
    EXPECT_EQ(event.u.ExitProcess.dwExitCode, 42u);
    go_on();
    DWORD exit_code = 0;
    EXPECT_EQ(WaitForSingleObject(started.hProcess, patience_ms), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &exit_code));
    EXPECT_EQ(exit_code, 42u);

    // The handles that the events gave went with the end of the program; those of its start are ours to close, and
    // with the last of them the ended program is forgotten.
    EXPECT_FALSE(CloseHandle(process_));
    for (const auto& [id, handle] : threads_)
        EXPECT_FALSE(CloseHandle(handle)) << id;
    process_ = 0;
    threads_.clear();
    EXPECT_TRUE(CloseHandle(started.hThread));
    const HANDLE again = OpenProcess(PROCESS_ALL_ACCESS, FALSE, started.dwProcessId);
    EXPECT_NE(again, 0u) << "the program was forgotten while a handle of it was open";
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(CloseHandle(started.hProcess));
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, started.dwProcessId), 0u);
}

TEST_F(Debugging, MemoryAndRegistersAsWindowsReportsThem)
{
    build("session");
    start("session", DEBUG_ONLY_THIS_PROCESS);
    DEBUG_EVENT event = next_event();
    const LPVOID base = event.u.CreateProcessInfo.lpBaseOfImage;
    MODULEINFO module = {};
    ASSERT_TRUE(GetModuleInformation(process_, base, &module, sizeof module));
    EXPECT_EQ(module.EntryPoint, event.u.CreateProcessInfo.lpStartAddress);

    // A read or write that runs into an unmapped page does what it can and says so.
    uint8_t bytes[16] = {};
    uint32_t done = 0;
    EXPECT_FALSE(ReadProcessMemory(process_, base + module.SizeOfImage - 8, bytes, sizeof bytes, &done));
    EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
    EXPECT_EQ(done, 8u);
    EXPECT_FALSE(WriteProcessMemory(process_, 0x1000, bytes, 4, &done));
    EXPECT_EQ(done, 0u);

    MEMORY_BASIC_INFORMATION region = {};
    ASSERT_EQ(VirtualQueryEx(process_, base + 0x10, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.BaseAddress, base);
    EXPECT_EQ(region.AllocationBase, base);
    EXPECT_EQ(region.State, MEM_COMMIT);
    ASSERT_EQ(VirtualQueryEx(process_, 0x10000, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.State, MEM_FREE);
    DWORD old_protection = 0;
    EXPECT_FALSE(VirtualProtectEx(process_, 0x10000, 4, PAGE_READONLY, &old_protection));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(VirtualProtectEx(process_, base, 4, 0x77, &old_protection));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Groups of the context are read and written alone; FS is the thread block.
    CONTEXT registers = {};
    registers.ContextFlags = CONTEXT_SEGMENTS;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    EXPECT_EQ(registers.Eip, 0u);
    LDT_ENTRY fs = {};
    ASSERT_TRUE(GetThreadSelectorEntry(thread(), registers.SegFs, &fs));
    EXPECT_EQ(fs.BaseLow | fs.BaseMid << 16 | fs.BaseHi << 24, event.u.CreateProcessInfo.lpThreadLocalBase);
    EXPECT_FALSE(GetThreadSelectorEntry(thread(), 0x77, &fs));

    registers.ContextFlags = CONTEXT_FULL | CONTEXT_FLOATING_POINT;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    const CONTEXT before = registers;
    registers.ContextFlags = CONTEXT_INTEGER;
    registers.Eax = 0x1234;
    registers.Eip = 0x99;
    registers.FloatSave.ControlWord = 0;
    set(registers);
    registers.ContextFlags = CONTEXT_FULL | CONTEXT_FLOATING_POINT;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    EXPECT_EQ(registers.Eax, 0x1234u);
    EXPECT_EQ(registers.Eip, before.Eip);
    EXPECT_EQ(registers.FloatSave.ControlWord & 0xFFFF, 0x27Fu);

    // ST0 comes first in the register area, whatever the physical top.
    registers.ContextFlags = CONTEXT_FLOATING_POINT;
    registers.FloatSave.StatusWord = 5 << 11;
    std::fill(std::begin(registers.FloatSave.RegisterArea), std::end(registers.FloatSave.RegisterArea), 0);
    registers.FloatSave.RegisterArea[9] = 0x3F; // ST0's exponent
    set(registers);
    registers.FloatSave.RegisterArea[9] = 0;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    EXPECT_EQ(registers.FloatSave.RegisterArea[9], 0x3F);
    EXPECT_EQ(registers.FloatSave.RegisterArea[19], 0);

    EXPECT_TRUE(TerminateProcess(process_, 5));
    go_on();
    while ((event = next_event()).dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
        go_on();
    EXPECT_EQ(event.u.ExitProcess.dwExitCode, 5u);
    go_on();
}

// The answers of a stopped program may be kept while it stands, but a write, a change of protection or of a register,
// and a run each show at once.
TEST_F(Debugging, AnswersAtAStopFollowEveryChange)
{
    build("session");
    start("session", DEBUG_ONLY_THIS_PROCESS);
    DEBUG_EVENT event = next_event();
    const LPVOID word = event.u.CreateProcessInfo.lpBaseOfImage + 0x40;
    const uint32_t old = read<uint32_t>(word);
    write<uint32_t>(word, old ^ 0x5A5A5A5A);
    EXPECT_EQ(read<uint32_t>(word), old ^ 0x5A5A5A5A);
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtectEx(process_, word, 4, PAGE_NOACCESS, &protection));
    uint32_t value = 0, done = 7;
    EXPECT_FALSE(ReadProcessMemory(process_, word, &value, sizeof value, &done));
    EXPECT_EQ(done, 0u);
    ASSERT_TRUE(VirtualProtectEx(process_, word, 4, protection, &protection));
    EXPECT_EQ(read<uint32_t>(word), old ^ 0x5A5A5A5A);
    write<uint32_t>(word, old);

    // The loader's breakpoint, then the one before the copy: two rounds of it, where the program was to do four.
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT);
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT);
    CONTEXT registers = context();
    const LPVOID target = registers.Edi;
    const uint32_t before = read<uint32_t>(target);
    registers.Ecx = 2;
    set(registers);
    EXPECT_EQ(context().Ecx, 2u);
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(context().Ecx, 0u);
    EXPECT_EQ(read<uint32_t>(target), (before & 0xFFFF0000) | 0x6261);
    EXPECT_TRUE(TerminateProcess(process_, 0));
    go_on();
    while (next_event().dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
        go_on();
    go_on();
}

// Breakpoints that the thread steps past in its continue, on a write, a call, a repeated move and a relative branch:
// each instruction runs once a round where it lies, the int3s stay, and a watch that a step hits is still reported.
TEST_F(Debugging, AThreadStepsPastBreakpointsInItsContinue)
{
    build("past");
    start("past", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the program's own
    const CONTEXT at_start = context();
    const LPVOID spot = at_start.Ebx, total = read<uint32_t>(spot + 2);
    std::map<LPVOID, uint8_t> originals;
    std::map<LPVOID, int> hits;
    for (const LPVOID address : {at_start.Ebx, at_start.Esi, at_start.Edx, at_start.Edi}) {
        originals[address] = read<uint8_t>(address);
        write<uint8_t>(address, 0xCC);
    }
    go_on();
    int watched = 0;
    for (DEBUG_EVENT event = next_event(); event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT; event = next_event()) {
        ASSERT_EQ(event.dwDebugEventCode, EXCEPTION_DEBUG_EVENT);
        CONTEXT registers = context();
        if (code_of(event) == EXCEPTION_SINGLE_STEP) {
            // The step of the fiftieth round's write: the watch is reported behind the instruction, where it lies.
            ++watched;
            EXPECT_EQ(registers.Eip, spot + 7);
            registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
            ASSERT_TRUE(GetThreadContext(thread(), &registers));
            EXPECT_EQ(registers.Dr6 & 0xF, 1u);
            registers.Dr6 = registers.Dr7 = 0;
            set(registers);
            go_on();
            continue;
        }
        ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
        const LPVOID address = event.u.Exception.ExceptionRecord.ExceptionAddress;
        ASSERT_TRUE(originals.contains(address)) << std::hex << address;
        EXPECT_EQ(read<uint8_t>(address), 0xCC);
        ++hits[address];
        registers.Eip = address;
        if (address == spot && hits[address] == 50) {
            registers.ContextFlags |= CONTEXT_DEBUG_REGISTERS;
            registers.Dr0 = total;
            registers.Dr7 = 0x000D0001; // a write of 4 bytes
        }
        set(registers);
        ASSERT_TRUE(ContinueDebugEventPastBreakpoint(last_.dwProcessId, last_.dwThreadId, DBG_CONTINUE, address,
                                                     originals[address]))
            << GetLastError();
    }
    for (const auto& [address, original] : originals)
        EXPECT_EQ(hits[address], 100) << std::hex << address;
    EXPECT_EQ(watched, 1);
    EXPECT_EQ(last_.u.ExitProcess.dwExitCode, 700u);
    go_on();
}

// Debug registers on words of a busy heap block: each instruction that touches a watched word, and only those, stops
// the thread behind it with the register's bit in DR6, however the access lies on the word; the accesses around them
// run as they would unwatched, so that flags pushed beside them hold no trap flag.
TEST_F(Debugging, DebugRegistersStopBehindEachAccessOfTheirWordsAndLeaveTheRestOfThePageAlone)
{
    build("heapwatch");
    start("heapwatch", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the program's own
    const LPVOID block = context().Ebx;
    CONTEXT registers = {};
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr0 = block + 32;
    registers.Dr1 = block + 40;
    registers.Dr7 = 0x1 | 0x1 << 16 | 0x3 << 18 | 0x4 | 0x3 << 20 | 0x1 << 22; // writes of 4 bytes; any access of 2
    set(registers);

    struct Hit {
        uint32_t word; // what the watched word holds behind the instruction
        uint8_t next;  // the first byte of the instruction behind it
        DWORD bits;    // of DR6
    };
    const Hit expected[] = {{5, 0xC7, 1}, {0xAABB, 0x83, 1}, {0xAABC, 0x8D, 1}, {0xAABC, 0x89, 1}, {0xAABC, 0xCC, 2}};
    for (const Hit& hit : expected) {
        const DEBUG_EVENT event = next_exception();
        ASSERT_EQ(code_of(event), EXCEPTION_SINGLE_STEP) << std::hex << hit.word;
        registers.ContextFlags = CONTEXT_DEBUG_REGISTERS | CONTEXT_FULL;
        ASSERT_TRUE(GetThreadContext(thread(), &registers));
        EXPECT_EQ(registers.Dr6 & 0xF, hit.bits) << std::hex << hit.word;
        EXPECT_EQ(read<uint32_t>(block + 32), hit.word);
        EXPECT_EQ(registers.Eip, event.u.Exception.ExceptionRecord.ExceptionAddress);
        EXPECT_EQ(read<uint8_t>(registers.Eip), hit.next) << std::hex << hit.word;
        EXPECT_EQ(registers.EFlags & 0x100, 0u);
        registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
        registers.Dr6 = 0;
        set(registers);
    }
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(read<uint16_t>(block + 42), 1u); // the neighbours' last round
    const DWORD pushed_flags = run_to_exit().u.ExitProcess.dwExitCode;
    EXPECT_EQ(pushed_flags & 0x100, 0u) << std::hex << pushed_flags;
    go_on();
}

// A watch of reads on a read-only page: reading the page is no fault, and only the read of the word stops.
TEST_F(Debugging, AWatchOfReadsOnAReadOnlyPageStopsBehindTheReadOfItsWordAlone)
{
    build("readwatch");
    start("readwatch", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the program's own
    const LPVOID word = context().Ebx;
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtectEx(process_, word, 4, PAGE_READONLY, &protection));
    CONTEXT registers = {};
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr0 = word;
    registers.Dr7 = 0x1 | 0x3 << 16 | 0x3 << 18; // any access of 4 bytes
    set(registers);
    const DEBUG_EVENT event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_SINGLE_STEP);
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS | CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread(), &registers));
    EXPECT_EQ(registers.Dr6 & 0xF, 1u);
    EXPECT_EQ(registers.Eax, 10u);
    EXPECT_EQ(run_to_exit().u.ExitProcess.dwExitCode, 10u);
    go_on();
}

// Stores to a watched page are made quickly while the page holds only data; once code runs from it, a store that
// changes the code must drop what was translated from it, so that the second call returns the new value.
TEST_F(Debugging, CodeWrittenOntoAWatchedHeapPageRunsAsItWasLastWritten)
{
    build("heapcode");
    start("heapcode", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the program's own
    CONTEXT registers = {};
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr0 = context().Ebx + 48;
    registers.Dr7 = 0x1 | 0x1 << 16 | 0x3 << 18; // writes of 4 bytes
    set(registers);
    EXPECT_EQ(run_to_exit().u.ExitProcess.dwExitCode, 3u);
    go_on();
}

// A call served during the run that frees the block of a watched page takes the page away, and the next store to it
// is refused, as it is unwatched.
TEST_F(Debugging, AStoreIntoAFreedBlockOnAWatchedPageIsRefused)
{
    build("heapfree");
    start("heapfree", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the loader's
    ASSERT_EQ(code_of(next_exception()), EXCEPTION_BREAKPOINT); // the program's own
    const LPVOID block = context().Ebx;
    CONTEXT registers = {};
    registers.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    registers.Dr0 = block + 48;
    registers.Dr7 = 0x1 | 0x1 << 16 | 0x3 << 18; // writes of 4 bytes
    set(registers);
    const DEBUG_EVENT event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionInformation[0], 1u);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionInformation[1], block + 8);
}

// What a debugger does at the loader's breakpoint to get a page of its own: it calls VirtualAlloc in the program,
// which returns onto the breakpoint, then runs a stub there, then puts the thread back as it was.
TEST_F(Debugging, TheLoaderBreakpointCanCallIntoTheProgram)
{
    build("session");
    start("session", DEBUG_ONLY_THIS_PROCESS);
    DEBUG_EVENT event = next_event();
    LPVOID kernel32 = 0;
    for (go_on(); (event = next_event()).dwDebugEventCode == LOAD_DLL_DEBUG_EVENT; go_on()) {
        char name[64] = {};
        GetModuleBaseNameA(process_, event.u.LoadDll.lpBaseOfDll, name, sizeof name);
        if (std::string(name) == "KERNEL32.DLL")
            kernel32 = event.u.LoadDll.lpBaseOfDll;
    }
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    const LPVOID loader_breakpoint = event.u.Exception.ExceptionRecord.ExceptionAddress;
    const LPVOID virtual_alloc = export_of(kernel32, "VirtualAlloc");
    ASSERT_NE(virtual_alloc, 0u);

    const CONTEXT saved = context();
    const uint32_t call[] = {loader_breakpoint, 0, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE};
    uint32_t saved_words[5] = {}, done = 0;
    ASSERT_TRUE(ReadProcessMemory(process_, saved.Esp, saved_words, sizeof saved_words, &done));
    ASSERT_TRUE(WriteProcessMemory(process_, saved.Esp, call, sizeof call, &done));
    CONTEXT registers = saved;
    registers.Eip = virtual_alloc;
    set(registers);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionAddress, loader_breakpoint);
    registers = context();
    const LPVOID page = registers.Eax;
    ASSERT_NE(page, 0u);
    EXPECT_EQ(registers.Esp, saved.Esp + 20);

    const uint8_t stub[] = {0x83, 0xC4, 0xEC, 0xCC}; // add esp,-20; int3
    ASSERT_TRUE(WriteProcessMemory(process_, page, stub, sizeof stub, &done));
    registers.Eip = page;
    set(registers);
    event = next_exception();
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(event.u.Exception.ExceptionRecord.ExceptionAddress, page + 3);
    EXPECT_EQ(context().Esp, saved.Esp);

    ASSERT_TRUE(WriteProcessMemory(process_, saved.Esp, saved_words, sizeof saved_words, &done));
    set(saved);
    event = next_exception(); // the program's own first int3: it went on from the loader as though nothing happened
    ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
    EXPECT_EQ(read<uint8_t>(context().Eip), 0xF3); // the `rep` behind it
    ASSERT_TRUE(TerminateProcess(process_, 0));
    while (next_exception().dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT) {
    }
    go_on();
}

// A program started on its own, then attached to: it stands still for each event while it reports what it has.
TEST_F(Debugging, AttachToARunningProgram)
{
    build("spin");
    const PROCESS_INFORMATION started = start("spin", 0);
    const HANDLE listed = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, started.dwProcessId);
    char name[64] = {};
    EXPECT_GT(GetModuleBaseNameA(listed, 0, name, sizeof name), 0u);
    EXPECT_STREQ(name, "spin.exe");
    EXPECT_TRUE(CloseHandle(listed));
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(getpid())), 0u);
    ASSERT_TRUE(DebugActiveProcess(started.dwProcessId)) << GetLastError();
    EXPECT_FALSE(DebugActiveProcess(started.dwProcessId));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The events of the debugger's own thread. A program caught before its loader ran also meets the loader's
    // breakpoint on its main thread, as on Windows.
    std::vector<DWORD> codes;
    DEBUG_EVENT event = next_event();
    ASSERT_EQ(event.dwDebugEventCode, CREATE_PROCESS_DEBUG_EVENT);
    EXPECT_EQ(event.u.CreateProcessInfo.lpStartAddress, 0u);
    const DWORD main_thread = event.dwThreadId;
    do {
        go_on();
        event = next_event();
        if (event.dwThreadId != main_thread) {
            codes.push_back(event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? code_of(event) : event.dwDebugEventCode);
        } else if (event.dwDebugEventCode != LOAD_DLL_DEBUG_EVENT) {
            EXPECT_EQ(code_of(event), EXCEPTION_BREAKPOINT) << event.dwDebugEventCode;
        }
    } while (event.dwDebugEventCode != EXIT_THREAD_DEBUG_EVENT);
    EXPECT_THAT(codes, ElementsAre(CREATE_THREAD_DEBUG_EVENT, EXCEPTION_BREAKPOINT, EXIT_THREAD_DEBUG_EVENT));

    // Every program of this user that runs now is listed, those of other tests beside it among them.
    std::vector<DWORD> ids(1 << 16);
    uint32_t needed = 0;
    ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<uint32_t>(ids.size() * sizeof ids[0]), &needed));
    ids.resize(needed / 4);
    EXPECT_THAT(ids, testing::Contains(started.dwProcessId));

    ASSERT_TRUE(TerminateProcess(process_, 3));
    go_on();
    event = next_event();
    ASSERT_EQ(event.dwDebugEventCode, EXIT_PROCESS_DEBUG_EVENT);
    EXPECT_EQ(event.u.ExitProcess.dwExitCode, 3u);
    go_on();
    EXPECT_EQ(WaitForSingleObject(started.hProcess, patience_ms), WAIT_OBJECT_0);
}

// A program's port tells which system the program sees, whatever the debugger's own setting, and a snapshot of the
// threads holds each live thread of every program debugged here under its owner.
TEST_F(Debugging, APortTellsItsProgramsHostAndItsLiveThreads)
{
    build("spin");
    const std::optional<std::string> saved =
        std::getenv(host_variable) ? std::optional(std::string(std::getenv(host_variable))) : std::nullopt;
    const struct {
        const char* setting;
        DWORD platform, minor;
    } cases[] = {{"NT", VER_PLATFORM_WIN32_NT, 0}, {"98", VER_PLATFORM_WIN32_WINDOWS, 10}};
    for (const auto& host : cases) {
        SCOPED_TRACE(host.setting);
        setenv(host_variable, host.setting, 1);
        const PROCESS_INFORMATION started = start("spin", DEBUG_ONLY_THIS_PROCESS);
        setenv(host_variable, std::string(host.setting) == "NT" ? "95" : "NT", 1);
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof version;
        DEBUG_EVENT event = next_event();
        ASSERT_EQ(event.dwDebugEventCode, CREATE_PROCESS_DEBUG_EVENT);
        ASSERT_TRUE(GetDebuggeeVersionExA(started.dwProcessId, &version)) << GetLastError();
        EXPECT_EQ(version.dwPlatformId, host.platform);
        EXPECT_EQ(version.dwMajorVersion, 4u);
        EXPECT_EQ(version.dwMinorVersion, host.minor);

        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
        std::vector<DWORD> threads;
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == started.dwProcessId)
                threads.push_back(entry.th32ThreadID);
        EXPECT_TRUE(CloseHandle(snapshot));
        EXPECT_THAT(threads, ElementsAre(started.dwThreadId));

        ASSERT_TRUE(TerminateProcess(process_, 3));
        EXPECT_EQ(run_to_exit().u.ExitProcess.dwExitCode, 3u);
        go_on();
    }
    if (saved)
        setenv(host_variable, saved->c_str(), 1);
    else
        unsetenv(host_variable);
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    EXPECT_FALSE(GetDebuggeeVersionExA(static_cast<DWORD>(getpid()), &version)) << "not a program debugged here";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// As on Windows, a partial program name is completed from the caller's directory, never from the directory that the
// program is to start in.
TEST_F(Debugging, APartialProgramNameIsTheCallersNotTheNewDirectorysOwn)
{
    build("spin");
    const std::string elsewhere = path("elsewhere");
    std::filesystem::create_directories(elsewhere);
    const std::filesystem::path caller_directory = std::filesystem::current_path();
    std::filesystem::current_path(path());
    PROCESS_INFORMATION started = {};
    const BOOL from_the_caller =
        CreateProcessA("spin.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, elsewhere.c_str(), nullptr, &started);
    const DWORD error_of_caller = GetLastError();
    std::filesystem::current_path(elsewhere);
    PROCESS_INFORMATION not_started = {};
    const BOOL from_the_new_directory = CreateProcessA("spin.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                                       elsewhere.c_str(), nullptr, &not_started);
    const DWORD error_of_new_directory = GetLastError();
    std::filesystem::current_path(caller_directory);

    ASSERT_TRUE(from_the_caller) << error_of_caller;
    EXPECT_FALSE(from_the_new_directory);
    EXPECT_EQ(error_of_new_directory, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(TerminateProcess(started.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, patience_ms), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &exit_code));
    EXPECT_EQ(exit_code, 3u);
}

// A program that starts another passes its debugger on when asked to.
TEST_F(Debugging, ChildProcessesFollowTheirParentWhenAsked)
{
    build("parent");
    build("child");
    for (const DWORD flags : {DEBUG_PROCESS, DEBUG_ONLY_THIS_PROCESS}) {
        const PROCESS_INFORMATION started = start("parent", flags);
        std::map<DWORD, DWORD> exit_codes;
        std::vector<DWORD> created;
        while (exit_codes.size() < (flags == DEBUG_PROCESS ? 2u : 1u)) {
            const DEBUG_EVENT event = next_event();
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
                created.push_back(event.dwProcessId);
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                exit_codes[event.dwProcessId] = event.u.ExitProcess.dwExitCode;
            go_on();
        }
        EXPECT_EQ(exit_codes[started.dwProcessId], 8u);
        ASSERT_EQ(created.size(), flags == DEBUG_PROCESS ? 2u : 1u);
        if (flags == DEBUG_PROCESS) {
            EXPECT_EQ(exit_codes[created[1]], 7u);
        }
        DEBUG_EVENT none = {};
        EXPECT_FALSE(WaitForDebugEvent(&none, 50));
    }
}

// Each message sent or posted to a window of the program reaches the debugger's log, without a stop.
TEST_F(Debugging, WindowMessagesAreLogged)
{
    const PROCESS_INFORMATION started = start_c_program("windows");
    next_event();
    EXPECT_EQ(run_to_exit().u.ExitProcess.dwExitCode, 37u);

    std::vector<std::tuple<DWORD, DWORD, uint32_t, uint32_t>> log;
    for (const WINDOW_MESSAGE_RECORD& record : message_log(started.dwProcessId)) {
        EXPECT_EQ(record.dwThreadId, started.dwThreadId);
        log.emplace_back(record.fSent, record.message, record.wParam, record.lParam);
    }
    EXPECT_THAT(log, ElementsAre(std::tuple(1u, 0x400u, 1u, 2u), std::tuple(0u, 0x401u, 3u, 4u)));
    go_on();
}

BOOL collect_window(HWND window, LPARAM into)
{
    reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
    return TRUE;
}

// A debugger finds the windows of a program's thread and posts to them, stopped or running, as the program would.
TEST_F(Debugging, ADebuggerPostsToTheWindowsOfAThread)
{
    const PROCESS_INFORMATION started = start_c_program("queue");
    next_event();
    std::vector<HWND> windows;
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_FALSE(EnumThreadWindows(started.dwThreadId, collect_window, reinterpret_cast<LPARAM>(&windows)));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a thread without windows";
    EXPECT_FALSE(EnumThreadWindows(started.dwThreadId + 1, collect_window, reinterpret_cast<LPARAM>(&windows)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "a thread of no program";

    // At its break the program has its window; the loader's breakpoint comes first.
    while (windows.empty()) {
        const DEBUG_EVENT event = next_exception();
        ASSERT_EQ(code_of(event), EXCEPTION_BREAKPOINT);
        EnumThreadWindows(started.dwThreadId, collect_window, reinterpret_cast<LPARAM>(&windows));
    }
    ASSERT_EQ(windows.size(), 1u);
    const HWND window = windows[0];
    const auto stop_at_first = [](HWND, LPARAM) { return FALSE; };
    EXPECT_FALSE(EnumThreadWindows(started.dwThreadId, stop_at_first, 0));

    constexpr UINT user = 0x400;
    EXPECT_FALSE(PostMessageA(window + 4, user + 1, 1, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessageA(window, user + 1, 1, LPARAM{1} << 40));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "an lParam that the program cannot hold";
    EXPECT_TRUE(PostMessageA(window, user + 1, 10, 20)) << GetLastError();

    // Running, it takes the first message and waits for the next, which ends it.
    go_on();
    EXPECT_TRUE(PostMessageA(window, user + 2, 3, 4)) << GetLastError();
    next_event();
    EXPECT_EQ(run_to_exit().u.ExitProcess.dwExitCode, 37u);
    std::vector<std::tuple<DWORD, DWORD, uint32_t, uint32_t>> log;
    for (const WINDOW_MESSAGE_RECORD& record : message_log(started.dwProcessId)) {
        EXPECT_EQ(record.dwThreadId, started.dwThreadId) << "the window's thread stands for the debugger";
        if (record.fSent == 0)
            log.emplace_back(record.hWnd, record.message, record.wParam, record.lParam);
    }
    EXPECT_THAT(log, ElementsAre(std::tuple(window, user + 1, 10u, 20u), std::tuple(window, user + 2, 3u, 4u)));
    go_on();
}

// Connects to a program's port by hand, as a broken or hostile debugger would.
int connect_by_hand(DWORD process_id)
{
    const std::string path = debug_port::socket_path(debug_port::directory().value(), process_id);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    return connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? connection : -1;
}

TEST_F(Debugging, DeadPeersEndCleanly)
{
    build("spin");

    // The program's host process killed: its debugger sees it gone.
    PROCESS_INFORMATION started = start("spin", DEBUG_ONLY_THIS_PROCESS);
    next_event();
    kill(static_cast<pid_t>(started.dwProcessId), SIGKILL);
    go_on();
    DEBUG_EVENT event = next_event();
    while (event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT) {
        go_on();
        event = next_event();
    }
    EXPECT_EQ(event.u.ExitProcess.dwExitCode, ERROR_PROCESS_ABORTED);
    go_on();
    EXPECT_FALSE(ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE));

    // A debugger that sends nonsense is answered; one that goes away takes its program with it.
    started = start("spin", 0);
    int connection = -1;
    for (int tries = 0; connection < 0 && tries < 1000; ++tries, usleep(1000))
        connection = connect_by_hand(started.dwProcessId);
    ASSERT_GE(connection, 0);
    const debug_port::AttachRequest attach{0};
    ASSERT_TRUE(debug_port::send(connection, debug_port::Message::attach, debug_port::bytes_of(attach)));
    debug_port::Header header = {};
    std::vector<uint8_t> body;
    ASSERT_TRUE(debug_port::receive(connection, header, body));
    EXPECT_EQ(header.kind, debug_port::Message::reply);
    ASSERT_TRUE(debug_port::send(connection, static_cast<debug_port::Message>(77), debug_port::bytes_of(attach)));
    ASSERT_TRUE(debug_port::send(connection, debug_port::Message::read_memory, debug_port::bytes_of(attach)));
    std::vector<debug_port::Message> kinds;
    std::vector<uint32_t> errors;
    while (errors.size() < 2 && debug_port::receive(connection, header, body)) {
        kinds.push_back(header.kind);
        if (header.kind == debug_port::Message::reply)
            errors.push_back(body.size() >= 4 ? body[0] : 0);
    }
    EXPECT_THAT(errors, ElementsAre(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER));
    close(connection);
    EXPECT_EQ(WaitForSingleObject(started.hProcess, patience_ms), WAIT_OBJECT_0);

    // Another user cannot even reach the port, and the program runs on.
    if (getuid() != 0)
        return; // only the superuser can become another user here
    started = start("spin", 0);
    const pid_t stranger = fork();
    if (stranger == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        _exit(connect_by_hand(started.dwProcessId) < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(stranger, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(started.hProcess, 1));
}

} // namespace
} // namespace qz::test

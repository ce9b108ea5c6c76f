// A debugger's session with programs built for it, driven through the Win32 debugging calls alone, shared by the
// tests of debugging.
#pragma once

#include "platform/debug_port.h"
#include "platform/debugging.h"
#include "tests/support/guest.h"

#include <cstdlib>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qz::test {

using namespace debugging;

constexpr DWORD patience_ms = 20000; // for an event that must come; a hang fails the test instead of stopping it

class Debugging : public Guest {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        setenv("PATH", (built_file("bin") + ":" + (path ? path : "")).c_str(), 1);
    }

    void build(const std::string& name)
    {
        assemble(name, platform::read_text_file(source_file("tests/debugging/inputs/" + name + ".asm")).value());
        ASSERT_EQ(link(name + ".obj", name + ".exe").status, 0);
    }

    PROCESS_INFORMATION start(const std::string& name, DWORD flags)
    {
        PROCESS_INFORMATION started = {};
        const std::string program = path(name + ".exe"), directory = path();
        EXPECT_TRUE(CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, flags, nullptr, directory.c_str(),
                                   nullptr, &started))
            << GetLastError();
        return started;
    }

    // Compiles a C program of the inputs and starts it under this debugger.
    PROCESS_INFORMATION start_c_program(const std::string& name)
    {
        Workspace::write(name + ".c",
                         platform::read_text_file(source_file("tests/debugging/inputs/" + name + ".c")).value());
        EXPECT_EQ(Workspace::run("qzc32 -q -e" + name + ".exe " + name + ".c").status, 0);
        return start(name, DEBUG_ONLY_THIS_PROCESS);
    }

    // Continues the event taken last, and every one after it, until the program's exit, which it returns.
    DEBUG_EVENT run_to_exit()
    {
        DEBUG_EVENT event = last_;
        while (event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT) {
            go_on();
            event = next_event();
        }
        return event;
    }

    static std::vector<WINDOW_MESSAGE_RECORD> message_log(DWORD process_id)
    {
        std::vector<WINDOW_MESSAGE_RECORD> log;
        for (WINDOW_MESSAGE_RECORD record = {}; GetWindowMessageRecord(process_id, &record);)
            log.push_back(record);
        return log;
    }

    DEBUG_EVENT next_event()
    {
        DEBUG_EVENT event = {};
        EXPECT_TRUE(WaitForDebugEvent(&event, patience_ms)) << GetLastError();
        last_ = event;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            process_ = event.u.CreateProcessInfo.hProcess;
            threads_[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
            EXPECT_TRUE(CloseHandle(event.u.CreateProcessInfo.hFile));
        } else if (event.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
            threads_[event.dwThreadId] = event.u.CreateThread.hThread;
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            EXPECT_TRUE(CloseHandle(event.u.LoadDll.hFile));
        }
        return event;
    }

    void go_on(DWORD status = DBG_CONTINUE)
    {
        ASSERT_TRUE(ContinueDebugEvent(last_.dwProcessId, last_.dwThreadId, status)) << GetLastError();
    }

    // Continues until an exception, and returns it.
    DEBUG_EVENT next_exception()
    {
        for (;;) {
            go_on();
            const DEBUG_EVENT event = next_event();
            if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT || event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                return event;
        }
    }

    CONTEXT context()
    {
        CONTEXT registers = {};
        registers.ContextFlags = CONTEXT_FULL;
        EXPECT_TRUE(GetThreadContext(thread(), &registers)) << GetLastError();
        return registers;
    }

    void set(const CONTEXT& registers) { ASSERT_TRUE(SetThreadContext(thread(), &registers)) << GetLastError(); }

    HANDLE thread() { return threads_.at(last_.dwThreadId); }

    template <typename T>
    T read(LPVOID address)
    {
        T value{};
        uint32_t done = 0;
        EXPECT_TRUE(ReadProcessMemory(process_, address, &value, sizeof value, &done)) << GetLastError();
        EXPECT_EQ(done, sizeof value);
        return value;
    }

    template <typename T>
    void write(LPVOID address, T value)
    {
        uint32_t done = 0;
        ASSERT_TRUE(WriteProcessMemory(process_, address, &value, sizeof value, &done)) << GetLastError();
        ASSERT_EQ(done, sizeof value);
    }

    std::string read_text(LPVOID address)
    {
        std::string text;
        for (char c; (c = read<char>(address)) != '\0'; ++address)
            text += c;
        return text;
    }

    // The address of a module's export, found in its export directory as a debugger finds it.
    LPVOID export_of(LPVOID base, const std::string& name)
    {
        const LPVOID directory = base + read<uint32_t>(base + read<uint32_t>(base + 0x3C) + 0x78);
        const uint32_t names = read<uint32_t>(directory + 0x18);
        for (uint32_t i = 0; i < names; ++i) {
            if (read_text(base + read<uint32_t>(base + read<uint32_t>(directory + 0x20) + 4 * i)) != name)
                continue;
            const uint16_t ordinal = read<uint16_t>(base + read<uint32_t>(directory + 0x24) + 2 * i);
            return base + read<uint32_t>(base + read<uint32_t>(directory + 0x1C) + 4 * ordinal);
        }
        return 0;
    }

    DEBUG_EVENT last_ = {};
    HANDLE process_ = 0;
    std::map<DWORD, HANDLE> threads_;
};

inline DWORD code_of(const DEBUG_EVENT& event)
{
    return event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? event.u.Exception.ExceptionRecord.ExceptionCode : 0;
}

// Connects to a program's port by hand, as a broken or hostile debugger would.
inline int connect_by_hand(DWORD process_id)
{
    const std::string path = debug_port::socket_path(debug_port::directory().value(), process_id);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return connection;
    close(connection);
    return -1;
}

} // namespace qz::test

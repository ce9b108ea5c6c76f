// The Win32 debugging calls, for debuggers on this host. The programs debugged are those that `qzrun` runs: each is a
// host process with a debugging port (see debug_port.h), and these calls speak to it. Names, arguments, structures and
// codes are Win32's, so a debugger written against them reads as it would on Windows. Handles are small numbers that
// only this library hands out; none of them is a host file descriptor except the image files of the events.
//
// Every call that fails returns FALSE (or what its description says) and leaves the reason for GetLastError. A
// debugger may use one thread for the events and others for memory and registers: the calls are safe from any thread.
#pragma once

#include <cstdint>

namespace qz::debugging {

using BOOL = int;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using HANDLE = uint32_t;
using LPVOID = uint32_t;  // an address in the debugged program
using HMODULE = uint32_t; // the base of a module

constexpr BOOL TRUE = 1, FALSE = 0;
constexpr DWORD INFINITE = 0xFFFFFFFF;

// Error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_PARTIAL_COPY = 299;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067; // the program or its port went away while a call waited on it
constexpr DWORD ERROR_NOT_SUPPORTED = 50;

DWORD GetLastError();
void SetLastError(DWORD code);

// Processes

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

struct STARTUPINFOA {
    DWORD cb;
    uint32_t lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    uint32_t lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

struct SECURITY_ATTRIBUTES;

// Starts `qzrun` on the program. The command line is parsed as Windows programs parse theirs; without one the path is
// the program. The environment is a block of "name=value" texts, each ending in a zero, with a zero after the last;
// it is copied. With DEBUG_PROCESS or DEBUG_ONLY_THIS_PROCESS the calling thread becomes the program's debugger and
// its first event is CREATE_PROCESS_DEBUG_EVENT; DEBUG_PROCESS also debugs the children that it starts. Without
// either the program just runs. Errors: ERROR_FILE_NOT_FOUND (no such program), ERROR_BAD_FORMAT (it cannot be
// loaded), ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY (no host process).
BOOL CreateProcessA(const char* lpApplicationName, const char* lpCommandLine, SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    const char* lpEnvironment, const char* lpCurrentDirectory, const STARTUPINFOA* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation);

// Becomes the debugger of a running program of the same user. The events that follow describe it as it stands:
// CREATE_PROCESS_DEBUG_EVENT (without a start address), CREATE_THREAD_DEBUG_EVENT for its other threads,
// LOAD_DLL_DEBUG_EVENT for its DLLs, then a new thread that meets a breakpoint and ends. Errors:
// ERROR_INVALID_PARAMETER (no such program), ERROR_ACCESS_DENIED (another user's, or already debugged).
BOOL DebugActiveProcess(DWORD dwProcessId);

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

// A handle of a program that `qzrun` runs. Memory, threads and modules are reached only in the programs that this
// library debugs; of another, the module calls give only the program's file, with a base of 0. Errors:
// ERROR_INVALID_PARAMETER (no such program).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// Ends the program with the exit code; its debugger then sees EXIT_PROCESS_DEBUG_EVENT. Errors: ERROR_INVALID_HANDLE,
// ERROR_ACCESS_DENIED (it has ended already).
BOOL TerminateProcess(HANDLE hProcess, DWORD uExitCode);

constexpr DWORD STILL_ACTIVE = 259;
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

// Waits for a process handle to be signalled (the program ended). WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
constexpr DWORD WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258, WAIT_FAILED = 0xFFFFFFFF;
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Closes a process, thread or file handle of this library.
BOOL CloseHandle(HANDLE hObject);

// Events

constexpr DWORD EXCEPTION_DEBUG_EVENT = 1;
constexpr DWORD CREATE_THREAD_DEBUG_EVENT = 2;
constexpr DWORD CREATE_PROCESS_DEBUG_EVENT = 3;
constexpr DWORD EXIT_THREAD_DEBUG_EVENT = 4;
constexpr DWORD EXIT_PROCESS_DEBUG_EVENT = 5;
constexpr DWORD LOAD_DLL_DEBUG_EVENT = 6;
constexpr DWORD UNLOAD_DLL_DEBUG_EVENT = 7;
constexpr DWORD OUTPUT_DEBUG_STRING_EVENT = 8;
constexpr DWORD RIP_EVENT = 9;

constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C; // the first of the processor's and the coprocessor's
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096; // the last of them
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    uint32_t ExceptionRecord; // always 0
    LPVOID ExceptionAddress;
    DWORD NumberParameters;
    uint32_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct EXCEPTION_DEBUG_INFO {
    EXCEPTION_RECORD ExceptionRecord;
    DWORD dwFirstChance; // 0 when no handler of the program took it
};

struct CREATE_THREAD_DEBUG_INFO {
    HANDLE hThread;
    LPVOID lpThreadLocalBase; // the thread block
    LPVOID lpStartAddress;
};

// hFile is a host file descriptor open for reading on the image, the debugger's to close (CloseHandle does); 0 when
// the file cannot be opened.
struct CREATE_PROCESS_DEBUG_INFO {
    HANDLE hFile;
    HANDLE hProcess;
    HANDLE hThread;
    LPVOID lpBaseOfImage;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpThreadLocalBase;
    LPVOID lpStartAddress; // 0 when attached
    LPVOID lpImageName;    // where the program holds a pointer to its path
    WORD fUnicode;
};

struct EXIT_THREAD_DEBUG_INFO {
    DWORD dwExitCode;
};

struct EXIT_PROCESS_DEBUG_INFO {
    DWORD dwExitCode;
};

struct LOAD_DLL_DEBUG_INFO {
    HANDLE hFile;
    LPVOID lpBaseOfDll;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpImageName; // where the program holds a pointer to the DLL's path
    WORD fUnicode;
};

struct UNLOAD_DLL_DEBUG_INFO {
    LPVOID lpBaseOfDll;
};

struct OUTPUT_DEBUG_STRING_INFO {
    LPVOID lpDebugStringData;
    WORD fUnicode;
    WORD nDebugStringLength; // with the terminating zero
};

struct DEBUG_EVENT {
    DWORD dwDebugEventCode;
    DWORD dwProcessId;
    DWORD dwThreadId;
    union {
        EXCEPTION_DEBUG_INFO Exception;
        CREATE_THREAD_DEBUG_INFO CreateThread;
        CREATE_PROCESS_DEBUG_INFO CreateProcessInfo;
        EXIT_THREAD_DEBUG_INFO ExitThread;
        EXIT_PROCESS_DEBUG_INFO ExitProcess;
        LOAD_DLL_DEBUG_INFO LoadDll;
        UNLOAD_DLL_DEBUG_INFO UnloadDll;
        OUTPUT_DEBUG_STRING_INFO DebugString;
    } u;
};

// The next event of any program that this thread debugs: one that it started or attached, or that such a program
// started under DEBUG_PROCESS. The events of another thread's programs wait for that thread. Every thread of that
// program stands still until the event is continued; the others go on. A program that vanishes (its host process
// killed) gives EXIT_PROCESS_DEBUG_EVENT with exit code ERROR_PROCESS_ABORTED. Errors: ERROR_SEM_TIMEOUT (nothing
// within the time, also when nothing is debugged), ERROR_INVALID_HANDLE (nothing is debugged and the wait would have no
// end).
BOOL WaitForDebugEvent(DEBUG_EVENT* lpDebugEvent, DWORD dwMilliseconds);

constexpr DWORD DBG_CONTINUE = 0x00010002;
constexpr DWORD DBG_EXCEPTION_NOT_HANDLED = 0x80010001;

// Lets the program of the last event go on. For an exception DBG_CONTINUE resumes from the thread's context, and
// DBG_EXCEPTION_NOT_HANDLED gives the exception to the program's handlers (a second chance ends the program).
// Errors: ERROR_INVALID_PARAMETER (no such event waits, or another status).
BOOL ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus);

// Not a call of Windows: continues as ContinueDebugEvent does, the event's thread standing on an int3 that the
// debugger put at lpAddress over bOriginal. The thread runs that one instruction with the original byte in place and
// no other thread runs meanwhile; then the int3 is back and the program goes on, all without a further event unless
// the step itself raises one.
BOOL ContinueDebugEventPastBreakpoint(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus, LPVOID lpAddress,
                                      BYTE bOriginal);

// Window messages. Windows gives a debugger these through hooks inside the program; here the program reports every
// message sent or posted to one of its windows as it happens, without stopping, and the debugger reads the log.
struct WINDOW_MESSAGE_RECORD {
    DWORD dwProcessId;
    DWORD dwThreadId;
    uint32_t hWnd;
    DWORD fSent; // 1 sent, 0 posted
    DWORD message;
    uint32_t wParam;
    uint32_t lParam;
};
static_assert(sizeof(WINDOW_MESSAGE_RECORD) == 28);

// Takes the oldest logged message of the program; FALSE with ERROR_NO_MORE_ITEMS when none is left, or
// ERROR_INVALID_PARAMETER when the program is not debugged here. The log lasts until its exit event is continued.
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
BOOL GetWindowMessageRecord(DWORD dwProcessId, WINDOW_MESSAGE_RECORD* lpRecord);

// Windows of a debugged program. A window's handle is the program's own, the one that its messages carry; two
// programs may both have a window of one number, and PostMessageA reaches the one whose window EnumThreadWindows
// gave last.
using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t; // pointer-sized, as Win32 has them: LPARAM is what the debugger hands its own callback
using LPARAM = intptr_t;
using WNDENUMPROC = BOOL (*)(HWND hWnd, LPARAM lParam);

constexpr UINT WM_NULL = 0x0000;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// Calls lpfn for each window that the thread of a debugged program made, until it returns FALSE. TRUE when it
// returned TRUE for every one; FALSE when it stopped the walk, when the thread has no window (ERROR_SUCCESS), or when
// no debugged program has the thread (ERROR_INVALID_PARAMETER).
BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam);

// Puts a message in the queue of the window's thread, as the program's own PostMessageA would, and returns without
// waiting for it to be taken. The program's wParam and lParam have 32 bits: a value that does not fit them fails
// with ERROR_INVALID_PARAMETER. ERROR_INVALID_WINDOW_HANDLE: no window of that number.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Memory. These take a process handle and work while the program runs or stands still.

// Copies what is readable from the start; *lpNumberOfBytesRead tells how much. A read that stops at an inaccessible
// page fails with ERROR_PARTIAL_COPY and still reports what it read.
BOOL ReadProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, void* lpBuffer, uint32_t nSize,
                       uint32_t* lpNumberOfBytesRead);

// The same for writes. As on Windows, any page that can be read can be written, code too; code that the program
// may have run is translated anew.
BOOL WriteProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, const void* lpBuffer, uint32_t nSize,
                        uint32_t* lpNumberOfBytesWritten);

constexpr DWORD PAGE_NOACCESS = 0x01, PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_EXECUTE = 0x10, PAGE_EXECUTE_READ = 0x20, PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD MEM_COMMIT = 0x1000, MEM_RESERVE = 0x2000, MEM_FREE = 0x10000, MEM_PRIVATE = 0x20000;

// Changes the protection of every 4096-byte page that the range touches; *lpflOldProtect is that of the first page.
// Errors: ERROR_INVALID_ADDRESS (a page is not committed), ERROR_INVALID_PARAMETER (an unknown protection).
BOOL VirtualProtectEx(HANDLE hProcess, LPVOID lpAddress, uint32_t dwSize, DWORD flNewProtect, DWORD* lpflOldProtect);

struct MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;
    LPVOID AllocationBase;
    DWORD AllocationProtect;
    uint32_t RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

// The run of pages from the page of the address on that share state and protection. Returns the bytes stored (28),
// or 0 with ERROR_INVALID_PARAMETER above the program's space.
uint32_t VirtualQueryEx(HANDLE hProcess, LPVOID lpAddress, MEMORY_BASIC_INFORMATION* lpBuffer, uint32_t dwLength);

// Threads and their registers

constexpr DWORD CONTEXT_i386 = 0x00010000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_i386 | 0x01;  // EBP, EIP, CS, EFLAGS, ESP, SS
constexpr DWORD CONTEXT_INTEGER = CONTEXT_i386 | 0x02;  // EDI, ESI, EBX, EDX, ECX, EAX
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_i386 | 0x04; // DS, ES, FS, GS
constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_i386 | 0x08;
constexpr DWORD CONTEXT_DEBUG_REGISTERS = CONTEXT_i386 | 0x10;
constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;

// RegisterArea holds ST0 to ST7 in this order, ten bytes each; TagWord has two bits for each physical register.
struct FLOATING_SAVE_AREA {
    DWORD ControlWord;
    DWORD StatusWord;
    DWORD TagWord;
    DWORD ErrorOffset;
    DWORD ErrorSelector;
    DWORD DataOffset;
    DWORD DataSelector;
    BYTE RegisterArea[80];
    DWORD Cr0NpxState;
};

struct CONTEXT {
    DWORD ContextFlags;
    DWORD Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    FLOATING_SAVE_AREA FloatSave;
    DWORD SegGs, SegFs, SegEs, SegDs;
    DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
    DWORD Ebp, Eip, SegCs, EFlags, Esp, SegSs;
};
static_assert(sizeof(CONTEXT) == 204);

// Only the groups named in ContextFlags are read or written; the segment registers cannot be changed. DR0 to DR3 with
// DR7 watch data: a write (R/W 01) or a read or write (R/W 11) of 1, 2 or 4 bytes gives EXCEPTION_SINGLE_STEP after
// the instruction, with the register's B bit set in DR6. Errors: ERROR_INVALID_HANDLE.
BOOL GetThreadContext(HANDLE hThread, CONTEXT* lpContext);
BOOL SetThreadContext(HANDLE hThread, const CONTEXT* lpContext);

// Both return the count before the call, or 0xFFFFFFFF with ERROR_INVALID_HANDLE. A suspended thread does not run
// when its program is continued.
DWORD SuspendThread(HANDLE hThread);
DWORD ResumeThread(HANDLE hThread);

struct LDT_ENTRY {
    WORD LimitLow;
    WORD BaseLow;
    BYTE BaseMid;
    BYTE Flags1; // type, S, DPL, P
    BYTE Flags2; // limit 16-19, AVL, D, G
    BYTE BaseHi;
};

// The descriptor of CS, DS, ES, SS or FS (the thread block) as the thread sees it. Errors: ERROR_INVALID_PARAMETER.
BOOL GetThreadSelectorEntry(HANDLE hThread, DWORD dwSelector, LDT_ENTRY* lpSelectorEntry);

// Process and module lists

// The ids of the programs of this user that have a debugging port.
BOOL EnumProcesses(DWORD* lpidProcess, uint32_t cb, uint32_t* lpcbNeeded);

// The bases of the program's modules, the program first. *lpcbNeeded is what all of them need.
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, uint32_t cb, uint32_t* lpcbNeeded);

// The file name of a module without or with its directory; hModule 0 is the program. Return the length copied.
DWORD GetModuleBaseNameA(HANDLE hProcess, HMODULE hModule, char* lpBaseName, DWORD nSize);
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, char* lpFilename, DWORD nSize);

struct MODULEINFO {
    LPVOID lpBaseOfDll;
    DWORD SizeOfImage;
    LPVOID EntryPoint;
};
BOOL GetModuleInformation(HANDLE hProcess, HMODULE hModule, MODULEINFO* lpmodinfo, DWORD cb);

// The family of the system that this host stands for: Windows NT 4.0 unless the setting names an old host, "95" or
// "98", for the debugger here and for the programs that it starts alike. On an old host the version query answers
// that system, the process and module lists come through snapshots, and the NT process-status calls fail with
// ERROR_CALL_NOT_IMPLEMENTED.
constexpr const char* host_variable = "QZRUN_HOST";
enum class HostKind { nt, windows95, windows98 };
HostKind host_kind(); // read from the environment at each call
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1, VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);
// The system that a program debugged here sees, as its debugging port told with the program's creation: the debugger
// and its programs may stand for different hosts. Errors: ERROR_INVALID_PARAMETER for a program that is not debugged
// here or has not reported its creation yet, ERROR_INSUFFICIENT_BUFFER.
BOOL GetDebuggeeVersionExA(DWORD dwProcessId, OSVERSIONINFOA* lpVersionInformation);

// Snapshots of the process, thread and module lists, the old hosts' way of listing them. A snapshot of processes holds
// this user's debuggable programs; one of threads holds the live threads of every program debugged here, as their
// ports answer (th32ProcessID is not read: the owner is in each entry; a program that is not debugged here shows
// none); one of modules holds those of the process th32ProcessID names. CloseHandle frees it.
constexpr DWORD TH32CS_SNAPPROCESS = 2, TH32CS_SNAPTHREAD = 4, TH32CS_SNAPMODULE = 8;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120, ERROR_NO_MORE_FILES = 18;
constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFF;
constexpr DWORD max_module_name32 = 255, max_path = 260;
struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    int32_t pcPriClassBase;
    DWORD dwFlags;
    char szExeFile[max_path];
};
struct MODULEENTRY32 {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    uint32_t modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    char szModule[max_module_name32 + 1];
    char szExePath[max_path];
};
struct THREADENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    int32_t tpBasePri;
    int32_t tpDeltaPri;
    DWORD dwFlags;
};
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID); // INVALID_HANDLE_VALUE on failure
BOOL Thread32First(HANDLE hSnapshot, THREADENTRY32* lpte);
BOOL Thread32Next(HANDLE hSnapshot, THREADENTRY32* lpte);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme);
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme);

} // namespace qz::debugging

/* The part of the Win32 interface that our process model offers. */
#ifndef __WINDOWS_H
#define __WINDOWS_H

#include <excpt.h>

#define WINAPI __stdcall
#define CALLBACK __stdcall

typedef int BOOL;
typedef long LONG;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *HMODULE;
typedef int (WINAPI *FARPROC)();
typedef DWORD (WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

typedef struct _CRITICAL_SECTION {
    DWORD __state[6];
} CRITICAL_SECTION;

#define FALSE 0
#define TRUE 1
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 4

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_DECOMMIT 0x4000
#define MEM_RELEASE 0x8000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40

/* LoadLibraryExA takes no flag but this one, and no file handle. */
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

__BEGIN_C
void WINAPI ExitProcess(UINT);
LPSTR WINAPI GetCommandLineA(void);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD);
DWORD WINAPI GetTickCount(void);
BOOL WINAPI IsDebuggerPresent(void);
void WINAPI DebugBreak(void);
void WINAPI RaiseException(DWORD, DWORD, DWORD, const DWORD *);
void WINAPI RtlUnwind(void *, void *, EXCEPTION_RECORD *, void *);

LPVOID WINAPI VirtualAlloc(LPVOID, DWORD, DWORD, DWORD);
BOOL WINAPI VirtualFree(LPVOID, DWORD, DWORD);
BOOL WINAPI VirtualProtect(LPVOID, DWORD, DWORD, DWORD *);

HMODULE WINAPI LoadLibraryA(LPCSTR);
HMODULE WINAPI LoadLibraryExA(LPCSTR, HANDLE, DWORD);
BOOL WINAPI FreeLibrary(HMODULE);
HMODULE WINAPI GetModuleHandleA(LPCSTR);
DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR, DWORD);
FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR);

HANDLE WINAPI CreateThread(void *, DWORD, LPTHREAD_START_ROUTINE, LPVOID, DWORD, DWORD *);
DWORD WINAPI ResumeThread(HANDLE);
void WINAPI ExitThread(DWORD);
BOOL WINAPI GetExitCodeThread(HANDLE, DWORD *);
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI TlsAlloc(void);
BOOL WINAPI TlsFree(DWORD);
LPVOID WINAPI TlsGetValue(DWORD);
BOOL WINAPI TlsSetValue(DWORD, LPVOID);

HANDLE WINAPI CreateEventA(void *, BOOL, BOOL, LPCSTR);
BOOL WINAPI SetEvent(HANDLE);
BOOL WINAPI ResetEvent(HANDLE);
DWORD WINAPI WaitForSingleObject(HANDLE, DWORD);
void WINAPI Sleep(DWORD);
BOOL WINAPI CloseHandle(HANDLE);
void WINAPI InitializeCriticalSection(CRITICAL_SECTION *);
void WINAPI DeleteCriticalSection(CRITICAL_SECTION *);
void WINAPI EnterCriticalSection(CRITICAL_SECTION *);
void WINAPI LeaveCriticalSection(CRITICAL_SECTION *);
LONG WINAPI InterlockedIncrement(LONG *);
LONG WINAPI InterlockedDecrement(LONG *);
LONG WINAPI InterlockedExchange(LONG *, LONG);

HANDLE WINAPI GetStdHandle(DWORD);
BOOL WINAPI ReadFile(HANDLE, void *, DWORD, DWORD *, void *);
BOOL WINAPI WriteFile(HANDLE, const void *, DWORD, DWORD *, void *);
__END_C

/* The console: the terminal that standard output or standard error goes to. On a handle whose stream goes elsewhere
   these calls fail with ERROR_INVALID_HANDLE. The text attribute shows as the terminal's colours; the first one,
   grey on black, stands for the terminal's own. The cursor position reads as the top left corner. */
#define ERROR_INVALID_HANDLE 6L

typedef short SHORT;

typedef struct _COORD {
    SHORT X, Y;
} COORD, *PCOORD;

typedef struct _SMALL_RECT {
    SHORT Left, Top, Right, Bottom;
} SMALL_RECT, *PSMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008
#define BACKGROUND_BLUE 0x0010
#define BACKGROUND_GREEN 0x0020
#define BACKGROUND_RED 0x0040
#define BACKGROUND_INTENSITY 0x0080

__BEGIN_C
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO);
BOOL WINAPI SetConsoleTextAttribute(HANDLE, WORD);
__END_C

/* The clock and the calendar. A FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC, and one with the top
   bit set is no time; a SYSTEMTIME holds a date and a time of day, with the day of the week counted from Sunday as 0,
   which SystemTimeToFileTime does not look at. Local time is that of the host's zone with its rules for daylight
   saving. FileTimeToLocalFileTime shifts by the zone's offset now, whatever the date; SystemTimeToTzSpecificLocalTime
   by the offset at the time given, of the host's zone when the record is null. */
#define ERROR_INVALID_PARAMETER 87L

#ifdef __cplusplus
typedef wchar_t WCHAR;
#else
typedef unsigned short WCHAR;
#endif

/* The strict language levels have no 64-bit type, and C's none of the unnamed members. */
#ifndef __STDC__
typedef __int64 LONGLONG;
typedef unsigned __int64 ULONGLONG;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;
#endif

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

/* The biases are minutes that UTC is ahead of local time. The zone keeps daylight saving only when both dates have a
   month; a date of the year 0 is the wDay-th wDayOfWeek of its month (5 for the last one) at the local time given. */
typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

__BEGIN_C
void WINAPI GetSystemTime(SYSTEMTIME *);
void WINAPI GetLocalTime(SYSTEMTIME *);
void WINAPI GetSystemTimeAsFileTime(FILETIME *);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME *, FILETIME *);
BOOL WINAPI FileTimeToSystemTime(const FILETIME *, SYSTEMTIME *);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *, FILETIME *);
BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION *, const SYSTEMTIME *, SYSTEMTIME *);
__END_C

/* Paths, and the texts of the system's error numbers (only FORMAT_MESSAGE_FROM_SYSTEM, into the caller's buffer). */
#define MAX_PATH 260
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
__BEGIN_C
DWORD WINAPI FormatMessageA(DWORD, const void *, DWORD, DWORD, LPSTR, DWORD, char **);
__END_C

/* Programs and their debugger */
#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION;

__BEGIN_C
BOOL WINAPI CreateProcessA(LPCSTR, LPSTR, void *, void *, BOOL, DWORD, void *, LPCSTR, STARTUPINFOA *,
                           PROCESS_INFORMATION *);
BOOL WINAPI GetExitCodeProcess(HANDLE, DWORD *);
void WINAPI OutputDebugStringA(LPCSTR);
__END_C

/* Windows that are never shown, for their messages */
typedef void *HWND;
typedef unsigned int WPARAM;
typedef long LPARAM;
typedef long LRESULT;
typedef unsigned short ATOM;
typedef LRESULT (CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra, cbWndExtra;
    HINSTANCE hInstance;
    HANDLE hIcon, hCursor, hbrBackground;
    LPCSTR lpszMenuName, lpszClassName;
} WNDCLASSA;

typedef struct tagPOINT {
    LONG x, y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define PM_NOREMOVE 0
#define PM_REMOVE 1

__BEGIN_C
ATOM WINAPI RegisterClassA(const WNDCLASSA *);
HWND WINAPI CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, void *, HINSTANCE, LPVOID);
BOOL WINAPI DestroyWindow(HWND);
LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM);
BOOL WINAPI PostMessageA(HWND, UINT, WPARAM, LPARAM);
void WINAPI PostQuitMessage(int);
BOOL WINAPI GetMessageA(MSG *, HWND, UINT, UINT);
BOOL WINAPI PeekMessageA(MSG *, HWND, UINT, UINT, UINT);
LRESULT WINAPI DispatchMessageA(const MSG *);
LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM);
__END_C

/* The names without a suffix are those of the single-byte calls, the only ones that there are. */
#ifndef UNICODE
#define CreateEvent CreateEventA
#define CreateProcess CreateProcessA
#define CreateWindowEx CreateWindowExA
#define DefWindowProc DefWindowProcA
#define DispatchMessage DispatchMessageA
#define FormatMessage FormatMessageA
#define GetCommandLine GetCommandLineA
#define GetMessage GetMessageA
#define GetModuleFileName GetModuleFileNameA
#define GetModuleHandle GetModuleHandleA
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define OutputDebugString OutputDebugStringA
#define PeekMessage PeekMessageA
#define PostMessage PostMessageA
#define RegisterClass RegisterClassA
#define SendMessage SendMessageA
#define STARTUPINFO STARTUPINFOA
#define WNDCLASS WNDCLASSA
#endif

#endif

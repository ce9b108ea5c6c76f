/* Pages, thread-local variables and waiting, as a C program uses them. */
#include <assert.h>
#include <errno.h>
#include <windows.h>

static int __thread own = 5;
static CRITICAL_SECTION lock;
static HANDLE go;
static DWORD slot;
static volatile int shared;

static DWORD WINAPI worker(LPVOID argument)
{
    int i;
    assert(TlsGetValue(slot) == NULL && TlsSetValue(slot, argument) && errno == 0);
    WaitForSingleObject(go, INFINITE);
    for (i = 0; i < 10; i++) {
        int seen;
        EnterCriticalSection(&lock);
        seen = shared;
        Sleep(0);
        shared = seen + 1;
        LeaveCriticalSection(&lock);
        own += (int)TlsGetValue(slot);
    }
    return own;
}

static void threads(void)
{
    HANDLE handles[2];
    DWORD code;
    int i;
    errno = ERANGE;
    slot = TlsAlloc();
    go = CreateEventA(NULL, TRUE, FALSE, NULL);
    InitializeCriticalSection(&lock);
    for (i = 0; i < 2; i++)
        handles[i] = CreateThread(NULL, 0, worker, (LPVOID)(i + 1), 0, NULL);
    assert(WaitForSingleObject(handles[0], 1) == WAIT_TIMEOUT && shared == 0);
    SetEvent(go);
    for (i = 0; i < 2; i++) {
        assert(WaitForSingleObject(handles[i], INFINITE) == WAIT_OBJECT_0);
        assert(GetExitCodeThread(handles[i], &code) && code == 15 + 10 * i && CloseHandle(handles[i]));
    }
    assert(shared == 20 && own == 5);
}

static int commit_on_demand(EXCEPTION_POINTERS *pointers)
{
    VirtualAlloc((LPVOID)pointers->ExceptionRecord->ExceptionInformation[1], 1, MEM_COMMIT, PAGE_READWRITE);
    return EXCEPTION_CONTINUE_EXECUTION;
}

static int refuses_store(volatile char *place)
{
    __try {
        *place = 2;
    } __except (GetExceptionCode() == EXCEPTION_ACCESS_VIOLATION) {
        return 1;
    }
    return 0;
}

static void pages(void)
{
    volatile char *area = VirtualAlloc(NULL, 0x3000, MEM_RESERVE, PAGE_NOACCESS);
    DWORD old;
    __try {
        area[0x1000] = 1;
    } __except (commit_on_demand(GetExceptionInformation())) {
    }
    assert(area[0x1000] == 1 && refuses_store(area));
    assert(VirtualProtect((LPVOID)(area + 0x1000), 1, PAGE_READONLY, &old) && old == PAGE_READWRITE);
    assert(refuses_store(area + 0x1000) && area[0x1000] == 1);
    assert(VirtualFree((LPVOID)area, 0, MEM_RELEASE) && !VirtualFree((LPVOID)area, 0, MEM_RELEASE));
}

int main(void)
{
    threads();
    pages();
    assert(!LoadLibraryA("absent") && GetLastError() == 126);
    return 0;
}

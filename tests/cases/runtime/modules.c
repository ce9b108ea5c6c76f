/* Modules as a loader of extensions finds them: its own folder from its path, a library loaded by its path, a
   function looked up in it, and the text of the error when a load fails. The names without a suffix are those of
   the single-byte calls. */
#include <assert.h>
#include <ctype.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <windows.h>

static int ends_with(const char *text, const char *tail)
{
    size_t length = strlen(text), tail_length = strlen(tail), i;
    if (length < tail_length)
        return 0;
    for (i = 0; i < tail_length; i++)
        if (toupper((unsigned char)text[length - tail_length + i]) != toupper((unsigned char)tail[i]))
            return 0;
    return 1;
}

static void own_path(void)
{
    char path[MAX_PATH], cut[4];
    DWORD length = GetModuleFileName(NULL, path, sizeof path);
    FILE *self;
    assert(length == strlen(path) && ends_with(path, "\\modules.exe"));
    self = fopen(path, "rb"); /* the Windows form of the name opens the file */
    assert(self && fgetc(self) == 'M' && fclose(self) == 0);

    SetLastError(0);
    assert(GetModuleFileNameA(NULL, cut, sizeof cut) == sizeof cut && strlen(cut) == 3 && GetLastError() == 122);
    assert(GetModuleFileNameA((HMODULE)4, path, sizeof path) == 0 && GetLastError() == 126);
}

static void library_by_path(void)
{
    char path[MAX_PATH], message[256];
    HMODULE kernel = GetModuleHandle("kernel32.dll"), again;
    DWORD (WINAPI *file_name)(HMODULE, LPSTR, DWORD);
    assert(GetModuleFileName(kernel, path, sizeof path) > 0 && ends_with(path, "\\KERNEL32.DLL"));

    again = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    assert(again == kernel);
    file_name = (DWORD (WINAPI *)(HMODULE, LPSTR, DWORD))GetProcAddress(again, "GetModuleFileNameA");
    assert(file_name && file_name(NULL, message, sizeof message) > 0 && ends_with(message, "modules.exe"));
    assert(FreeLibrary(again));

    assert(!LoadLibraryEx("absent.dll", NULL, 0) && GetLastError() == 126);
    message[0] = 0;
    assert(FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, NULL, GetLastError(), 0, message,
                          sizeof message, NULL) > 0 &&
           message[0]);
    assert(!LoadLibraryExA("kernel32.dll", (HANDLE)1, 0) && GetLastError() == 87);
    assert(!LoadLibraryExA("kernel32.dll", NULL, 2) && GetLastError() == 87);
    assert(LoadLibrary("kernel32") == kernel && FreeLibrary(kernel));
}

static void wide_constants(void)
{
    int64_t low = INT64_C(-9223372036854775807) - 1;
    uint64_t high = UINT64_C(18446744073709551615);
    assert(low == INT64_MIN && high == UINT64_MAX && high + 1 == 0);
    assert(sizeof INT64_C(1) == 8 && INT64_C(1) << 40 == UINT64_C(0x10000000000));
}

int main(void)
{
    own_path();
    library_by_path();
    wide_constants();
    return 0;
}

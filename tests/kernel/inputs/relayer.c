/* Loads a DLL whose export forwards to another DLL, calls it through the forwarder, unloads it and reports. */
#include <stdio.h>
#include <windows.h>

void WINAPI OutputDebugStringA(const char *text);

int main(void)
{
    char text[64];
    HMODULE library;
    int (*relayed)(int);
    library = LoadLibraryA("relay.dll");
    relayed = (int (*)(int))GetProcAddress(library, "relayed");
    sprintf(text, "relayed=%x answer=%d", (unsigned)relayed, relayed(5));
    FreeLibrary(library);
    OutputDebugStringA(text); /* both DLLs are gone */
    printf("%s\n", text);
    return 0;
}

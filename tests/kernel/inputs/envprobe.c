/* Writes what it finds of three variables of its environment to seen.txt in its directory. */
#include <stdio.h>
#include <stdlib.h>

static void show(FILE *file, const char *name)
{
    const char *value = getenv(name);
    fprintf(file, "%s=%s\n", name, value ? value : "(none)");
}

int main(void)
{
    FILE *file = fopen("seen.txt", "w");
    if (!file)
        return 1;
    show(file, "QZ_PROBE");
    show(file, "QZ_SECOND");
    show(file, "LD_PRELOAD");
    fclose(file);
    return 0;
}

/* Under -vs each function reports its number, and the unit's table names them. */
/* options: -vs */
/* variants: none */
/* output: 2 of 2: _main */
/* output: 1 of 2: _first */
#include <stdio.h>
#include <string.h>

void first(void) {}

int main(void)
{
    first();
    return 0;
}

#pragma option -vs-

void __pascal __profEnter(void* unit, unsigned number)
{
    unsigned count, index;
    unsigned char* name; /* the source file's comes first */
    memcpy(&count, (char*)unit + 6, sizeof count);
    memcpy(&name, (char*)unit + 10, sizeof name);
    for (index = 0; index < number; ++index)
        name += 1 + *name;
    printf("%u of %u: %.*s\n", number, count, *name, name + 1);
}

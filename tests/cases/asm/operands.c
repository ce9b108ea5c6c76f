/* Inline assembler reaches the variables, members, constants and labels of the program around it. */
/* message: W8002 */
/* output: 21 107 55 9 8 3 65 abc */
/* output: q; */
#include <stdio.h>

#define STEP 0x10UL
#define BUMP(place) inc dword ptr place

enum { seven = 7 };
struct inner { int first, second; };
typedef struct outer { char tag; struct inner nested; } outer;

int global = 100;
static int hidden;

int twice(int n) { return 2 * n; }

static int sum_to(int n)
{
    asm {
        xor eax, eax
        mov ecx, n      // a comment
        jecxz short done
    again: add eax, ecx /* another */
#if seven == 8
        int 3
#endif
        loop again
    }
done:
    return _EAX;
}

// A code label names the memory at it, for `lea` too; a quoted `;` ends no statement.
static void copy_table(char* to)
{
    asm {
        jmp past
    table: db 'q;', 0
    past:
        lea esi, table
        mov edi, to
        mov ecx, 3
        rep movsb
    }
}

int main(void)
{
    int x = 5, a, b, c, letter;
    outer record = {1, {9, 8}};
    char from[4] = "abc", to[4];

    asm { mov eax,x; add eax,STEP; mov x,eax }
    asm add global, seven
    asm BUMP(hidden);
    __asm
    {
        lea ebx, record
        mov eax, [ebx].outer.nested.first
        mov a, eax
        mov eax, [ebx].(struct outer)nested.second
        mov b, eax
        push hidden
        call twice
        pop ecx
        add eax, dword ptr hidden
        mov c, eax
        mov letter, 'A'
        lea esi, from
        lea edi, to
        mov ecx, 4
        rep movsb
        mov eax, record.nested.second
        cmp eax, b
        jne wrong
    }
    printf("%d %d %d %d %d %d %d %s\n", x, global, sum_to(10), a, b, c, letter, to);
    copy_table(to);
    printf("%s\n", to);
    return 0;
wrong:
    return 1;
}

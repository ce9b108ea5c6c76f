/* options: -S -wasm */
#define TEN "0123456789"
#define LONG TEN, TEN, TEN, TEN, TEN, TEN, TEN, TEN, TEN, TEN
typedef int number;

void f(void)
{
    asm frobnicate eax /* warning: W8003 Unknown assembler instruction */
    asm rep nop /* warning: W8003 Unknown assembler instruction */
    asm rep movsb
    asm mov eax, number /* error: E2108 Improper use of typedef 'number' */
    asm mov eax, [ebx].(int)x /* error: E2109 Not an allowed type */
    asm mov eax, [ebx].5 /* error: E2051 Invalid use of dot */
    asm db LONG, LONG /* error: E2026 Assembler statement too long */
    asm { { nop } /* error: E2309 Inline assembly not allowed */
    { asm nop } /* error: E2309 Inline assembly not allowed */
    asm jmp nowhere
} /* error: E2448 Undefined label 'nowhere' */

struct first_shape { int a, shared; };
struct second_shape { int shared; };
void any_structure(void)
{
    asm mov eax, [ebx].shared /* error: E2017 Ambiguous member name 'shared' */
}

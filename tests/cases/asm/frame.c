/* variants: none | -Od | -O2 */
/* A push in assembler text must not move the variables, so the function gets an EBP frame under any option. */
static int add_after_push(int a, int b)
{
    int sum;
    asm { push 1; push 2; mov eax, a; add eax, b; mov sum, eax; pop ecx; pop ecx }
    return sum;
}

int main(void) { return add_after_push(30, 12) != 42; }

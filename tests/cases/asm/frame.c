/* variants: none | -Od | -O2 */
/* A push in assembler text must not move the variables, so the function gets an EBP frame under any option. */
static int add_after_push(int a, int b)
{
    int sum;
    asm { push 1; push 2; mov eax, a; add eax, b; mov sum, eax; pop ecx; pop ecx }
    return sum;
}

/* CPUID writes EBX, which the text does not name; the caller's register variables must survive. */
static int vendor_word(void)
{
    int vendor;
    asm { xor eax, eax; cpuid; mov vendor, eax }
    return vendor;
}

int main(void)
{
    register int i, sum = 0;
    for (i = 0; i < 10; i++)
        sum += i + (vendor_word() & 0);
    return add_after_push(30, 12) != 42 || sum != 45;
}

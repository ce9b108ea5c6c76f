/* The functions that are expanded in line, and the pseudo registers. The exit code is the line of a failed check. */
/* variants: none | -O2 | -O2 -k- | -B */
/* options: -w- */
#define CHECK(condition) if (!(condition)) return __LINE__

int __abs__(int);
void *__alloca__(unsigned);
int __strcmp__(const char *, const char *);
char *__strcpy__(char *, const char *);

int add_at(int a, char *block, int b) { block[0] = block[4999] = 0; return a + b; }
int allocating(int n) { int kept = n + 1; return add_at(kept, __alloca__(n), kept) + kept; }

int named_registers(int x)
{
    int a, b;
    _EDX = 0x1234;
    _ESI = 7;
    _DH = 0x56;
    _DL += 1;
    a = _EDX;
    b = _ESI + 1;
    return a == 0x5635 && b == 8 && _ESI == 7 && x == 3;
}

int emitted(void)
{
    int x = 1;
    __emit__(0xB8, 0x12345678); /* mov eax,12345678h */
    __emit__(0x66, 0x05, 0x101); /* add ax,101h */
    x = _EAX;
    __emit__(0xF9); /* stc */
    if (_FLAGS & 1)
        return x;
    return 0;
}

int main(void)
{
    char buffer[32], *text = "a longer string\0behind";
    CHECK(__abs__(-5) == 5 && __abs__(text[0]) == 'a');
    CHECK(allocating(5000) == 15003);
    CHECK(__strcmp__("ab", "ab") == 0 && __strcmp__("ab", "abc") < 0 && __strcmp__("\xFF", text) > 0);
    CHECK(__strcmp__(text, "b") * 10 + __strcmp__("ac", "ab") == -9);
    buffer[3] = buffer[16] = '!';
    CHECK(__strcpy__(buffer, "ab\0cd") == buffer && __strcmp__(buffer, "ab") == 0 && buffer[3] == '!');
    CHECK(__strcpy__(buffer, text) == buffer && __strcmp__(buffer, text) == 0 && buffer[16] == '!');
    CHECK(named_registers(3));
    CHECK(emitted() == 0x12345779);
    return 0;
}

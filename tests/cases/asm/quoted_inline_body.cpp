// options: -S -A -w
// Strict C++ writes the statement in ordinary tokens, which a recorded body keeps.
inline int quoted(int x)
{
    asm("mov eax, 1"); // error: E2211 Inline assembly not allowed // warning: W8003 Unknown assembler instruction
    return x;
}

int use() { return quoted(1); }

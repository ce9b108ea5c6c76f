// options: -S -w
// A recorded body reports its assembler once and passes over all of it, blocks too, so the rest still parses.
inline int block(int x)
{
    asm { // error: E2211 Inline assembly not allowed in inline and template functions
        mov eax, x
        inc eax
    }
    asm mov eax, x // the second statement of the body is not reported again
    return x;
}

struct Holder {
    int brace_below(int x)
    {
        asm // error: E2211
        {
            mov eax, x ; inc eax
        }
        return x;
    }
    int one_line(int x) { asm { mov eax, x } return x; } // error: E2211
};

template <class T> T statement(T x)
{
    asm mov eax, x; return x + 1; // error: E2211
}

int use(Holder& holder)
{
    return block(1) + holder.brace_below(2) + holder.one_line(3) + statement(4);
}

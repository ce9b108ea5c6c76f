/* A large structure as an argument. */
/* variants: none | -Od | -O1 | -O2 | -O2 -5 */
struct block { int words[40]; };

static int last_word(struct block copy) { return copy.words[0] + copy.words[39]; }

/* A large argument is pushed by a loop, here from a variable that EBP addresses. */
static int pass_local(int n)
{
    struct block local;
    int i;
    for (i = 0; i < 40; ++i)
        local.words[i] = n + i;
    return last_word(local);
}

int main(void) { return pass_local(5) != 49; }

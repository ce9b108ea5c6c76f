/* mode: compile */
/* variants: none | -O2 */
void use(int), keep(int *);

int overwritten(void)
{
    int x;
    x = 1; /* warning: W8004 'x' is assigned a value that is never used */
    x = 2;
    return x;
}

void updated_last(int n)
{
    use(n);
    n += 2; /* warning: W8004 'n' is assigned a value that is never used */
}

/* These are all read: in the next round, after a jump back, through a pointer, or by the hardware. */
void read_later(int n)
{
    int previous = 0, escaped, again = 1;
    volatile int port = 0;
    keep(&escaped);
top:
    while (n--) {
        use(previous + again);
        previous = n;
    }
    again = 2;
    escaped = port;
    if (previous)
        goto top;
    port = 4;
}

/* options: -w -w-8057 -w-8004 -w-8080 */
int g(void);

void jumps(int n)
{
    if (n)
        break; /* error: E2030 Misplaced break */
    switch (n) {
    case 1:
        continue; /* error: E2033 Misplaced continue */
    case 1: /* error: E2172 Duplicate case */
    default:
    default: /* error: E2155 Too many default cases */
        break;
    }
    case 2: /* error: E2128 Case outside of switch */
    default: /* error: E2156 Default outside of switch */
    else g(); /* error: E2054 Misplaced else */
    goto nowhere;
} /* error: E2448 Undefined label 'nowhere' */

void punctuation(int n, double d)
{
    if n; /* error: E2376 If statement missing ( */
    while (n; /* error: E2377 While statement missing ) */
    do g(); g(); /* error: E2308 do statement must have while */
    switch (d) {} /* error: E2383 Switch selection expression must be of integral type */
    goto 1; /* error: E2271 Goto statement missing label */
    int late; /* error: E2140 Declaration is not allowed here */
}

void wide_cases(__int64 n)
{
    switch (n) {
    case -1:
    case -1i64:; /* error: E2172 Duplicate case */
    }
}

void into_guarded_block(void)
{
    goto inside; /* error: E2202 Goto into an exception handler is not allowed */
    __try { /* warning: W8066 Unreachable code */
    inside:
        g();
    } __finally {
    }
    (void)__exception_code; /* error: E2058 Exception handling variable may not be used here */
}

void suspicious(int n)
{
    if (n == 1); /* warning: W8019 Code has no effect */
    if (g());
    for (;;)
        g();
    g(); /* warning: W8066 Unreachable code */
    g();
}

double no_double(void) { return; } /* error: E2292 Function should return a value */
char* no_pointer(void) { return; } /* warning: W8070 Function should return a value */
int no_int(void) { return; }
void no_value(void) { return 1; } /* warning: W8081 void functions may not return a value */
void unfinished_try(void) { __try { } } /* error: E2262 '__except' or '__finally' expected following '__try' */

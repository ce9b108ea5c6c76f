/* options: -j0 */
int a = 019;                    /* error: E2325 Illegal octal digit */
int b = 0x;                     /* error: E2322 Incorrect number format */
int c = 1i3;                    /* error: E2323 Illegal number suffix */
float d = 1f;                   /* error: E2322 Incorrect number format */
double e = 1.2.3;               /* error: E2223 Too many decimal points */
double f = 1e2.5;               /* error: E2039 Misplaced decimal point */
double g = 1e2e3;               /* error: E2224 Too many exponents */
int h = 0x10000000000000000;    /* error: E2324 Numeric constant too large */
int i = '';                     /* error: E2129 Character constant must be one or two characters long */
int j = 'abcde';                /* error: E2129 Character constant must be one or two characters long */
char k[] = "\x100";             /* error: E2324 Numeric constant too large */
char l[] = "\x0041";            /* warning: W8007 Hexadecimal value contains more than 3 digits */
int m $;                        /* error: E2206 Illegal character '$' (0x24) */
char n[] = /* error: E2380 Unterminated string or character constant */ "open
    ;
int in_c[sizeof 'a' == 4 ? 1 : -1];

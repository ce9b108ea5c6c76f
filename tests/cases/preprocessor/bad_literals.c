/* options: -j0 */
int a = 019;                    /* error: E2325 */
int b = 0x;                     /* error: E2322 */
int c = 1i3;                    /* error: E2323 */
float d = 1f;                   /* error: E2322 */
double e = 1.2.3;               /* error: E2223 */
double f = 1e2.5;               /* error: E2039 */
double g = 1e2e3;               /* error: E2224 */
int h = 0x10000000000000000;    /* error: E2324 */
int i = '';                     /* error: E2129 */
int j = 'abcde';                /* error: E2129 */
char k[] = "\x100";             /* error: E2324 */
char l[] = "\x0041";            /* warning: W8007 */
int m $;                        /* error: E2206 Illegal character '$' (0x24) */
char n[] = /* error: E2380 */ "open
    ;
int in_c[sizeof 'a' == 4 ? 1 : -1];

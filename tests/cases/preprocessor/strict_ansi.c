/* options: -A -j0 */
#if __STDC__ != 1 || int
#error keywords are plain names in a directive
#endif extra text       /* error: E2206 Illegal character 'e' */
#define f(x) x
#define f(y) y          /* warning: W8017 Redefinition of 'f' is not identical */
#pragma pack(3)
#pragma option -nonsense-at-all push   /* error: E2075 Incorrect pragma directive option: push */
int big = 4294967296;   /* error: E2324 Numeric constant too large */
int asm, cdecl, quotient = 4 //* not a line comment */ 2
    ;

/* options: -j0 */
static static int a;                  /* error: E2175 */
const const int b;                    /* error: E2361 'const' has already been included */
long float c;                         /* error: E2176 */
signed unsigned d;                    /* error: E2176 */
auto int e;                           /* error: E2092 Storage class 'auto' is not allowed here */
__declspec(unheard_of, naked) int f;  /* error: E2141 */
int __cdecl __stdcall g(void);        /* error: E2138 */
int __fastcall h(int, ...);           /* error: E2138 */
const int __thread i;                 /* error: E2138 */
typedef int;                          /* error: E2146 */
typedef int j k;                      /* error: E2257 */
int l m;                              /* error: E2141 */
int n[0], o[-1];                      /* error: E2021 */ /* error: E2021 */
int p[3][];                           /* error: E2453 */
int q(void)[2];                       /* error: E2091 */
void r;                               /* error: E2449 Size of 'r' is unknown or zero */
int s(int x, int x);                  /* error: E2238 Multiple declaration for 'x' */
int t(int, void);                     /* error: E2468 */
int (*u)(x, y);                       /* error: E2084 */
int v(int) { return 0; }              /* error: E2287 Parameter 1 missing name */
int w(x) int y; { return x; }         /* error: E2317 'y' is not a parameter */
int declared_only(x, y);              /* error: E2258 Declaration was expected */
int after_it;
int promoted(float);
int promoted(x) float x; { return 0; } /* error: E2342 Type mismatch in parameter 'x' */

struct fields {
    int none : 0;     /* error: E2116 */
    int : -1;         /* error: E2116 */
    char wide : 9;    /* error: E2115 */
    float real : 3;   /* error: E2118 */
    int method(void); /* error: E2200 */
    struct fields me; /* error: E2450 Undefined structure 'fields' */
};
struct empty {}; /* error: E2453 */
struct oversized { int words[0x20000000]; }; /* error: E2022 Array size too large */
enum colours {}; /* error: E2272 */

void qualifiers(void)
{
    const char* to_const;
    char* const is_const = 0;
    extern int given = 1; /* error: E2189 */
    to_const = 0;
    *is_const = 0;
    *to_const = 0; /* error: E2024 */
    is_const = 0;  /* error: E2024 */
}

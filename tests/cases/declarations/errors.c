/* options: -j0 */
static static int a;                  /* error: E2175 Too many storage classes in declaration */
const const int b;                    /* error: E2361 'const' has already been included */
long float c;                         /* error: E2176 Too many types in declaration */
signed unsigned d;                    /* error: E2176 Too many types in declaration */
auto int e;                           /* error: E2092 Storage class 'auto' is not allowed here */
__declspec(unheard_of, naked) int f;  /* error: E2141 Declaration syntax error */
int __cdecl __stdcall g(void);        /* error: E2138 Conflicting type modifiers */
int __fastcall h(int, ...);           /* error: E2138 Conflicting type modifiers */
const int __thread i;                 /* error: E2138 Conflicting type modifiers */
typedef int;                          /* error: E2146 Need an identifier to declare */
typedef int j k;                      /* error: E2257 , expected */
int l m;                              /* error: E2141 Declaration syntax error */
int n[0], o[-1];                      /* error: E2021 Array must have at least one element */ /* error: E2021 Array must have at least one element */
int p[3][];                           /* error: E2453 Size of the type 'int[]' is unknown or zero */
int q(void)[2];                       /* error: E2091 Functions cannot return arrays or functions */
void r;                               /* error: E2449 Size of 'r' is unknown or zero */
int s(int x, int x);                  /* error: E2238 Multiple declaration for 'x' */
int t(int, void);                     /* error: E2468 Value of type void is not allowed */
int (*u)(x, y);                       /* error: E2084 Parameter names are used only with a function body */
int v(int) { return 0; }              /* error: E2287 Parameter 1 missing name */
int w(x) int y; { return x; }         /* error: E2317 'y' is not a parameter */
int declared_only(x, y);              /* error: E2258 Declaration was expected */
int after_it;
int promoted(float);
int promoted(x) float x; { return 0; } /* error: E2342 Type mismatch in parameter 'x' */

struct fields {
    int none : 0;     /* error: E2116 Bit fields must contain at least one bit */
    int : -1;         /* error: E2116 Bit fields must contain at least one bit */
    char wide : 9;    /* error: E2115 Bit field too large */
    float real : 3;   /* error: E2118 Bit fields must have integral type */
    int method(void); /* error: E2200 Functions may not be part of a struct or union */
    struct fields me; /* error: E2450 Undefined structure 'fields' */
};
struct empty {}; /* error: E2453 Size of the type 'empty' is unknown or zero */
struct oversized { int words[0x20000000]; }; /* error: E2022 Array size too large */
enum colours {}; /* error: E2272 Identifier expected */

void qualifiers(void)
{
    const char* to_const;
    char* const is_const = 0;
    extern int given = 1; /* error: E2189 extern variable cannot be initialized */
    to_const = 0;
    *is_const = 0;
    *to_const = 0; /* error: E2024 Cannot modify a const object */
    is_const = 0;  /* error: E2024 Cannot modify a const object */
}

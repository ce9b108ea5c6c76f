/* options: -w -j0 -w-par -w-aus -w-use */
struct record { int field : 3; } s;
int *p, *q, i;
unsigned u;
long l;
signed char c;
double d;
const int constant = 1;
const char *text;
void two(int first, int second);
void takes(int *);

void errors(void)
{
    register int in_register = 0;
    p = p + q;           /* error: E2085 Invalid pointer addition */
    i = i - p;           /* error: E2086 */
    i = p * 2;           /* error: E2087 */
    d = d % 2;           /* error: E2060 */
    i = s + 1;           /* error: E2096 */
    i = *i;              /* error: E2062 */
    i + 1 = 2;           /* error: E2277 */
    constant = 2;        /* error: E2024 */
    p = &s.field;        /* error: E2011 */
    p = &in_register;    /* error: E2027 */
    i = sizeof s.field;  /* error: E2371 */
    i = s.other;         /* error: E2451 Undefined symbol 'other' */
    i = i.field;         /* error: E2294 */
    i = s->field;        /* error: E2288 */
    p = l;               /* error: E2349 */
    p = (int *)d;        /* error: E2110 */
    i = i ? s : 1;       /* error: E2354 */
    two(1);              /* error: E2193 Too few parameters in call to 'two' */
    two(1, 2, 3);        /* error: E2227 */
    two(1, p);           /* error: E2343 Type mismatch in parameter 'second' in call to 'two' */
    takes(s);            /* error: E2341 Type mismatch in parameter 1 in call to 'takes' */
    i();                 /* error: E2314 */
    i = unknown + 1;     /* error: E2451 Undefined symbol 'unknown' */
    i = unknown * unknown;
    i = (1 + ;           /* error: E2188 */
    i = i ? 1;           /* error: E2256 */
}

void warnings(void)
{
    int unset;
    i = unset;           /* warning: W8013 */
    i = u < 0;           /* warning: W8008 Condition is always false */
    i = c == 200;        /* warning: W8068 */
    i = i < u;           /* warning: W8012 */
    i = u > 0;
    i = -u;              /* warning: W8041 */
    i = i << 32;         /* warning: W8055 */
    i = 2147483647 + 1;  /* warning: W8056 */
    i = (i + 2000000000) + 2000000000;
    i = 1 / 0;           /* warning: W8082 */
    i = i & 1 == 1;      /* warning: W8084 */
    i = (i & 1) == 1;
    c = 200;
    c = i;               /* warning: W8071 */
    c = +c;
    c = (int)c;          /* warning: W8071 */
    p = i;               /* warning: W8069 */
    p = &d;              /* warning: W8075 */
    i = p == &d;         /* warning: W8011 */
    i == 1;              /* warning: W8019 */
    if (i = c)           /* warning: W8060 */
        undeclared();    /* warning: W8065 */
}

int (*two_parameters)(int, int);
int (*one_parameter)(struct s *);
int through_pointers(void)
{
    return two_parameters(1)          /* error: E2192 Too few parameters in call */
           + two_parameters(1, 2, 3)  /* error: E2226 Extra parameter in call */
           + one_parameter(3.0);      /* error: E2340 Type mismatch in parameter 1 */
}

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
    i = i - p;           /* error: E2086 Illegal pointer subtraction */
    i = p * 2;           /* error: E2087 Illegal use of pointer */
    d = d % 2;           /* error: E2060 Illegal use of floating point */
    i = s + 1;           /* error: E2096 Illegal structure operation */
    i = *i;              /* error: E2062 Invalid indirection */
    i + 1 = 2;           /* error: E2277 Lvalue required */
    constant = 2;        /* error: E2024 Cannot modify a const object */
    p = &s.field;        /* error: E2011 Illegal to take address of bit field */
    p = &in_register;    /* error: E2027 Must take address of a memory location */
    i = sizeof s.field;  /* error: E2371 sizeof may not be applied to a bit field */
    i = s.other;         /* error: E2451 Undefined symbol 'other' */
    i = i.field;         /* error: E2294 Structure required on left side of . or .* */
    i = s->field;        /* error: E2288 Pointer to structure required on left side of -> or ->* */
    p = l;               /* error: E2349 Nonportable pointer conversion */
    p = (int *)d;        /* error: E2110 Incompatible type conversion */
    i = i ? s : 1;       /* error: E2354 Two operands must evaluate to the same type */
    two(1);              /* error: E2193 Too few parameters in call to 'two' */
    two(1, 2, 3);        /* error: E2227 Extra parameter in call to two */
    two(1, p);           /* error: E2343 Type mismatch in parameter 'second' in call to 'two' */
    takes(s);            /* error: E2341 Type mismatch in parameter 1 in call to 'takes' */
    i();                 /* error: E2314 Call of nonfunction */
    i = unknown + 1;     /* error: E2451 Undefined symbol 'unknown' */
    i = unknown * unknown;
    i = (1 + ;           /* error: E2188 Expression syntax */
    i = i ? 1;           /* error: E2256 No : following the ? */
}

void warnings(void)
{
    int unset;
    i = unset;           /* warning: W8013 Possible use of 'unset' before definition */
    i = u < 0;           /* warning: W8008 Condition is always false */
    i = c == 200;        /* warning: W8068 Constant out of range in comparison */
    i = i < u;           /* warning: W8012 Comparing signed and unsigned values */
    i = u > 0;
    i = -u;              /* warning: W8041 Negating unsigned value */
    i = i << 32;         /* warning: W8055 Possible overflow in shift operation */
    i = 2147483647 + 1;  /* warning: W8056 Integer arithmetic overflow */
    i = (i + 2000000000) + 2000000000;
    i = 1 / 0;           /* warning: W8082 Division by zero */
    i = i & 1 == 1;      /* warning: W8084 Suggest parentheses to clarify precedence */
    i = (i & 1) == 1;
    c = 200;
    c = i;               /* warning: W8071 Conversion may lose significant digits */
    c = +c;
    c = (int)c;          /* warning: W8071 Conversion may lose significant digits */
    p = i;               /* warning: W8069 Nonportable pointer conversion */
    p = &d;              /* warning: W8075 Suspicious pointer conversion */
    i = p == &d;         /* warning: W8011 Nonportable pointer comparison */
    i == 1;              /* warning: W8019 Code has no effect */
    if (i = c)           /* warning: W8060 Possibly incorrect assignment */
        undeclared();    /* warning: W8065 Call to function 'undeclared' with no prototype */
}

int (*two_parameters)(int, int);
int (*one_parameter)(struct s *);
int through_pointers(void)
{
    return two_parameters(1)          /* error: E2192 Too few parameters in call */
           + two_parameters(1, 2, 3)  /* error: E2226 Extra parameter in call */
           + one_parameter(3.0);      /* error: E2340 Type mismatch in parameter 1 */
}

/* Declarators of every shape, and old-style definitions. A failure exits with its line. */
#define CHECK(condition) if (!(condition)) return __LINE__

int sprintf(char*, const char*, ...);

typedef int unary(int);
static unary twice;
static int twice(int x) { return 2 * x; }
static int (*pick(int which, unary first, int(int)))(int);
static int (*pick(int which, unary first, int second(int)))(int) { return which ? second : first; }
static int negate(int x) { return -x; }
static int __stdcall difference(int a, int b) { return a - b; }
static int (__stdcall *const by_pointer)(int, int) = difference;

static int rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
static int (*second_row(void))[3] { return &rows[1]; }

static mixed(c, f, values, n) register char c; float f; short values[]; { return c + (int)(f * 2) + values[n]; }

/* The prototype has the promoted types, so the callers pass a double. */
static double halve(double, int);
static double halve(f, c) float f; char c; { return f / 2 + c; }

int tentative, tentative;
int tentative = 7;
extern int completed[];
int completed[3];

/* An enumeration is compatible with the integer type that holds its values. */
enum low { lowest = -2147483647 - 1 };
enum low lowest_value(void);
int lowest_value(void) { return lowest; }
static int* plain;
static enum low* enumerated;

int main(void)
{
    enum low low = lowest;
    static short values[] = {10, 20};
    typedef char unary; /* hides the outer typedef */
    char text[8];
    sprintf(text, "%d", 42);
    CHECK(text[0] == '4' && sizeof(unary) == 1);
    CHECK(pick(0, twice, negate)(4) == 8 && pick(1, twice, negate)(4) == -4);
    CHECK(by_pointer(5, 3) == 2);
    CHECK((*second_row())[2] == 6 && sizeof(int (*)[3]) == 4 && sizeof(int* [3]) == 12);
    CHECK(mixed('\1', 1.5f, values, 1) == 24);
    CHECK(halve(3.0, 1) == 2.5);
    CHECK(tentative == 7 && sizeof completed == 12);
    enumerated = &low;
    plain = enumerated;
    CHECK(*(1 ? enumerated : plain) < 0 && lowest_value() < 0);
    return 0;
}

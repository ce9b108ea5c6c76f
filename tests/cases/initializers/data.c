/* The bytes that initializers give to static and automatic objects. A failure exits with its line. */
/* variants: none | -O2 -d */
#include <stddef.h>
#include <string.h>
#define CHECK(condition) if (!(condition)) return __LINE__
#define HOLDS(object, bytes) (sizeof object == sizeof bytes - 1 && memcmp(&object, bytes, sizeof object) == 0)

struct { int a : 4, b : 4; } nibbles = {1, 2};
struct { unsigned a : 4, : 8, b : 12; char c; } gapped = {-1, 0x801, 7};
union { int a : 4; int whole; } first_only = {5};
char joined[] = "a" "b";
char exact[2] = "ab", padded[4] = {""};
wchar_t wide[] = L"a";
const char pooled[] = "same", pooled_too[6] = {'s', 'a'};
short rows[][2] = {1, 2, {3}, 4,};
struct named { char name[3]; short value; } table[] = {"ab", 1, {"c"}};
struct { char before; union { char c; int i; }; char after; } anonymous = {1, 2, 3};
typedef char open_array[];
open_array one = {1}, two = {1, 2};

int target[4];
int* address = &target[1] + 1;
void* itself = &itself;
const char* texts[] = {"x", "yz" + 1};

static int counter(void)
{
    static int calls = 10;
    return ++calls;
}

static int fresh_each_time(void)
{
    struct named local[] = {{"hi", 2}, {"", 3}};
    return local[0].value++ + local[1].value + sizeof local;
}

int main(void)
{
    CHECK(HOLDS(nibbles, "\x21\0\0\0") && HOLDS(gapped, "\x0f\x10\x80\7") && HOLDS(first_only, "\5\0\0\0"));
    CHECK(HOLDS(joined, "ab\0") && HOLDS(exact, "ab") && HOLDS(padded, "\0\0\0\0") && HOLDS(wide, "a\0\0\0"));
    CHECK(HOLDS(pooled, "same\0") && HOLDS(pooled_too, "sa\0\0\0\0"));
    CHECK(HOLDS(rows, "\1\0\2\0\3\0\0\0\4\0\0\0") && HOLDS(table, "ab\0\0\1\0c\0\0\0\0\0"));
    CHECK(HOLDS(anonymous, "\1\0\0\0\2\0\0\0\3\0\0\0") && sizeof one == 1 && sizeof two == 2);
    CHECK(address == target + 2 && itself == &itself && *texts[1] == 'z');
    CHECK(counter() == 11 && counter() == 12);
    CHECK(fresh_each_time() == 17 && fresh_each_time() == 17);
    return 0;
}

/* options: -wpin -w-par */
int rows[2][2] = {1, 2, 3, 4};         /* warning: W8061 */ /* warning: W8061 */
int many[2] = {1, 2, 3, 4};            /* error: E2225 */
struct { int a; } members = {1, 2};    /* error: E2225 */
char text[1] = "ab";                   /* error: E2225 */
int unbraced[2] = 1;                   /* error: E2275 */
int nothing[2] = {};                   /* error: E2264 */
int computed = many[0];                /* error: E2063 */
short cut_address = (short)&many;      /* error: E2063 */
struct { int f : 2; } bits = {rows[0][0]}; /* error: E2063 */
struct { int x, y; } pairs[] = {{1, 2}, {3 4}, {5, 6}}, after_pairs; /* error: E2257 , expected */
int after_list = 1;

struct s { int i; };
int f(int i)
{
    struct s whole = i; /* error: E2096 */
    int list[1] = {i};  /* error: E2063 */
    return whole.i + list[0];
}

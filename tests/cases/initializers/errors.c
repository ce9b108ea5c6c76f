/* options: -wpin -w-par */
int rows[2][2] = {1, 2, 3, 4};         /* warning: W8061 Initialization is only partially bracketed */ /* warning: W8061 Initialization is only partially bracketed */
int many[2] = {1, 2, 3, 4};            /* error: E2225 Too many initializers */
struct { int a; } members = {1, 2};    /* error: E2225 Too many initializers */
char text[1] = "ab";                   /* error: E2225 Too many initializers */
int unbraced[2] = 1;                   /* error: E2275 { expected */
int nothing[2] = {};                   /* error: E2264 Expression expected */
int computed = many[0];                /* error: E2063 Illegal initialization */
short cut_address = (short)&many;      /* error: E2063 Illegal initialization */
struct { int f : 2; } bits = {rows[0][0]}; /* error: E2063 Illegal initialization */
struct { int x, y; } pairs[] = {{1, 2}, {3 4}, {5, 6}}, after_pairs; /* error: E2257 , expected */
int after_list = 1;

struct s { int i; };
int f(int i)
{
    struct s whole = i; /* error: E2096 Illegal structure operation */
    int list[1] = {i};  /* error: E2063 Illegal initialization */
    return whole.i + list[0];
}

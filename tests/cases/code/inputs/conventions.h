typedef struct { char c[3]; } Three;
typedef struct { char c[7]; } Seven;
typedef struct { int n[10]; } Forty;

#define FOR_EACH_CONVENTION(X) X(__cdecl, c) X(__pascal, pascal) X(__stdcall, std) X(__fastcall, fast)

#define DECLARE(convention, name) \
    int convention name##_mixed(char a, Three t, __int64 w, int b, Seven s, double d, short c, Forty f, int e); \
    Three convention name##_three(int a, Three t); \
    Seven convention name##_seven(Seven s, int a); \
    int convention name##_large_frame(int a, int b, int c, int (convention *back)(int, int, int, int));
FOR_EACH_CONVENTION(DECLARE)

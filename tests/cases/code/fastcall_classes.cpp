// Caller and callee agree on which class objects travel in registers, also through virtual calls and their thunks.
// variants: none | -O2 | -O2 -k- | -B
// options: -w-
#define CHECK(condition) if (!(condition)) return __LINE__

int alive;
struct Plain { short a, b; };
struct Built { int n; Built(int n) : n(n) {} };
struct Copied { int n; Copied(int n) : n(n) {} Copied(const Copied& other) : n(other.n + 100) {} };
struct Destroyed { int n; ~Destroyed() { --alive; } };

int __fastcall plain(Plain p, int x) { return p.b * 10 + x; }
int __fastcall built(Built b, int x) { return b.n * 10 + x; }
int __fastcall copied(int x, Copied c, int y) { return c.n * 100 + x * 10 + y; }
int __fastcall destroyed(Destroyed d, int x) { return d.n * 10 + x; }

struct Left { int l; virtual void first() {} };
struct Right { virtual int __fastcall mix(int a, int b, int c) = 0; };
struct Both : Left, Right {
    int __fastcall mix(int a, int b, int c) { return l * 1000 + a * 100 + b * 10 + c; }
};

int main()
{
    Plain p = {1, 2};
    Built b(3);
    Copied c(4);
    Destroyed d = {5};
    CHECK(plain(p, 7) == 27);
    CHECK(built(b, 7) == 37 && built(6, 7) == 67 && built(Built(8), 7) == 87);
    CHECK(copied(1, c, 2) == 10412);
    CHECK(destroyed(d, 7) == 57 && alive == -1);

    Both both;
    Right* right = &both;
    int (__fastcall Right::*member)(int, int, int) = &Right::mix;
    both.l = 9;
    CHECK(right->mix(1, 2, 3) == 9123 && (right->*member)(3, plain(p, 0) / 10, 1) == 9321);
    return 0;
}

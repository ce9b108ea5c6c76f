// options: -A
// At the strict ANSI level a function named like a class that has constructors is taken as an overload set: a call and
// the initialisation of a pointer choose it, a bare use of its value does not.
struct stat {
    int size;
    stat() : size(0) {}
};
int stat(const char* path, struct stat* buffer) { buffer->size = path[0]; return 1; }
int (*pointer)(const char*, struct stat*) = stat;

int f()
{
    struct stat status;
    return stat("A", &status) + pointer("B", &status);
}
int g() { return stat != 0; } // error: E2335 Overloaded 'stat' ambiguous

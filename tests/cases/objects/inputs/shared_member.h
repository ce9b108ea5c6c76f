#include <stdio.h>

struct Announced {
    const char* name;
    Announced(const char* name) : name(name) { printf("+%s\n", name); }
    ~Announced() { printf("-%s\n", name); }
};

template <class T>
struct Shared {
    static Announced member;
};

template <class T>
Announced Shared<T>::member("shared");

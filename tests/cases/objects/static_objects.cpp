// with: inputs/library_module.cpp
// A library's objects are built first and die last, and what two modules define is built and destroyed once.
#include "inputs/shared_member.h"

const Announced* library_view();

static Announced own("program");
const int& constant = 5;

static void use_local(bool wanted)
{
    if (wanted) {
        static Announced built("local");
    } else {
        static Announced never("never");
    }
}

int main()
{
    use_local(true);
    use_local(true);
    return library_view() == &Shared<int>::member && constant == 5 ? 0 : 1;
}
// output: +library
// output: +shared
// output: +program
// output: +local
// output: -local
// output: -program
// output: -shared
// output: -library

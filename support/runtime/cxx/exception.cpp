// <exception>, and the report of a call of a pure virtual function.
#include "support/runtime/cxx/thrown.h"

#include <exception>
#include <stdio.h>
#include <stdlib.h>

namespace std {

static terminate_handler current_terminate_handler;
static unexpected_handler current_unexpected_handler;

exception::~exception() {}

const char* exception::what() const
{
    return "exception";
}

const char* bad_exception::what() const
{
    return "bad_exception";
}

terminate_handler set_terminate(terminate_handler handler)
{
    terminate_handler previous = current_terminate_handler ? current_terminate_handler : abort;
    current_terminate_handler = handler;
    return previous;
}

unexpected_handler set_unexpected(unexpected_handler handler)
{
    unexpected_handler previous = current_unexpected_handler ? current_unexpected_handler : terminate;
    current_unexpected_handler = handler;
    return previous;
}

void terminate()
{
    qz::notify_debugger(qz::event_terminated, 0, 0);
    try {
        if (current_terminate_handler)
            current_terminate_handler();
    } catch (...) {
    }
    abort();
}

void unexpected()
{
    if (current_unexpected_handler)
        current_unexpected_handler();
    terminate();
}

bool uncaught_exception()
{
    return qz::exception_state().flights != 0;
}

} // namespace std

extern "C" void _pure_error_()
{
    fputs("Pure virtual function called\n", stderr);
    abort();
}

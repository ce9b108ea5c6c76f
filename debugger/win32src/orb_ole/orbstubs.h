// The answers of the ORB pseudo-objects' operations that the pseudo-process lacks: most raise the box and hand back
// zeros, so that a client that calls one by mistake sees it and goes on.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/trace/dbkassert.h"

#include <string>

namespace qz::dbk::orb_stubs {

// Operations that the pseudo-process lacks, and operations that nothing should call: both only raise the box.
inline void not_implemented(const char* className, const char* operation, const char* separator = ":  ")
{
    const std::string text = std::string("DBK not implemented") + separator + className + "::" + operation;
    dbkCheck(false, text.c_str());
}

inline void unexpected_call(const char* className, const char* operation, const char* separator = ":  ")
{
    const std::string text = std::string("DBK call of stub unexpected") + separator + className + "::" + operation;
    dbkCheck(false, text.c_str());
}

template <class T>
inline void zero(T* out)
{
    if (out)
        *out = T{};
}

// An operation that the pseudo-object lacks and whose one answer is a zero.
template <class T>
inline HResult lacks(const char* className, const char* operation, T* out)
{
    not_implemented(className, operation);
    zero(out);
    return platform::S_OK;
}

inline HResult ok(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

// The two kinds of missing operation whose only answer is a success.
inline HResult not_implemented_ok(const char* className, const char* operation, DbkRet_t* ret)
{
    not_implemented(className, operation);
    return ok(ret);
}

inline HResult unexpected_ok(const char* className, const char* operation, DbkRet_t* ret)
{
    unexpected_call(className, operation);
    return ok(ret);
}

inline void empty_text(char* buffer, uint32_t size)
{
    if (buffer && size)
        buffer[0] = 0;
}

} // namespace qz::dbk::orb_stubs

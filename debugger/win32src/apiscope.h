// The guard of every operation of the kernel's interfaces: it holds the session's API section for its scope, so that
// the client's operations and the handlers of debug events never run at once. Beside it, the common shape of an
// operation that answers one value through an out pointer.
#pragma once

#include "platform/com.h"

#include <string>

namespace qz::dbk {

class SessionView;

// Serializes the kernel's operations; the depth counts nested guards so that an inner one leaves the flag set.
class ApiScope {
public:
    ApiScope(SessionView* session, const char* name);
    ApiScope(const ApiScope&) = delete;
    ApiScope& operator=(const ApiScope&) = delete;
    ~ApiScope();

private:
    SessionView* session_;
    std::string name_;
    bool entered_;
};

// Stores `value` where the caller asked for it; a null out pointer is passed over, as the client may leave any out.
template <typename Out, typename Value>
platform::HResult give_value(Out* out, const Value& value)
{
    if (out)
        *out = value;
    return platform::S_OK;
}

// As give_value, but the value is read only where the caller asked for it, since a read may touch the debuggee.
template <typename Out, typename Read>
platform::HResult give_read(Out* out, Read read)
{
    if (out)
        *out = read();
    return platform::S_OK;
}

// Hands out `object` with one more reference, which the caller then owns; a null object is handed out as null.
template <typename Out, typename Object>
platform::HResult give_counted(Out** out, Object* object)
{
    if (out) {
        *out = object;
        if (object)
            object->AddRef();
    }
    return platform::S_OK;
}

// An operation that only reports one value: the value is read under the guard, like any other state of the session.
template <typename Out, typename Read>
platform::HResult guarded_read(SessionView* session, const char* name, Out* out, Read read)
{
    ApiScope scope(session, name);
    return give_read(out, read);
}

} // namespace qz::dbk

// The reference counting and interface answers of the objects on either side of a remote connection that stand for
// an object of the other: the client's proxies and the server's call-back objects. Each answers the unknown and the
// interfaces named (and a breakpoint its base), and counts its references in platform::ReferenceCounted.
#pragma once

#include "platform/com.h"

#define QZ_REMOTE_COM(Face, ...)                                                                                       \
    HResult QueryInterface(const qz::platform::Guid& iid, void** out) override                                         \
    {                                                                                                                  \
        for (const qz::platform::Guid* known : {&qz::platform::IID_IUnknown, __VA_ARGS__})                             \
            if (iid == *known)                                                                                         \
                return qz::platform::answer_interface(static_cast<Face*>(this), out);                                  \
        if (out)                                                                                                       \
            *out = nullptr;                                                                                            \
        return qz::platform::E_NOINTERFACE;                                                                            \
    }                                                                                                                  \
    uint32_t AddRef() override                                                                                         \
    {                                                                                                                  \
        return add_reference();                                                                                        \
    }                                                                                                                  \
    uint32_t Release() override                                                                                        \
    {                                                                                                                  \
        return release_reference();                                                                                    \
    }

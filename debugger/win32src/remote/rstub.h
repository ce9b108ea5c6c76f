// What the remote proxies share: the id of a server object that is not known yet, the results of an operation whose
// connection is gone or that the client does not carry out, the call-back proxies' base, and the interface answers of
// every proxy. Only the proxies' own files include it.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include <algorithm>
#include <cstring>

namespace qz::dbk::remote {

using platform::ComRef;
using platform::Guid;
using platform::S_OK;

constexpr uint32_t unknownServerId = 0xFFFFFFFF;

inline void set_lost(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::err(DbkErr::remoteConnection);
}

// The answer of a reply whose word `field` is the caller's output: the word, or 0 when no reply came.
inline HResult word_answer(const Received* reply, uint32_t* out, size_t field = 0)
{
    if (out)
        *out = reply ? reply->packet.word(field) : 0;
    return reply ? reply->packet.result() : S_OK;
}

// The answer of a reply whose word `field` is the operation's status: the remote-connection error when none came.
inline HResult status_answer(const Received* reply, DbkRet_t* ret, size_t field = 0)
{
    if (!reply) {
        set_lost(ret);
        return S_OK;
    }
    if (ret)
        *ret = reply->packet.status(field);
    return reply->packet.result();
}

inline HResult not_implemented(const char* operation)
{
    std::string text = std::string("DBK not implemented: ") + operation;
    dbkAssert(text.c_str(), __FILE__, __LINE__);
    return platform::E_NOTIMPL;
}

// ---- call-back proxies ---------------------------------------------------------------------------------------

class ProxyObj {
public:
    ProxyObj(RDbgClnt& client, RObj type) : client_(client), type_(type) { id_ = client.proxies().add(this); }
    virtual ~ProxyObj() { client_.proxies().remove(this); }
    ProxyObj(const ProxyObj&) = delete;
    ProxyObj& operator=(const ProxyObj&) = delete;

    virtual void invoke(const Received& request) = 0;
    uint32_t id() const { return id_; }
    RObj type() const { return type_; }

protected:
    RDbgClnt& client_;
    RObj type_;
    uint32_t id_;
};

class ThreadClntProxy;
class RInspect;
class REvaluator;
class EvaluatorClntProxy;
class LinkUnitClntProxy;
class ProcClntProxy;
class RThread;
class RProc;

// The kernel's reference counting and interface answers for a proxy of one interface (and its base, for
// breakpoints).
#define QZ_REMOTE_COM(Face, ...)                                                                                       \
    HResult QueryInterface(const Guid& iid, void** out) override                                                       \
    {                                                                                                                  \
        for (const Guid* known : {&IID_IUnknown, __VA_ARGS__})                                                         \
            if (iid == *known)                                                                                         \
                return platform::answer_interface(static_cast<Face*>(this), out);                                      \
        if (out)                                                                                                       \
            *out = nullptr;                                                                                            \
        return platform::E_NOINTERFACE;                                                                                \
    }                                                                                                                  \
    uint32_t AddRef() override                                                                                         \
    {                                                                                                                  \
        return add_reference();                                                                                        \
    }                                                                                                                  \
    uint32_t Release() override                                                                                        \
    {                                                                                                                  \
        return release_reference();                                                                                    \
    }

} // namespace qz::dbk::remote

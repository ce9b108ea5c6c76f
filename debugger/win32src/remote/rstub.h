// What the remote proxies share: the id of a server object that is not known yet and the results of an operation whose
// connection is gone or that the client does not carry out. Only the proxies' own files include it.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rendpoint.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace qz::dbk::remote {

using platform::ComRef;
using platform::Guid;
using platform::S_OK;

constexpr uint32_t unknownServerId = 0xFFFFFFFF;

// The kernel-side lists of a proxy's sub-objects, in each of which an entry holds the kernel's reference.

// The first entry that `matches`, or null.
template <class Proxy, class Matches>
Proxy* find_entry(const std::vector<Proxy*>& list, Matches matches)
{
    auto found = std::find_if(list.begin(), list.end(), matches);
    return found == list.end() ? nullptr : *found;
}

// Takes the first entry that `matches` out of the list and hands it to `let_go`; false when there is none.
template <class Proxy, class Matches, class LetGo>
bool remove_entry(std::vector<Proxy*>& list, Matches matches, LetGo let_go)
{
    auto found = std::find_if(list.begin(), list.end(), matches);
    if (found == list.end())
        return false;
    Proxy* entry = *found;
    list.erase(found);
    let_go(entry);
    return true;
}

// Empties the list from its end, each entry out of the list before `let_go` has it.
template <class Proxy, class LetGo>
void drain(std::vector<Proxy*>& list, LetGo let_go)
{
    while (!list.empty()) {
        Proxy* entry = list.back();
        list.pop_back();
        let_go(entry);
    }
}

inline void set_lost(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::err(DbkErr::remoteConnection);
}

// The return value of a reply, or S_OK when none came.
template <class Reply>
HResult result_of(const std::optional<Reply>& reply)
{
    return reply ? reply->result : S_OK;
}

// The answer of a reply whose word is the caller's output: the word, or 0 when no reply came.
template <class Reply>
HResult word_answer(const std::optional<Reply>& reply, uint32_t* out)
{
    if (out)
        *out = reply ? reply->value : 0;
    return result_of(reply);
}

// The answer of a reply that carries the operation's status: the remote-connection error when none came.
template <class Reply>
HResult status_answer(const std::optional<Reply>& reply, DbkRet_t* ret)
{
    if (!reply) {
        set_lost(ret);
        return S_OK;
    }
    if (ret)
        *ret = reply->ret;
    return reply->result;
}

// A text that the caller keeps: the reply's, or empty when none came.
template <class Reply>
std::string text_of(const std::optional<Reply>& reply)
{
    return reply ? std::string(reply->text.value_or("")) : std::string();
}

template <class T>
void store(T* out, T value)
{
    if (out)
        *out = value;
}

inline Text optional_text(const char* text)
{
    return text ? Text(text) : std::nullopt;
}

inline HResult not_implemented(const char* operation)
{
    std::string text = std::string("DBK not implemented: ") + operation;
    dbkAssert(text.c_str(), __FILE__, __LINE__);
    return platform::E_NOTIMPL;
}

class ThreadClntProxy;
class RInspect;
class REvaluator;
class EvaluatorClntProxy;
class LinkUnitClntProxy;
class ProcClntProxy;
class RThread;
class RProc;

} // namespace qz::dbk::remote

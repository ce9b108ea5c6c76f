// The map of call-back proxies and what every proxy's connection does alike.
#include "debugger/win32src/remote/rendpoint.h"

#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qz::dbk::remote {

uint32_t ProxyObjMap::add(ProxyObj* proxy)
{
    if (firstFree_ != noFreeEntry) {
        uint32_t id = static_cast<uint32_t>(firstFree_);
        firstFree_ = entries_[id].nextFree;
        entries_[id] = Entry{proxy, noFreeEntry};
        dbkTraceClass(trace_category::RComm, "ProxyObjMap::add (reused)");
        return id;
    }
    entries_.push_back(Entry{proxy, noFreeEntry});
    dbkTraceClass(trace_category::RComm, "ProxyObjMap::add (new)");
    return static_cast<uint32_t>(entries_.size() - 1);
}

void ProxyObjMap::remove(ProxyObj* proxy)
{
    dbkTraceClass(trace_category::RComm, "ProxyObjMap::remove(0x%zx)", reinterpret_cast<uintptr_t>(proxy));
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.proxy == proxy; });
    if (proxy == nullptr || it == entries_.end()) {
        dbkAssert("!\"ProxyObjMap::remove : could not find proxyObj\"", __FILE__, __LINE__);
        return;
    }
    *it = Entry{nullptr, firstFree_};
    firstFree_ = static_cast<int32_t>(it - entries_.begin());
}

ProxyObj* ProxyObjMap::find(uint32_t id) const
{
    return id < entries_.size() ? entries_[id].proxy : nullptr;
}

size_t ProxyObjMap::live_count() const
{
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.proxy != nullptr; }));
}

void ProxyObjMap::dump(const char* title) const
{
    dbkTraceClass(trace_category::RComm, " ProxyObjMap::dump(%s) %d allocated firstFree %d", title,
                  static_cast<int>(entries_.size()), static_cast<int>(firstFree_));
    std::string line;
    int onLine = 0;
    auto flush = [&](const char* form) {
        if (onLine == 0)
            return;
        dbkTraceClass(trace_category::RComm, form, line.c_str());
        line.clear();
        onLine = 0;
    };
    char item[96];
    for (size_t id = 0; id < entries_.size(); ++id) {
        const ProxyObj* proxy = entries_[id].proxy;
        if (!proxy)
            continue;
        std::snprintf(item, sizeof item, "[%d] %s 0x%zx ", static_cast<int>(id),
                      robj_name(static_cast<uint32_t>(proxy->type())), reinterpret_cast<uintptr_t>(proxy));
        line += item;
        if (++onLine == 3)
            flush(" used : %s");
    }
    flush(" used : %s");
    for (int32_t id = firstFree_; id != noFreeEntry; id = entries_[static_cast<size_t>(id)].nextFree) {
        std::snprintf(item, sizeof item, "[%d] ", static_cast<int>(id));
        line += item;
        if (++onLine == 10)
            flush(" free : %s");
    }
    flush(" free : %s");
}

void RConnection::drop(const char* why)
{
    if (transp_)
        transp_->abandon(why);
}

void RConnection::reply(const std::optional<Bytes>& answer)
{
    if (!answer) {
        dbkAssert("reply does not fit its message", __FILE__, __LINE__);
        return;
    }
    if (connected())
        transp_->send_reply(*answer);
}

} // namespace qz::dbk::remote

#include "debugger/win32src/dbkhosts.h"

#include "debugger/win32src/remote/rcallbacks.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <strings.h>

namespace qz::dbk {

namespace {

// "name" or "name:port"; false for a port that is not a number from 1 to 65535.
bool split_host(const std::string& text, std::string* name, uint16_t* port)
{
    *name = text;
    *port = remote::defaultPort;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return true;
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535)
        return false;
    *name = text.substr(0, colon);
    *port = static_cast<uint16_t>(value);
    return !name->empty();
}

} // namespace

RemoteHosts::RemoteHosts() = default;

RemoteHosts::~RemoteHosts()
{
    processes_.clear();
    connections_.clear();
}

DbkRet_t RemoteHosts::findOrConnect(IDbkSessionClntOps* sessionOps, platform::WindowHandle notifyWindow,
                                    const char* hostName, const char* password, DbkHostId_t* hostId)
{
    if (hostId)
        *hostId = 0;
    const std::string text = hostName ? hostName : "";
    const auto reuse = [&](const std::function<bool(const remote::RDbgClnt&)>& same) {
        for (const auto& connection : connections_)
            if (connection->connected() && same(*connection)) {
                if (hostId)
                    *hostId = connection->hostId();
                return true;
            }
        return false;
    };
    if (reuse([&](const remote::RDbgClnt& c) { return strcasecmp(c.hostName().c_str(), text.c_str()) == 0; }))
        return DbkRet_t::ok();
    std::string name;
    uint16_t port = 0;
    const std::optional<uint32_t> address =
        split_host(text, &name, &port) ? remote::resolve_ipv4(name) : std::optional<uint32_t>{};
    if (!address) {
        dbkTrace("unknown hostname %s\n", text.c_str());
        return DbkRet_t::err(DbkErr::remoteConnection);
    }
    // Another name of a host that is connected already reaches the same server.
    if (reuse([&](const remote::RDbgClnt& c) { return c.serves(*address, port); }))
        return DbkRet_t::ok();
    DbkRet_t result = DbkRet_t::err(DbkErr::remoteConnection);
    auto connection = remote::RDbgClnt::connect(sessionOps, lastHostId_ + 1, name, port, password ? password : "",
                                                remote::clientLimits, &result, notifyWindow);
    if (!connection || !result.isOk())
        return result.isOk() ? DbkRet_t::err(DbkErr::remoteConnection) : result;
    connection->setHostName(text);
    ++lastHostId_;
    if (hostId)
        *hostId = connection->hostId();
    connections_.push_back(std::move(connection));
    return DbkRet_t::ok();
}

bool RemoteHosts::notify(int socket, uint32_t event)
{
    // A closed connection's socket number may have gone to a newer one: each of them takes the word, and one that
    // has closed and been told so already does nothing with it.
    bool stopReported = false;
    for (const auto& connection : connections_)
        if (connection->socket() == socket)
            stopReported |= connection->handleNotification(event);
    return stopReported;
}

bool RemoteHosts::hasSocket(int socket) const
{
    return std::ranges::any_of(connections_, [&](const auto& connection) { return connection->socket() == socket; });
}

remote::RDbgClnt* RemoteHosts::find(DbkHostId_t hostId) const
{
    for (const auto& connection : connections_)
        if (connection->hostId() == hostId)
            return connection.get();
    return nullptr;
}

DbkRet_t RemoteHosts::createProcess(DbkHostId_t hostId, DbkProcId_t procId, IDbkProcClntOps* procOps, const char* path,
                                    const char* args, const char* environment, const char* directory)
{
    return start(hostId, procId, [&](remote::RDbgClnt& connection, IDbkProc** proc, DbkRet_t* result) {
        DbkProcId_t serverId = 0;
        connection.createProcess(&serverId, procOps, path, args, environment, directory, proc, result);
    });
}

DbkRet_t RemoteHosts::attachProcess(DbkHostId_t hostId, DbkProcId_t procId, IDbkProcClntOps* procOps,
                                    uint32_t osProcessId)
{
    return start(hostId, procId, [&](remote::RDbgClnt& connection, IDbkProc** proc, DbkRet_t* result) {
        DbkProcId_t serverId = 0;
        connection.attachProcess(&serverId, procOps, osProcessId, proc, result);
    });
}

// Lists the proxy that `make` gives under the session's process id when the host made the process.
DbkRet_t RemoteHosts::start(DbkHostId_t hostId, DbkProcId_t procId, const Starter& make)
{
    remote::RDbgClnt* connection = find(hostId);
    if (!connection)
        return DbkRet_t::err(DbkErr::unknownHost);
    IDbkProc* proc = nullptr;
    DbkRet_t result = DbkRet_t::err(DbkErr::remoteConnection);
    make(*connection, &proc, &result);
    auto held = platform::ComRef<IDbkProc>::adopt(proc);
    if (!proc)
        return result.isOk() ? DbkRet_t::err(DbkErr::remoteConnection) : result;
    if (!(result.isOk() || result.isDeferred()))
        return result;
    static_cast<remote::RProc*>(proc)->sessionProcId = procId;
    processes_.push_back(std::move(held));
    return result;
}

IDbkProc* RemoteHosts::findProcess(DbkProcId_t procId) const
{
    for (const auto& proc : processes_) {
        DbkProcId_t id = 0;
        proc->dbkProcId(&id);
        if (id == procId)
            return proc.get();
    }
    return nullptr;
}

bool RemoteHosts::hasProcess(DbkHostId_t hostId, uint32_t osProcessId) const
{
    for (const auto& proc : processes_) {
        DbkHostId_t host = 0;
        proc->dbkHostId(&host);
        uint32_t pid = 0;
        DbkRet_t ret;
        if (host == hostId && (proc->procOsInfo(nullptr, &pid, nullptr, &ret), pid == osProcessId))
            return true;
    }
    return false;
}

} // namespace qz::dbk

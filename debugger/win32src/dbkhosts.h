// The session's remote hosts: one connection to a debug server for each host that the client named, and the
// process proxies that were created or attached through them.
#pragma once

#include "debugger/win32src/dbkintf.h"
#include "platform/com.h"
#include "platform/message_queue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qz::dbk {

namespace remote {
class RDbgClnt;
}

class RemoteHosts {
public:
    RemoteHosts();
    ~RemoteHosts(); // ends every connection's server session
    RemoteHosts(const RemoteHosts&) = delete;
    RemoteHosts& operator=(const RemoteHosts&) = delete;

    // The connection to `hostName` ("name" or "name:port"; port 8000 unless given), reused when one to that name
    // exists, else made and given the next host id. ERR 25 and host id 0 when the name is unknown or nobody answers.
    // Each connection's notifications come to `notifyWindow` (the session's synch window), which passes them on to
    // notify.
    DbkRet_t findOrConnect(IDbkSessionClntOps* sessionOps, platform::WindowHandle notifyWindow, const char* hostName,
                           const char* password, DbkHostId_t* hostId);
    // True when a call-back that the notification brought reported a thread's stop or a completion to the client.
    bool notify(int socket, uint32_t event);
    remote::RDbgClnt* find(DbkHostId_t hostId) const; // null for an unknown id

    // A process on host `hostId`, given the session's process id `procId`; ERR 26 for an unknown host.
    DbkRet_t createProcess(DbkHostId_t hostId, DbkProcId_t procId, IDbkProcClntOps* procOps, const char* path,
                           const char* args, const char* environment, const char* directory);
    DbkRet_t attachProcess(DbkHostId_t hostId, DbkProcId_t procId, IDbkProcClntOps* procOps, uint32_t osProcessId);
    IDbkProc* findProcess(DbkProcId_t procId) const; // not AddRef'ed
    // Whether a process of the host with that OS process id is in the session already.
    bool hasProcess(DbkHostId_t hostId, uint32_t osProcessId) const;

private:
    using Starter = std::function<void(remote::RDbgClnt&, IDbkProc**, DbkRet_t*)>;
    DbkRet_t start(DbkHostId_t hostId, DbkProcId_t procId, const Starter& make);

    std::vector<std::unique_ptr<remote::RDbgClnt>> connections_;
    std::vector<platform::ComRef<IDbkProc>> processes_;
    DbkHostId_t lastHostId_ = 0;
};

} // namespace qz::dbk

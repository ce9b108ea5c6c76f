// A recording stand-in for the local kernel that the debug server drives: one program with one thread and source
// breakpoints, whose events happen inside the operations that cause them. Everything it is asked goes into a
// journal, so that a test sees which operations reached the server and with what.
#pragma once

#include "tests/remote/remote_peers.h"

#include <map>

namespace qz::dbk::remote::testing {

class FakeProc;

class FakeSession final : public IDbkSession, public platform::ReferenceCounted {
public:
    explicit FakeSession(Journal& journal);
    ~FakeSession() override;
    HResult QueryInterface(const platform::Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return add_reference(); }
    uint32_t Release() override { return release_reference(); }

    HResult start(IDbkSessionClntOps* ops) override;
    HResult createProcess(DbkProcId_t* procId, IDbkProcClntOps* ops, DbkHostId_t hostId, const char* path,
                          const char* args, const char* environment, const char* directory, DbkRet_t* ret) override;
    HResult attachProcess(DbkProcId_t*, IDbkProcClntOps*, DbkHostId_t, uint32_t, platform::Event*,
                          DbkRet_t* ret) override;
    HResult destroyProcess(DbkProcId_t procId, DbkRet_t* ret) override;
    HResult getProcIds(DbkProcId_t*, uint32_t, uint32_t*, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult getProc(DbkProcId_t procId, IDbkProc** proc, DbkRet_t* ret) override;
    HResult getLastErrInfo(DbkErrInfo*, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult destruct(DbkRet_t* ret) override;
    HResult evaluate(const char*, char*, uint32_t, uint32_t*, uint32_t, const char*, uint32_t*, uint32_t*, int32_t*,
                     DbkRet_t*) override
    {
        return platform::E_NOTIMPL;
    }
    HResult getOpt(DbkOption*, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult setOpt(const DbkOption*, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult waitForNextCallback(uint32_t, uint32_t*) override { return platform::E_NOTIMPL; }
    HResult connectToHost(const char*, const char*, DbkHostId_t*, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult getConnectionInfo(DbkHostId_t, const char**, DbkRet_t*) override { return platform::E_NOTIMPL; }
    HResult enumerateOSProcs(DbkHostId_t hostId, uint32_t* count, DbkRet_t* ret) override;

    IDbkSessionClntOps* ops() const { return ops_.get(); }
    void forget(FakeProc* proc);

private:
    Journal& journal_;
    platform::ComRef<IDbkSessionClntOps> ops_;
    std::vector<platform::ComRef<FakeProc>> processes_;
};

} // namespace qz::dbk::remote::testing

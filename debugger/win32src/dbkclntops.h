// The call-back interfaces that the debugger's client implements and hands to the kernel.
//
// Every call-back reaches the client on the thread that started the session, while it pumps that thread's messages.
// The kernel holds a call-back object with one reference while it keeps it, ignores the status that a call-back
// returns and reads only its out parameters; any call-back object may be null, and the kernel then applies its own
// default where it asked for a decision. Out parameters that hand over an interface carry a reference for the kernel.
#pragma once

#include "debugger/win32src/dbktypes.h"
#include "platform/com.h"

// The compiler's expression evaluator and the services object through which it calls the kernel, declared by their
// own headers.
class IDbEval32;
class DbEval32ClntOps;

namespace qz::dbk {

using platform::HResult;
using platform::IUnknown;

class IDbkProc;
class IDbkThread;
class IDbkProcClntOps;
class IDbkThreadClntOps;
class IDbkLinkUnitClntOps;
class IDbkEvaluatorClntOps;

class IDbkSessionClntOps : public IUnknown {
public:
    // A deferred operation has completed; the record's deferred number is the count of the DEFERRED result.
    virtual HResult apiComplete(const DbkErrInfo* info) = 0;
    virtual HResult getDbEval32(DbkEval kind, DbEval32ClntOps* services, IDbEval32** evaluator) = 0;
    // A compiler library that the client has loaded (a handle of the dynamic loader), or null.
    virtual HResult evalDllHInst(DbkEval kind, void** module) = 0;
    // A process that the kernel added by itself: a spawned child, an attached server, an ORB pseudo-process.
    virtual HResult procSpawn(IDbkProc* proc, IDbkProcClntOps** clntOps) = 0;
    virtual HResult ntfyProcObjectDeleted(IDbkProc* proc) = 0;
    virtual HResult ntfyHostDisconnected(DbkHostId_t hostId) = 0; // this kernel does not call it
    // A file descriptor for the kernel's trace lines, or -1.
    virtual HResult logFileHandle(int* fileHandle) = 0;
    // One process of the host; a zero `continueListing` ends the listing.
    virtual HResult osProcIter(const char* exeFileName, uint32_t osProcessId, uint32_t* continueListing) = 0;

protected:
    ~IDbkSessionClntOps() = default;
};

class IDbkProcClntOps : public IUnknown {
public:
    virtual HResult ntfyNewEventLogData() = 0;
    virtual HResult ntfyProcGone() = 0;
    virtual HResult ntfyThreadGone(DbkThreadId_t threadId) = 0;
    virtual HResult ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps) = 0;
    // The first instruction that a thread reaches; an answer of 1 stops it there.
    virtual HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) = 0;
    // A symbol text for an address that the disassembler shows; `handled` nonzero when the client wrote one.
    virtual HResult addrToString(uint32_t addrOffset, uint32_t addrKindAndSelector, uint32_t segmentRegister,
                                 char* buffer, uint32_t bufferSize, uint32_t* handled) = 0;
    virtual HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** clntOps) = 0;
    virtual HResult findLineCodesIter(DbkTargetAddr codeAddress, uint32_t* result) = 0;
    virtual HResult getSrcLinesIter(uint32_t line, uint32_t context, uint32_t* result) = 0;

protected:
    ~IDbkProcClntOps() = default;
};

class IDbkThreadClntOps : public IUnknown {
public:
    virtual HResult ntfyThread(DbkThreadEv event) = 0;
    // An answer of 1 stops the thread at a first-chance exception.
    virtual HResult ntfy1stChanceException(uint32_t* answer) = 0;
    virtual HResult javaEvaluateFcn() = 0; // no arguments are fixed
    // One scope or variable of a listing; a zero `continueListing` ends the listing.
    virtual HResult scopeIter(uintptr_t scope, uintptr_t userData, uint32_t* continueListing) = 0;
    virtual HResult varInfoIter(uintptr_t word1, uintptr_t word2, uintptr_t word3, uintptr_t word4, uintptr_t word5,
                                uintptr_t word6, uintptr_t word7, uintptr_t userData, uint32_t* continueListing) = 0;

protected:
    ~IDbkThreadClntOps() = default;
};

class IDbkBkPtClntOps : public IUnknown {
public:
    // A hit; an answer of 1 stops the thread.
    virtual HResult whenOccurs(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) = 0;
    virtual HResult onVerified(uint32_t isVerified, uint32_t isInvalid) = 0;

protected:
    ~IDbkBkPtClntOps() = default;
};

class IDbkSrcBkPtClntOps : public IDbkBkPtClntOps {
public:
    virtual HResult getFn(const char** fileName) = 0;
    virtual HResult getLn(uint32_t* line) = 0;

protected:
    ~IDbkSrcBkPtClntOps() = default;
};

class IDbkLinkUnitClntOps : public IUnknown {
public:
    // One function entry point; a nonzero result goes on with the next.
    virtual HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t value3, uint32_t value4,
                                   uint32_t* result) = 0;
    virtual HResult compUnitInfo(const char* name, uint32_t value2, uint32_t value3, uint32_t value4,
                                 uint32_t* result) = 0;
    virtual HResult compUnitEntryPointInfo() = 0; // this kernel does not call it
    virtual HResult ntfyCompUnitDelta() = 0;      // this kernel does not call it

protected:
    ~IDbkLinkUnitClntOps() = default;
};

class IDbkEvaluatorClntOps : public IUnknown {
public:
    virtual HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                                      IDbkLinkUnitClntOps** clntOps) = 0;

protected:
    ~IDbkEvaluatorClntOps() = default;
};

} // namespace qz::dbk

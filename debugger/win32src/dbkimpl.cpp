// The session: its operations, its options and its last-error record. Its window procedure is synchwnd.cpp.
#include "debugger/win32src/dbkimpl.h"

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkhosts.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/orb_ole/orbevthread.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/process/pshelper.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/debugging.h"
#include "support/pe_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::dbk {
namespace {

using namespace std::chrono_literals;

IDbk* module_session = nullptr;

enum class FileKind { invalid, java, win32 };

bool ends_with_ignoring_case(const std::string& text, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// An executable is a Win32 image when it starts with an MZ header whose new-header offset, read in all its 32 bits,
// leads to a PE signature.
FileKind classifyDebuggeeFile(const std::string& path, int file)
{
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos) {
        const std::string extension = path.substr(dot);
        if (ends_with_ignoring_case(extension, ".class") || ends_with_ignoring_case(extension, ".html") ||
            ends_with_ignoring_case(extension, ".htm"))
            return FileKind::java;
    }
    uint8_t header[64] = {};
    if (pread(file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return FileKind::invalid;
    const uint16_t magic = static_cast<uint16_t>(header[0] | header[1] << 8);
    const uint16_t relocations_at = static_cast<uint16_t>(header[24] | header[25] << 8);
    if (magic != pe::dos_signature)
        return FileKind::invalid;
    const uint32_t new_header = platform::load<uint32_t>(header + offsetof(pe::DosHeader, headers_offset));
    uint8_t signature[2] = {};
    if (pread(file, signature, sizeof signature, new_header) != static_cast<ssize_t>(sizeof signature))
        return FileKind::invalid;
    const uint16_t kind = static_cast<uint16_t>(signature[0] | signature[1] << 8);
    // Our linker leaves the relocation offset of the old header at 0; a PE signature is what marks the image.
    if (kind != pe::pe_signature || (relocations_at < 64 && relocations_at != 0))
        return FileKind::invalid;
    return FileKind::win32;
}

bool copies_payload(DbkErrInfoKind kind)
{
    return kind >= DbkErrInfoKind::EVAL_RESULT && kind <= DbkErrInfoKind::INSPECT_METHOD_RESULT;
}

} // namespace

IDbk* IDbk::createSession()
{
    auto* session = new (std::nothrow) IDbk();
    module_session = session;
    return session;
}

IDbk* IDbk::moduleSession()
{
    return module_session;
}

// A session that cannot be made is a failure of the creation, not a success with nothing.
HResult createDbkSession(IUnknown*, DbkCom** out)
{
    *out = IDbk::createSession();
    return *out ? platform::S_OK : platform::E_OUTOFMEMORY;
}

// The session keeps its auxiliary object; the caller's reference is given up again by the factory.
HResult createDbkAux(IUnknown*, DbkCom** out)
{
    *out = nullptr;
    if (IDbk* session = IDbk::moduleSession()) {
        *out = session->auxObject();
        (*out)->comAddRef();
    }
    return platform::S_OK;
}

IDbk::IDbk() : aux_(new IDbkAuxImpl(this)) {}

IDbk::~IDbk()
{
    orbEvThread_.reset();
    if (module_session == this)
        module_session = nullptr;
}

InterfaceIds IDbk::interface_ids() const
{
    return platform::interface_list<IID_IDbkSession>;
}

DbkRet_t IDbk::osError(DbkErr code, uint32_t error)
{
    lastErr_ = {};
    lastErr_.status = DbkStatus::ERR;
    lastErr_.errCode = code;
    lastErr_.kind = DbkErrInfoKind::OS_ERR;
    lastErr_.payload.os.code = error;
    return DbkRet_t::err(code, DbkRet_t::detailsInLastError);
}

HResult IDbk::start(IDbkSessionClntOps* clntOps)
{
    clntOps_ = platform::ComRef<IDbkSessionClntOps>(clntOps);
    if (clntOps_) {
        int handle = -1;
        clntOps_->logFileHandle(&handle);
        if (handle >= 0)
            setTraceLogHandle(handle);
    }
    dbkTrace("IDbk::start");
    blockFlag_ = false;
    currentEvThread_ = nullptr;
    deferredCounter_ = 0;
    procIdCounter_ = threadIdCounter_ = 0;
    synchWnd_ = platform::create_window("QZWDBKSYNCHWND", "DBK",
                                        [this](platform::WindowHandle, uint32_t message, platform::WParam w,
                                               platform::LParam l) { return synchWndProc(message, w, l); });
    dbkCheck(synchWnd_ != 0, "(!\"CreateWindow for dbkSynchWnd failed\")");
    started_ = true;
    return platform::S_OK;
}

HResult IDbk::createProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId, const char* path,
                            const char* args, const char* environment, const char* directory, DbkRet_t* ret)
{
    ApiScope scope(this, "IDbk::createProcess");
    dbkTrace("IDbk::createProcess %s(%s %s)", hostId ? "remote" : "local", path ? path : "", args ? args : "");
    if (procId)
        *procId = 0;
    DbkRet_t result;
    W32Proc* process = nullptr;
    if (hostId != 0) {
        if (ret)
            *ret = createRemoteProcess(procId, procClntOps, hostId, path, args, environment, directory);
        return platform::S_OK;
    } else if (!started_ || path == nullptr) {
        result = DbkRet_t::err(DbkErr::badArgument);
    } else if (!isNT() && hasNativeDebuggee()) {
        result = DbkRet_t::err(DbkErr::refusedOnOldHost);
    } else {
        // Opened without waiting and taken only when it is a file: a path that names a pipe or a device must not hold
        // the client thread for as long as nobody writes to it.
        const int file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (file >= 0 && (fstat(file, &status) != 0 || !S_ISREG(status.st_mode))) {
            close(file);
            dbkTrace("ERROR : not a file %s", path);
            result = DbkRet_t::err(DbkErr::invalidExecutable);
        } else if (file < 0) {
            dbkTrace("ERROR : could not open %s", path);
            result = DbkRet_t::err(DbkErr::cannotOpenFile);
        } else {
            const FileKind kind = classifyDebuggeeFile(path, file);
            close(file);
            if (kind == FileKind::invalid) {
                dbkTrace("ERROR : invalid exe hdr");
                result = DbkRet_t::err(DbkErr::invalidExecutable);
            } else {
                process = new W32Proc(this, nextProcId(), procClntOps);
                result = process->start(path, args, environment, directory);
            }
        }
    }
    if (process && (result.isOk() || result.isDeferred())) {
        process->setHostId(hostId);
        processes_.push_back(process);
        if (procId)
            *procId = process->id();
        if (procClntOps)
            dbkTrace("IDbk::newProcess -> dbkProcId %d", process->id());
    } else {
        dbkTrace("ERROR IDbk::newProcess process creation failed : process deleted");
        if (process)
            process->DbkRelease();
    }
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult IDbk::attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId, uint32_t osProcessId,
                            platform::Event* attached, DbkRet_t* ret)
{
    char name[64];
    std::snprintf(name, sizeof name, "IDbk::attachProcess(%d)", static_cast<int>(osProcessId));
    ApiScope scope(this, name);
    if (procId)
        *procId = 0;
    DbkRet_t result;
    if (hostId != 0) {
        result = attachRemoteProcess(procId, procClntOps, hostId, osProcessId);
    } else if (!started_) {
        result = DbkRet_t::err(DbkErr::badArgument);
    } else {
        auto* process = new W32Proc(this, nextProcId(), procClntOps);
        result = process->attach(osProcessId, attached);
        if (result.isOk()) {
            process->setHostId(hostId);
            processes_.push_back(process);
            if (procId)
                *procId = process->id();
        } else {
            process->DbkRelease();
        }
    }
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult IDbk::destroyProcess(DbkProcId_t procId, DbkRet_t* ret)
{
    ApiScope scope(this, "Idbk::destroyProcess");
    IProc* process = findById(procId);
    if (process)
        process->dropClntOps();
    if (ret)
        *ret = process ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::badArgument);
    return platform::S_OK;
}

HResult IDbk::getProcIds(DbkProcId_t*, uint32_t, uint32_t* count, DbkRet_t* ret)
{
    ApiScope scope(this, "IDbk::getProcIds");
    dbkCheck(false, "(!\"IDbk::getProcIds not implemented\")");
    if (count)
        *count = 0;
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IDbk::getProc(DbkProcId_t procId, IDbkProc** proc, DbkRet_t* ret)
{
    ApiScope scope(this, "Idbk::getProc");
    IDbkProc* process = findById(procId);
    if (!process && hosts_)
        process = hosts_->findProcess(procId);
    if (!process)
        dbkTrace("bogus DbkProcId_t passed to IDbk::getProc: %d", procId);
    if (proc) {
        *proc = process;
        if (process)
            process->AddRef();
    }
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IDbk::getLastErrInfo(DbkErrInfo* info, DbkRet_t* ret)
{
    if (!dbkCheck(info != nullptr && info->dbkErrInfoStructSize == sizeof(DbkErrInfo),
                  "( errInfo->dbkErrInfoStructSize == sizeof(DbkErrInfo) )")) {
        if (ret)
            *ret = DbkRet_t::err(DbkErr::badArgument);
        return platform::S_OK;
    }
    DbkRet_t result;
    if (copies_payload(lastErr_.kind) || lastErr_.status == DbkStatus::ERR) {
        info->payload = lastErr_.payload;
        info->status = copies_payload(lastErr_.kind) ? lastErr_.status : DbkStatus::ERR;
        info->kind = lastErr_.kind;
        info->errCode = lastErr_.errCode;
        info->deferredNumber = 0;
    } else {
        info->status = DbkStatus::OK;
        result = DbkRet_t::err(DbkErr::badArgument);
    }
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult IDbk::destruct(DbkRet_t* ret)
{
    TraceScope trace(trace_class::api, "Idbk::destuct");
    if (synchWnd_)
        platform::destroy_window(synchWnd_);
    synchWnd_ = 0;
    // A debuggee does not outlive its debugger: the programs still running end, and their last events are
    // continued by the event thread before it goes. An event handed over that nobody handles now is continued by
    // that thread too, which so goes on applying the continues queued here.
    if (evThread_)
        evThread_->abandonHandOver();
    continueParms_.dropStops();
    for (IProc* process : processes_)
        if (process->type() != ProcType::ORB)
            static_cast<W32Proc*>(process)->endWithSession();
    if (evThread_)
        evThread_->waitUntilIdle(std::chrono::seconds(3));
    evThread_.reset();
    currentEvThread_ = nullptr;
    hosts_.reset();
    std::vector<IProc*> processes;
    processes.swap(processes_);
    for (IProc* process : processes)
        process->DbkRelease();
    wmHooks_.removeAll();
    // After the pseudo-processes, which let their programs' delivering threads go.
    orbEvThread_.reset();
    queued_.clear();
    if (constantEvaluator_)
        constantEvaluator_->DbkRelease();
    constantEvaluator_ = nullptr;
    if (module_session == this)
        module_session = nullptr;
    // A second destruct finds nothing left to end.
    if (aux_) {
        aux_->forgetSession();
        aux_->DbkRelease();
        aux_ = nullptr;
    }
    clntOps_ = nullptr;
    started_ = false;
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

HResult IDbk::evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                       uint32_t sideEffectsAllowed, const char* format, uint32_t* location, uint32_t* size,
                       int32_t* result, DbkRet_t* ret)
{
    ApiScope scope(this, "IDbk::evaluate");
    dbkTrace("constant evaluator(%s)", expression ? expression : "");
    // The evaluator of constants is made on the first request and needs no thread: it runs on this one.
    if (!constantEvaluator_) {
        constantEvaluator_ = new Eval32(this);
        if (!constantEvaluator_->load()) {
            constantEvaluator_->DbkRelease();
            constantEvaluator_ = nullptr;
        }
    }
    int32_t editableFlag = 0, status = -1;
    uint32_t where = 0, bytes = 0;
    if (IDbEval32* evaluator = constantEvaluator_ ? constantEvaluator_->compEvalApi(nullptr) : nullptr) {
        std::vector<char> text(std::max<uint32_t>(bufferSize, 1));
        status = evaluator->evaluate(expression ? expression : "", text.data(), static_cast<uint32_t>(text.size()),
                                     &editableFlag, static_cast<int32_t>(sideEffectsAllowed), 0, 0, -1, format, &where,
                                     &bytes);
        if (resultBuffer && bufferSize)
            std::snprintf(resultBuffer, bufferSize, "%s", text.data());
    }
    if (editable)
        *editable = static_cast<uint32_t>(editableFlag);
    if (location)
        *location = where;
    if (size)
        *size = bytes;
    if (result)
        *result = status;
    if (ret)
        *ret = constantEvaluator_ ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::evalError);
    return platform::S_OK;
}

HResult IDbk::getOpt(DbkOption* option, DbkRet_t* ret)
{
    DbkRet_t result;
    if (!option || option->structSize != sizeof(DbkOption)) {
        result = DbkRet_t::err(DbkErr::badOption);
    } else if (option->kind == DbkProcOpt::MONITOR_SPAWNED_PROCS) {
        option->value = opts_.monitorSpawnedProcs;
        dbkTrace("IDbk::getOpt MONITOR_SPAWNED_PROCS %s", opts_.monitorSpawnedProcs ? "TRUE" : "FALSE");
    } else if (option->kind == DbkProcOpt::JAVA_VM_PARAMS) {
        dbkTrace("IDbk::getOpt JAVA_VM_PARAMS bufSize %d buf 0x%x val %s", static_cast<int>(option->value),
                 traced(option->buffer), opts_.javaVmParams.c_str());
        if (option->value != 0 && option->buffer != nullptr) {
            char* buffer = static_cast<char*>(option->buffer);
            const size_t size = option->value;
            const size_t copied = std::min(size - 1, opts_.javaVmParams.size());
            std::memcpy(buffer, opts_.javaVmParams.data(), copied);
            buffer[copied] = 0;
            buffer[size - 1] = 0;
        }
    } else if (option->kind == DbkProcOpt::DEFAULT_EVALUATOR) {
        option->value = static_cast<uint32_t>(opts_.defaultEvaluator);
    } else {
        result = DbkRet_t::err(DbkErr::badOption);
    }
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult IDbk::setOpt(const DbkOption* option, DbkRet_t* ret)
{
    DbkRet_t result;
    if (!option || option->structSize != sizeof(DbkOption)) {
        result = DbkRet_t::err(DbkErr::badArgument);
    } else if (option->kind == DbkProcOpt::MONITOR_SPAWNED_PROCS) {
        if (!isNT() && option->value != 0) {
            result = DbkRet_t::err(DbkErr::refusedOnOldHost);
        } else {
            opts_.monitorSpawnedProcs = static_cast<uint32_t>(option->value);
            dbkTrace("IDbk::setOpt MONITOR_SPAWNED_PROCS %s", option->value ? "TRUE" : "FALSE");
        }
    } else if (option->kind == DbkProcOpt::JAVA_VM_PARAMS) {
        const char* text = static_cast<const char*>(option->buffer);
        dbkTrace("IDbk::setOpt JAVA_VM_PARAMS bufSize %d buf 0x%x val %s", static_cast<int>(option->value),
                 traced(text), text ? text : "");
        if (option->value != 0)
            opts_.javaVmParams = text ? text : "";
    } else if (option->kind == DbkProcOpt::DEFAULT_EVALUATOR) {
        opts_.defaultEvaluator = static_cast<DbkEval>(option->value);
    } else {
        result = DbkRet_t::err(DbkErr::badArgument);
    }
    if (ret)
        *ret = result;
    return platform::S_OK;
}

// The timer of a wait with a time-out runs on after it; the next wait without one stops it, so that it does not
// end that wait early.
HResult IDbk::waitForNextCallback(uint32_t timeoutMilliseconds, uint32_t* completed)
{
    if (completed)
        *completed = 0;
    if (!synchWnd_)
        return platform::S_OK;
    if (timeoutMilliseconds != 0) {
        platform::set_timer(synchWnd_, 0, platform::Milliseconds(timeoutMilliseconds));
        timerRunning_ = true;
    } else if (timerRunning_) {
        platform::kill_timer(synchWnd_, 0);
        timerRunning_ = false;
    }
    for (;;) {
        platform::Message message;
        const platform::GetResult got = platform::get_message(message, synchWnd_, 1s);
        if (got == platform::GetResult::timed_out)
            continue;
        if (got == platform::GetResult::quit || message.message == platform::window_message::timer)
            return platform::S_OK;
        callBackDone_ = false;
        platform::dispatch_message(message);
        if (callBackDone_) {
            if (completed)
                *completed = 1;
            return platform::S_OK;
        }
        if (!synchWnd_)
            return platform::S_OK;
    }
}

HResult IDbk::connectToHost(const char* hostName, const char* password, DbkHostId_t* hostId, DbkRet_t* ret)
{
    ApiScope scope(this, "Idbk::connectToHost");
    const DbkRet_t result = findOrConnectHost(hostName, password, hostId);
    if (ret)
        *ret = result;
    return platform::S_OK;
}

HResult IDbk::getConnectionInfo(DbkHostId_t hostId, const char** hostName, DbkRet_t* ret)
{
    ApiScope scope(this, "IDbk::getConnectionInfo");
    remote::RDbgClnt* connection = hosts_ ? hosts_->find(hostId) : nullptr;
    if (hostName)
        *hostName = connection ? connection->hostName().c_str() : nullptr;
    if (ret)
        *ret = connection ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::unknownHost);
    return platform::S_OK;
}

HResult IDbk::enumerateOSProcs(DbkHostId_t hostId, uint32_t* count, DbkRet_t* ret)
{
    ApiScope scope(this, "Idbk::enumerateOSProcs");
    if (count)
        *count = 0;
    if (hostId != 0) {
        remote::RDbgClnt* connection = hosts_ ? hosts_->find(hostId) : nullptr;
        if (!connection) {
            if (ret)
                *ret = DbkRet_t::err(DbkErr::unknownHost);
            return platform::S_OK;
        }
        return connection->enumerateOSProcs(count, ret);
    }
    PsHelper& helper = psHelper();
    helper.refresh();
    for (auto at = helper.firstProcess(); at && at->processId() != 0;) {
        char name[261] = {};
        at->exeName(name, sizeof name);
        uint32_t go_on = 1;
        if (clntOps_)
            clntOps_->osProcIter(name, at->processId(), &go_on);
        if (count)
            ++*count;
        if (!go_on || !at->next())
            break;
    }
    if (ret)
        *ret = DbkRet_t::ok();
    return platform::S_OK;
}

bool IDbk::hostIsNT()
{
    debugging::OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!debugging::GetVersionExA(&version)) {
        dbkTrace("Warning: \"ok\"");
        return true;
    }
    if (version.dwPlatformId == debugging::VER_PLATFORM_WIN32_WINDOWS)
        return false;
    if (version.dwPlatformId != debugging::VER_PLATFORM_WIN32_NT)
        dbkTrace("Warning: \"!\\\"unknown win32 version!\\\"\"");
    return true;
}

void IDbk::learnHost(uint32_t osProcessId)
{
    debugging::OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!debugging::GetDebuggeeVersionExA(osProcessId, &version))
        return;
    const bool nt = version.dwPlatformId != debugging::VER_PLATFORM_WIN32_WINDOWS;
    if (nt == isNT_)
        return;
    dbkTrace("host of pId 0x%x is %s %u.%u", osProcessId, nt ? "NT" : "win9x", version.dwMajorVersion,
             version.dwMinorVersion);
    isNT_ = nt;
    psHelper_.reset();
}

bool IDbk::hasNativeDebuggee() const
{
    return std::ranges::any_of(processes_, [](const IProc* process) {
        return process->type() == ProcType::GUI || process->type() == ProcType::CONSOLE;
    });
}

PsHelper& IDbk::psHelper()
{
    if (!psHelper_)
        psHelper_ = PsHelper::create(isNT_);
    return *psHelper_;
}

W32Proc* IDbk::findByOsPid(uint32_t osProcessId) const
{
    for (IProc* process : processes_)
        if (process->type() != ProcType::ORB && process->osProcId() == osProcessId)
            return static_cast<W32Proc*>(process);
    return nullptr;
}

DbkRet_t IDbk::findOrConnectHost(const char* hostName, const char* password, DbkHostId_t* hostId)
{
    if (!started_) {
        if (hostId)
            *hostId = 0;
        return DbkRet_t::err(DbkErr::badArgument);
    }
    if (!hosts_)
        hosts_ = std::make_unique<RemoteHosts>();
    return hosts_->findOrConnect(clntOps_.get(), synchWnd_, hostName, password, hostId);
}

DbkRet_t IDbk::createRemoteProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                   const char* path, const char* args, const char* environment, const char* directory)
{
    if (!hosts_ || !hosts_->find(hostId))
        return DbkRet_t::err(DbkErr::unknownHost);
    const DbkProcId_t id = nextProcId();
    const DbkRet_t result = hosts_->createProcess(hostId, id, procClntOps, path, args, environment, directory);
    if (result.isOk() || result.isDeferred()) {
        if (procId)
            *procId = id;
        if (procClntOps)
            dbkTrace("IDbk::newProcess -> dbkProcId %d", id);
    } else {
        dbkTrace("ERROR IDbk::newProcess process creation failed : process deleted");
    }
    return result;
}

DbkRet_t IDbk::attachRemoteProcess(DbkProcId_t* procId, IDbkProcClntOps* procClntOps, DbkHostId_t hostId,
                                   uint32_t osProcessId)
{
    if (!hosts_ || !hosts_->find(hostId))
        return DbkRet_t::err(DbkErr::unknownHost);
    const DbkProcId_t id = nextProcId();
    const DbkRet_t result = hosts_->attachProcess(hostId, id, procClntOps, osProcessId);
    if (result.isOk() && procId)
        *procId = id;
    return result;
}

IProc* IDbk::findById(DbkProcId_t id) const
{
    for (IProc* process : processes_)
        if (process->id() == id)
            return process;
    return nullptr;
}

void IDbk::releaseEventThread(W32EvThread* eventThread, bool blocked)
{
    if (blocked)
        (void)apiBlocked_.section().enter(std::chrono::minutes(1));
    eventThread->handledDbgEvEv().set();
}

void IDbk::settleContinues(W32EvThread* eventThread)
{
    if (continueParms_.settleWithoutEventThread() || continueParms_.WaitOnApply(eventThread->alive()))
        continueParms_.doStoppedCallBacks();
}

void IDbk::forgetEndedProcess(W32ProcView* process)
{
    forgetProcess(static_cast<W32Proc*>(process));
}

void IDbk::forgetProcess(IProc* process)
{
    {
        TraceScope trace(trace_class::plain, "ntfyProcObjectDeleted");
        if (clntOps_)
            clntOps_->ntfyProcObjectDeleted(process);
    }
    const auto found = std::ranges::find(processes_, process);
    if (!dbkCheck(found != processes_.end(), "(rc)"))
        return;
    processes_.erase(found);
    continueParms_.forget(process);
    process->DbkRelease();
}

W32EvThread* IDbk::eventThread()
{
    if (!evThread_)
        evThread_ = std::make_unique<W32EvThread>(this);
    return evThread_.get();
}

uint32_t IDbkAuxImpl::setBlockProcEvents(uint32_t block)
{
    dbkTrace("IDbkAux::setBlockProcEvents %s", block ? "block" : "unblock");
    if (!session_)
        return 0;
    const bool was = session_->blockProcEvents();
    session_->setBlockProcEvents(block != 0);
    if (was && !block) {
        const bool posted = platform::post_message(session_->synchWindow(), synch_message::check_queue, 0, 0);
        if (!posted)
            dbkTrace("PostMessageFailed on synch : %d", 0);
        return posted ? 1 : 0;
    }
    return was ? 1 : 0;
}

InterfaceIds IDbkAuxImpl::interface_ids() const
{
    return platform::interface_list<IID_IDbkAux>;
}

// The window procedure: messages that need the guard wait in the queue while an operation or a handler runs, and
// are worked off, oldest first, when the one running ends.
OrbEvThread* IDbk::orbEvThread()
{
    if (!orbEvThread_ && !orbEvThreadTried_) {
        orbEvThreadTried_ = true;
        orbEvThread_ = std::make_unique<OrbEvThread>(synchWnd_);
    }
    return orbEvThread_.get();
}

} // namespace qz::dbk

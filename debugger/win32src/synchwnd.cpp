// The session's hidden synchronization window: its procedure and the handlers of its messages. Events that come while
// an operation or a handler runs wait in the window's queue until it ends; every handler runs on the client's thread.
#include "debugger/win32src/dbkimpl.h"

#include "debugger/win32src/dbkhosts.h"
#include "debugger/win32src/orb_ole/orbevthread.h"
#include "debugger/win32src/orb_ole/orbproc.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/remote/rproxy.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/user_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qz::dbk {
namespace {

const char* synch_message_name(uint32_t message)
{
    switch (message) {
    case platform::window_message::copy_data: return "WM_COPYDATA";
    case synch_message::win32_event: return "DBK_EV_WIN32_MESSAGE";
    case synch_message::advance: return "DBK_EV_ADVANCE_MESSAGE";
    case synch_message::java_event: return "DBK_EV_JAVA_MESSAGE";
    case synch_message::win16_event: return "DBK_EV_WIN16_MESSAGE";
    case synch_message::socket_event: return "DBK_EV_RDBGSRV_SOCKET_MESSAGE";
    case synch_message::check_queue: return "DBK_EV_CHECK_QUEUE";
    default: return "";
    }
}

} // namespace

platform::LResult IDbk::synchWndProc(uint32_t message, platform::WParam wparam, platform::LParam lparam)
{
    TraceScope trace(trace_class::plain, "synchWndProc msgNum %d %s", static_cast<int>(message),
                     synch_message_name(message));
    const bool guarded = message >= synch_message::win32_event && message <= synch_message::orb_event;
    if (guarded && (inApi() || blockFlag_ || inHandler_)) {
        queued_.push_back({synchWnd_, message, wparam, lparam});
        dbkTrace("synchWndProc queued msgNum %d", static_cast<int>(message));
        return 0;
    }
    platform::LResult result = handleMessage(synch_message::read(message, wparam, lparam));
    while (!queued_.empty() && !blockFlag_) {
        const platform::Message next = queued_.front();
        queued_.pop_front();
        dbkTrace("synchWndProc popped msgNum %d %s", static_cast<int>(next.message), synch_message_name(next.message));
        result = handleMessage(synch_message::read(next.message, next.wparam, next.lparam));
    }
    inHandler_ = false;
    return result;
}

platform::LResult IDbk::handleMessage(const synch_message::Message& message)
{
    using namespace synch_message;
    if (const auto* report = std::get_if<HookReport>(&message))
        return handleHookReport(*report->data);
    if (const auto* socket = std::get_if<SocketEvent>(&message)) {
        handleSocketEvent(*socket);
        return 0;
    }
    if (const auto* event = std::get_if<ThreadEvent>(&message)) {
        switch (event->number) {
        case win32_event: handleWin32Event(event->thread); break;
        case win32_proc_create: handleProcCreate(event->thread); break;
        default: handleWin16Event(event->thread); break;
        }
        return 0;
    }
    if (const auto* posted = std::get_if<PostedEvent>(&message)) {
        if (posted->number == advance)
            handleAdvance(posted->record, posted->thread);
        else
            handleJavaEvent(posted->record, posted->thread);
        return 0;
    }
    if (const auto* orb = std::get_if<OrbEvent>(&message)) {
        handleOrbEvent(orb->thread);
        return 0;
    }
    if (const auto* attach = std::get_if<RpcAttach>(&message))
        return handleRpcAttach(*attach);
    if (std::get<Bare>(message).number == event_notify)
        dbkCheck(false, "!\"obsolete DBK_EV_EVENT_NOTIFY received\"");
    return 0;
}

// A window-message hook's record: the sender's process id and the message behind it, for the event log.
platform::LResult IDbk::handleHookReport(const platform::CopyData& data)
{
    constexpr uint32_t record_size = 28;
    if (data.size < record_size) {
        dbkTrace("ignoring short WM_COPYDATA of %u bytes", data.size);
        return 0;
    }
    uint32_t record[7] = {};
    std::memcpy(record, data.data, sizeof record);
    const uint32_t pid = record[0];
    W32Proc* process = findByOsPid(pid);
    if (!process) {
        dbkTrace("ignoring  WM_COPYDATA from pId 0x%x", pid);
        return 0;
    }
    process->eventLog().wndMsgEv(record);
    inHandler_ = true;
    return 1;
}

void IDbk::handleSocketEvent(const synch_message::SocketEvent& socket)
{
    if (!dbkCheck(hosts_ && hosts_->hasSocket(socket.socket), "(dbgClnt)"))
        return;
    if (socket.event == remote::socketRead)
        dbkTrace("synchWndProc received FD_READ err %d", socket.error);
    if (socket.event == remote::socketClose)
        dbkTrace("synchWndProc received FD_CLOSE err %d ", socket.error);
    // A stop or a completion that a debug server reported ends a wait for the next call-back, as a local one does.
    if (hosts_->notify(socket.socket, socket.event))
        setCallBackDone();
}

// The continue for an event that no process of the session claims, so that its program is not left frozen.
void IDbk::continueUnclaimed(W32EvThread* thread)
{
    const DbgEvent& event = thread->current();
    continueParms_.addIgnoredProc(thread, event.osProcessId, event.osThreadId);
    thread->handledDbgEvEv().set();
}

void IDbk::handleWin32Event(W32EvThread* thread)
{
    blockCount_ = 0;
    inHandler_ = true;
    ApiScope scope(this, "Idbk::WndProc DBK_EV_WIN32");
    currentEvThread_ = thread;
    apiBlocked_.setEnabled(true);
    uint32_t pid = thread->current().osProcessId;
    dbkTrace("IDbk::dbkMsgHandler Win32Msg proc %d msgCount %d ", pid, 0);
    for (;;) {
        dbkTrace("synchWndProc - nextEvent blockCount %d", blockCount_);
        W32Proc* process = findByOsPid(pid);
        const bool block = blockCount_ < 5;
        if (!process) {
            dbkCheck(false, "(!\"synchWndProc:: could not find process\")");
            if (block)
                (void)apiBlocked_.section().enter(api_section_bound);
            continueUnclaimed(thread);
        } else {
            DbgEvent& event = thread->current();
            event.process = process;
            process->pushBlockingThreadId(event.osThreadId);
            process->hndlrs().doEvent(block);
        }
        if (!block)
            break;
        ++blockCount_;
        pid = apiBlocked_.block(thread->alive());
        if (pid == 0)
            break;
    }
}

// An ADVANCE event that a handler posted to itself. The process, and its handler with it, may have gone since the
// post; then the record is only freed.
void IDbk::handleAdvance(DbgEvent* posted, W32EvThread* eventThread)
{
    std::unique_ptr<DbgEvent> record(posted);
    inHandler_ = true;
    ApiScope scope(this, "Idbk::WndProc DBK_EV_ADVANCE");
    if (eventThread)
        currentEvThread_ = eventThread;
    if (!record)
        return;
    auto* process = static_cast<W32Proc*>(record->process);
    if (std::ranges::find(processes_, static_cast<IProc*>(process)) == processes_.end() ||
        !process->hndlrs().findHndlr(record->advanceTarget))
        return;
    process->hndlrs().doEvent(false, record.get());
}

// A Java event, copied from its poster's record into the current event. No event thread of this program posts one.
void IDbk::handleJavaEvent(DbgEvent* posted, W32EvThread* thread)
{
    std::unique_ptr<DbgEvent> record(posted);
    inHandler_ = true;
    if (thread)
        currentEvThread_ = thread;
    if (!dbkCheck(record != nullptr, "tempEv") || !currentEvThread_)
        return;
    DbgEvent& event = currentEvThread_->current();
    event.kind = EvKind::JAVA;
    event.osProcessId = record->osProcessId;
    event.osThreadId = record->osThreadId;
    event.java = JavaEvent{};
    event.java.code = record->java.code;
    constexpr size_t longest_text = 511;
    switch (record->java.code) {
    case java_event::class_delta:
        event.java.processWord = record->java.processWord;
        event.java.threadWord = record->java.threadWord;
        event.java.exceptionCode = record->java.exceptionCode;
        break;
    case java_event::exception:
        event.java.processWord = record->java.processWord;
        event.java.text = record->java.text.substr(0, longest_text);
        break;
    case java_event::thread_delta: event.java.processWord = record->java.processWord; break;
    case java_event::breakpoint:
    case java_event::process_exit: break;
    default: dbkCheck(false, "(!\"unexpected java event type\")"); break;
    }
    record.reset();
    dbkTrace("IDbk::dbkMsgHandler JavaMsg proc %d msgCount %d ", event.osProcessId, 0);
    W32Proc* process = findByOsPid(event.osProcessId);
    if (!dbkCheck(process != nullptr, "(!\"synchWndProc:: could not find process\")"))
        return;
    event.process = process;
    event.thread = nullptr;
    process->pushBlockingThreadId(event.osThreadId);
    process->hndlrs().doEvent(false);
}

// An event of a 16-bit program, which names its process by the kernel's id; its first thread takes it. No event
// thread of this program is of the 16-bit kind.
void IDbk::handleWin16Event(W32EvThread* thread)
{
    inHandler_ = true;
    if (thread)
        currentEvThread_ = thread;
    if (!currentEvThread_)
        return;
    DbgEvent& event = currentEvThread_->current();
    dbkTrace("IDbk::dbkMsgHandler W16Msg proc %d msgCount %d ", event.osProcessId, 0);
    IProc* found = findById(event.osProcessId);
    W32Proc* process = found && found->type() != ProcType::ORB ? static_cast<W32Proc*>(found) : nullptr;
    if (!dbkCheck(process != nullptr, "(!\"synchWndProc:: could not find process\")"))
        return;
    event.process = process;
    event.thread = static_cast<W32Thread*>(process->firstThread());
    process->hndlrs().doEvent(false);
}

// A process that a debuggee started: debugged with the session's option, else continued and ignored.
void IDbk::handleProcCreate(W32EvThread* thread)
{
    inHandler_ = true;
    ApiScope scope(this, "Idbk::WndProc DBK_EV_WIN32_PROC_CREATE");
    currentEvThread_ = thread;
    DbgEvent& event = thread->current();
    // An old host debugs one native program at a time: its children run on their own.
    if (!opts_.monitorSpawnedProcs || (!isNT() && hasNativeDebuggee())) {
        continueUnclaimed(thread);
        return;
    }
    auto* process = new W32Proc(this, nextProcId(), nullptr);
    process->pushBlockingThreadId(event.osThreadId);
    process->spawned(event.osProcessId);
    processes_.push_back(process);
    announceSpawned(process);
    event.process = process;
    process->hndlrs().doEvent(false);
}

void IDbk::announceSpawned(IProc* process)
{
    if (!clntOps_)
        return;
    IDbkProcClntOps* ops = nullptr;
    clntOps_->procSpawn(process, &ops);
    if (ops) {
        process->setClntOps(ops);
        ops->Release();
    }
}

// An ORB event from the ORB event library. A natively debugged program reports its events at its own notification
// breakpoint, so its thread goes on at once; a program that the session does not debug gets a pseudo-process.
void IDbk::handleOrbEvent(OrbEvThread* thread)
{
    inHandler_ = true;
    ApiScope scope(this, "Idbk::WndProc DBK_EV_ORB_MESSAGE");
    if (!thread || thread != orbEvThread_.get())
        return;
    OrbDeliveredEvent& delivered = thread->current();
    IProc* process = nullptr;
    for (IProc* candidate : processes_)
        if (candidate->osProcId() == delivered.osProcessId)
            process = candidate;
    dbkTrace("msgCount %d procty %s ", 0,
             !process                           ? "NO PROCESS FOUND"
             : process->type() == ProcType::ORB ? "orb"
                                                : "w32");
    if (process && process->type() != ProcType::ORB) {
        delivered.server->resumeExecution.set();
        thread->handled();
        thread->setReadyForNewEvent();
        return;
    }
    auto* orbProcess = static_cast<OrbProc*>(process);
    if (!orbProcess) {
        orbProcess = new OrbProc(this, nextProcId(), delivered.osProcessId);
        processes_.push_back(orbProcess);
        announceSpawned(orbProcess);
        orbProcess->newThread();
    }
    orbProcess->deliver(delivered);
}

std::string rpcAttachPassword()
{
    return platform::read_user_registry("Software\\Vestrio\\Debugger", "RpcAttachPassword").value_or("QUILT-zebras");
}

// A program that asks to be debugged: attached here, or through the debug server of the host that it runs on.
platform::LResult IDbk::handleRpcAttach(const synch_message::RpcAttach& attach)
{
    const StartMode mode = attach.mode;
    std::unique_ptr<RpcAttachRecord> record(attach.record);
    if (!record) {
        record = std::make_unique<RpcAttachRecord>();
        record->osProcessId = attach.osProcessId;
        char name[32];
        std::snprintf(name, sizeof name, "dbkRpcAttachEv_%d", static_cast<int>(record->osProcessId));
        record->completion = platform::open_named_event(name);
    }
    const uint32_t pid = record->osProcessId;
    dbkTrace(" OLE_RPC_ATTACH pid %d", pid);
    platform::LResult made = 0;
    if (record->isRemote && !record->host.empty()) {
        DbkHostId_t hostId = 0;
        if (findOrConnectHost(record->host.c_str(), rpcAttachPassword().c_str(), &hostId).isOk()) {
            DbkProcId_t id = 0;
            if (!hosts_->hasProcess(hostId, pid)) {
                const DbkRet_t attached = attachRemoteProcess(&id, nullptr, hostId, pid);
                if (!attached.isOk())
                    dbkTrace("r.isOk()");
                made = attached.isOk() ? 1 : 0;
            }
        } else {
            dbkTrace(" could not establish remote connection to %s", record->host.c_str());
        }
        if (record->completion)
            record->completion->set();
        return made;
    }
    // An old host debugs one native program at a time.
    if (!isNT() && hasNativeDebuggee()) {
        dbkTrace("ignoring attempt to attach procId 0x%x on win9x", pid);
        if (record->completion)
            record->completion->set();
        return 0;
    }
    bool known = pid == static_cast<uint32_t>(::getpid());
    for (IProc* process : processes_)
        known |= process->osProcId() == pid;
    if (known || !started_) {
        dbkTrace(" ignoring attempt to attach procId 0x%x", pid);
        if (record->completion)
            record->completion->set();
        return 0;
    }
    // The attach is done when it returns; the process may set the event again later, so the session keeps it.
    auto* process = new W32Proc(this, nextProcId(), nullptr);
    rpcAttachEvents_.push_back(record->completion);
    dbkTrace(" OLE_RPC_ATTACH attachCompleteEvent %d", record->completion ? 1 : 0);
    const DbkRet_t attached = process->attach(pid, record->completion.get(), mode);
    if (record->completion)
        record->completion->set();
    if (!attached.isOk()) {
        dbkTrace("r.isOk()");
        process->DbkRelease();
        return 0;
    }
    processes_.push_back(process);
    announceSpawned(process);
    return 1;
}

} // namespace qz::dbk

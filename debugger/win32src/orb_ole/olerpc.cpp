// Switching the OLE debugging hook, following each notification of a remote call, carrying statement steps across
// the call, and the just-in-time debugger entry. Everything that the program hands over (the record, its IID, the
// signature, the message, the buffer and the packet in it) is read through the process's bounded reads; a packet is
// only the text "MARB" and the id of a step item, and one without that text or with an id that the session does not
// know is dropped.
#include "debugger/win32src/orb_ole/olerpc.h"

#include "debugger/win32src/handlers/hndlr32.h"
#include "debugger/win32src/handlers/rethndlr.h"
#include "debugger/win32src/orb_ole/rpctrace.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/com.h"
#include "platform/registry.h"

#include <array>
#include <cstring>
#include <filesystem>

namespace qz::dbk {
namespace {

constexpr uint32_t notification_exception = 0x804F4C45;
constexpr uint32_t packet_size = 8;
constexpr char packet_mark[4] = {'M', 'A', 'R', 'B'};
// Where the call frame of the hook goes in the process's safe-call page: 28 bytes that end the page.
constexpr uint32_t hook_frame_offset = 4068;
constexpr uint32_t hook_arguments_offset = 4080;

enum class Stage {
    ClientGetBufferSize,
    ClientFillBuffer,
    ServerNotify,
    ServerGetBufferSize,
    ServerFillBuffer,
    ClientNotify
};

struct StageName {
    platform::Guid guid;
    Stage stage;
    const char* name;
};

constexpr StageName stages[] = {
    {platform::guid("9ED14F80-9673-101A-B07B-00DD01113F11"), Stage::ClientGetBufferSize, "ClientGetBufferSize"},
    {platform::guid("DA45F3E0-9673-101A-B07B-00DD01113F11"), Stage::ClientFillBuffer, "ClientFillBuffer"},
    {platform::guid("1084FA00-9674-101A-B07B-00DD01113F11"), Stage::ServerNotify, "ServerNotify"},
    {platform::guid("22080240-9674-101A-B07B-00DD01113F11"), Stage::ServerGetBufferSize, "ServerGetBufferSize"},
    {platform::guid("2FC09500-9674-101A-B07B-00DD01113F11"), Stage::ServerFillBuffer, "ServerFillBuffer"},
    {platform::guid("4F60E540-9674-101A-B07B-00DD01113F11"), Stage::ClientNotify, "ClientNotify"},
};

constexpr const char* jit_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
constexpr const char* jit_value = "Debugger";

bool read_bytes(W32ProcView* process, uint32_t address, void* buffer, uint32_t size)
{
    uint32_t read = 0;
    return address != 0 && process->getMemory(address, size, static_cast<uint8_t*>(buffer), &read).isOk() &&
           read == size;
}

bool write_bytes(W32ProcView* process, uint32_t address, const void* buffer, uint32_t size)
{
    uint32_t written = 0;
    return address != 0 && process->setMemory(address, size, static_cast<const uint8_t*>(buffer), &written).isOk() &&
           written == size;
}

std::string iid_text(const uint8_t (&iid)[16])
{
    platform::Guid guid;
    std::memcpy(&guid, iid, sizeof guid);
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04hx-%04hx-%02hx%02hx-%02hx%02hx%02hx%02hx%02hx%02hx", guid.data1,
                  guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                  guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

// Ends the step that an item started, in whichever process it runs, when it still runs. A step carried out of a called
// function has left it.
void cancel_start(ProcView* started, ThreadView* thread, EvHndlr* handler)
{
    auto* process = dynamic_cast<W32ProcView*>(started);
    if (!process)
        return;
    forgetCrossProcEntry(process, dynamic_cast<const W32ThreadView*>(thread));
    if (!process->hndlrs().findHndlr(handler) || handler->isCompleted())
        return;
    handler->cancel();
    handler->setState(EvHndlrState::COMPLETED);
    process->hndlrs().deleteCompleted();
}

} // namespace

EvHndlr* steppingInto(W32ProcView* process, W32ThreadView* thread)
{
    for (EvHndlr* handler : process->hndlrs().stack()) {
        if (handler->thread() != thread || handler->state() != EvHndlrState::ACTIVE)
            continue;
        if (handler->op() == EvHndlrOp::STMT_STEP_CMD && static_cast<StmtStepHndlr*>(handler)->stepsInto())
            return handler;
        if (handler->op() == EvHndlrOp::RETURN_FROM_FUNCTION_CMD &&
            static_cast<ReturnFromFunctionHndlr*>(handler)->returnsAcross())
            return handler;
    }
    return nullptr;
}

bool continueCrossProcStep(W32ProcView* process, W32ThreadView* thread, uint32_t id, CrossProcSide side)
{
    CrossProcStepMap& map = process->session()->crossProcStepMap();
    const CrossProcStepMap::MapItem* item = map.findItem(id);
    if (!item)
        return false;
    dbkTrace(" cross-process step linked for trans %d", id);
    ProcView* started = item->process;
    ThreadView* startedOn = item->thread;
    EvHndlr* handler = item->handler;
    map.delItem(id);
    cancel_start(started, startedOn, handler);
    if (side == CrossProcSide::callee)
        process->rpcTrace().enteredByCrossProcStep.insert(thread->id());
    process->hndlrs().addHndlr(new StmtStepHndlr(process, thread, StepCalls::INTO, RunTo::FIRST_SOURCE));
    return true;
}

// ---- switching the hook

void toggleOleTracing(W32ProcView* process)
{
    RpcTraceState& state = process->rpcTrace().ole;
    if (!state.available || state.toggling || state.wanted == state.current)
        return;
    process->hndlrs().addHndlr(new ToggleOleTracingHndlr(process, state.wanted));
}

ToggleOleTracingHndlr::ToggleOleTracingHndlr(W32ProcView* process, bool on)
    : EvHndlr(EvHndlrOp::TOGGLE_OLE_TRACING, process, DeletedBy::STACK), on_(on)
{
}

ToggleOleTracingHndlr::~ToggleOleTracingHndlr()
{
    process_->rpcTrace().ole.toggling = false;
}

// One thread calls the hook, on a frame of the kernel's own at the end of the safe-call page, and returns to the
// loader's breakpoint; the hook's state belongs to the whole program, so one call switches it.
EvHndlrState ToggleOleTracingHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "EvHndlrState_t ToggleOleTracingHndlr::start");
    ProcRpcTrace& rpc = process_->rpcTrace();
    rpc.ole.toggling = true;
    const uint32_t page = process_->safeCallPage();
    for (W32ThreadView* thread : process_->w32Threads())
        if (!caller_ && thread->isStopped())
            caller_ = thread;
    if (rpc.oleHookAddr == 0 || page == 0 || !caller_ || process_->loaderBreakpoint() == 0) {
        if (ret)
            *ret = DbkRet_t::err(DbkErr::badArgument);
        return EvHndlrState::COMPLETED;
    }
    dbkTrace("ToggleOleTracingHndlr::start changing state of dbkTid %d, hookAddr 0x%x", caller_->id(), rpc.oleHookAddr);
    W32TContext* context = caller_->context();
    context->ip();
    savedRegs_ = context->block();
    context->setTraceFlag(false);
    const uint32_t frame[7] = {process_->loaderBreakpoint(), on_ ? 1u : 0u, page + hook_arguments_offset, 0, 0, 0, 0};
    if (!dbkCheck(process_->writeRaw(page + hook_frame_offset, reinterpret_cast<const uint8_t*>(frame), sizeof frame),
                  "(nMoved == sizeof(savedState->savedArgs))")) {
        if (ret)
            *ret = DbkRet_t::err(DbkErr::memoryAccess);
        return EvHndlrState::COMPLETED;
    }
    context->block().Esp = page + hook_frame_offset;
    context->block().Eip = rpc.oleHookAddr;
    context->set();
    bkPtAddress_ = process_->loaderBreakpoint();
    bkPt_ = process_->hndlrs().addAddrBreakHndlr(bkPtAddress_, &ToggleOleTracingHndlr::addrBreakCallBack, this, caller_,
                                                 EvHndlrs::Insert::NOW);
    if (ret)
        *ret = DbkRet_t::ok();
    return EvHndlrState::ACTIVE;
}

bool ToggleOleTracingHndlr::addrBreakCallBack(uint32_t address, void* context, W32ProcView*, W32ThreadView*)
{
    auto* self = static_cast<ToggleOleTracingHndlr*>(context);
    dbkTrace("ToggleOleTracingHndlr::addrBreakCallBack @ 0x%x", address);
    self->bkPt_->setReduceTo(self, ReduceValue::AT_BKPT);
    return false;
}

void ToggleOleTracingHndlr::giveBack()
{
    if (caller_) {
        W32TContext* context = caller_->context();
        context->ip();
        context->block() = savedRegs_;
        context->set();
        caller_ = nullptr;
    }
    if (bkPt_)
        process_->hndlrs().delAddrBreakHndlr(bkPtAddress_, &ToggleOleTracingHndlr::addrBreakCallBack, this, nullptr);
    bkPt_ = nullptr;
}

Advance ToggleOleTracingHndlr::advance(DbgEvent& event)
{
    TraceScope trace(trace_class::plain, "ToggleOleTracingHndlr::advance()");
    const ReduceValue value = event.currentValue();
    if (value == ReduceValue::ALL_RUNNING) {
        dbkCheck(false, "ToggleOleTracingHndlr::advance() RunReduce_ALL_RUNNING");
        return Advance::NOT_MINE;
    }
    if (value != ReduceValue::AT_BKPT || event.threadOf() != caller_)
        return Advance::NOT_MINE;
    ProcRpcTrace& rpc = process_->rpcTrace();
    rpc.ole.current = on_;
    giveBack();
    if (!rpc.oleRpcHndlr)
        process_->hndlrs().addHndlr(new OleRpcHndlr(process_));
    completeOk();
    process_->runHndlr()->runThreads();
    return Advance::CONSUMED;
}

void ToggleOleTracingHndlr::cancel()
{
    giveBack();
    completeErr(DbkErr::threadGone);
}

// ---- the notifications

struct OleRpcHndlr::Notification {
    Stage stage;
    const char* name;
    uint32_t record[12]; // signature, message, iid, channel, proxy manager, interface, object, result, buffer,
                         // buffer size, buffer-size cell, reserved
    uint8_t iid[16];
    uint32_t method; // from the message; 0 without one
    bool haveMessage;

    uint32_t interfacePointer() const { return record[5]; }
    uint32_t result() const { return record[7]; }
    uint32_t buffer() const { return record[8]; }
    uint32_t bufferSizeCell() const { return record[10]; }
    bool monitored() const { return record[9] == packet_size; }
};

OleRpcHndlr::OleRpcHndlr(W32ProcView* process) : EvHndlr(EvHndlrOp::OLE_RPC, process, DeletedBy::STACK)
{
    process->rpcTrace().oleRpcHndlr = this;
}

OleRpcHndlr::~OleRpcHndlr()
{
    if (endPoint_)
        process_->hndlrs().delAddrBreakHndlr(endPointAddress_, &OleRpcHndlr::endPointCallBack, this, nullptr);
    if (process_->rpcTrace().oleRpcHndlr == this)
        process_->rpcTrace().oleRpcHndlr = nullptr;
    if (tookJitHook_)
        process_->session()->oleJitHook().unsetRegistryKey();
}

EvHndlrState OleRpcHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "OleRpcHndlr::start");
    if (ret)
        *ret = DbkRet_t::ok();
    process_->session()->oleJitHook().setRegistryKey();
    tookJitHook_ = true;
    return EvHndlrState::ACTIVE;
}

Advance OleRpcHndlr::advance(DbgEvent& event)
{
    if (event.currentValue() != ReduceValue::OLE_RPC_EVENT)
        return Advance::NOT_MINE;
    const debugging::EXCEPTION_RECORD& exception = event.win32.u.Exception.ExceptionRecord;
    W32ThreadView* thread = event.threadOf();
    TraceScope trace(trace_class::plain, "OleRpcHndlr::advance(%s)", "OLE_RPC_EVENT");
    Notification notification = {};
    bool known = false;
    if (dbkCheck(exception.ExceptionCode == notification_exception && exception.NumberParameters == 1,
                 "exRec->ExceptionCode == 0x804F4C45 && exRec->NumberParameters == 1") &&
        dbkCheck(
            read_bytes(process_, exception.ExceptionInformation[0], notification.record, sizeof notification.record),
            "nMoved == sizeof( oRpcRec )") &&
        dbkCheck(read_bytes(process_, notification.record[2], notification.iid, sizeof notification.iid),
                 "nMoved == sizeof( IID )")) {
        uint8_t signature[20] = {};
        if (dbkCheck(read_bytes(process_, notification.record[0], signature, sizeof signature),
                     "nMoved == sizeof(sigTmp)")) {
            platform::Guid guid;
            std::memcpy(&guid, signature + 4, sizeof guid);
            for (const StageName& stage : stages)
                if (stage.guid == guid) {
                    notification.stage = stage.stage;
                    notification.name = stage.name;
                    known = true;
                }
        }
        uint32_t message[11] = {};
        notification.haveMessage = notification.record[1] != 0 &&
                                   dbkCheck(read_bytes(process_, notification.record[1], message, sizeof message),
                                            "nMoved == sizeof( rpcOleMessage )");
        notification.method = notification.haveMessage ? message[4] : 0;
    }
    if (known && thread)
        notified(thread, notification);
    process_->resumeFromEvent(ContVal::CONTINUE);
    return Advance::CONSUMED;
}

void OleRpcHndlr::traceNotification(const Notification& notification)
{
    if (!trace_enabled())
        return;
    const std::string iid = iid_text(notification.iid);
    const char* monitored = notification.monitored() ? "monitored" : "unmonitored";
    switch (notification.stage) {
    case Stage::ClientGetBufferSize: dbkTrace("OleRpc Event : ClientGetBufferSize IID %s", iid.c_str()); break;
    case Stage::ClientFillBuffer:
        dbkTrace("OleRpc Event : ClientFillBuffer IID %s buffSize %d buff 0x%x ", iid.c_str(), notification.record[9],
                 notification.buffer());
        break;
    case Stage::ServerNotify: dbkTrace("OleRpc Event : ServerNotify(%s) IID %s", monitored, iid.c_str()); break;
    case Stage::ServerGetBufferSize: dbkTrace("OleRpc Event : ServerGetBufferSize IID %s ", iid.c_str()); break;
    case Stage::ServerFillBuffer: dbkTrace("OleRpc Event : ServerFillBuffer IID %s", iid.c_str()); break;
    case Stage::ClientNotify: dbkTrace("OleRpc Event : ClientNotify(%s) IID %s", monitored, iid.c_str()); break;
    }
}

void OleRpcHndlr::notified(W32ThreadView* thread, const Notification& notification)
{
    const uint32_t sizeWanted = packet_size;
    traceNotification(notification);
    LogEvMgr& log = process_->eventLog();
    switch (notification.stage) {
    case Stage::ClientGetBufferSize:
        log.oleEv(DbkLogEvent::OLE_CALL_STARTED, notification.iid, 0xFFFFFFFF, 0, thread->osThreadId());
        dbkCheck(write_bytes(process_, notification.bufferSizeCell(), &sizeWanted, 4),
                 "nMoved == sizeof( bufExtendSize )");
        break;
    case Stage::ServerGetBufferSize:
        dbkCheck(write_bytes(process_, notification.bufferSizeCell(), &sizeWanted, 4),
                 "nMoved == sizeof( bufExtendSize )");
        break;
    case Stage::ClientFillBuffer:
    case Stage::ServerFillBuffer:
        if (notification.monitored())
            writePacket(thread, notification);
        break;
    case Stage::ServerNotify:
        dbkCheck(notification.haveMessage, "oRpcRec.pMessage");
        log.oleEv(DbkLogEvent::OLE_CALL_RECEIVED, notification.iid, notification.method, 0, thread->osThreadId());
        if (notification.monitored())
            readPacket(thread, notification);
        break;
    case Stage::ClientNotify:
        dbkCheck(notification.haveMessage, "oRpcRec.pMessage");
        log.oleEv(DbkLogEvent::OLE_CALL_RETURNED, notification.iid, notification.method, notification.result(),
                  thread->osThreadId());
        if (notification.monitored())
            readPacket(thread, notification);
        break;
    }
}

void OleRpcHndlr::writePacket(W32ThreadView* thread, const Notification& notification)
{
    uint32_t id = 0;
    if (EvHndlr* step = steppingInto(process_, thread)) {
        id = process_->session()->crossProcStepMap().addItem(process_, thread, step)->transaction;
        dbkTrace(" OleRpc cross-process stepping adding 0x%x", id);
    }
    uint8_t packet[packet_size];
    std::memcpy(packet, packet_mark, sizeof packet_mark);
    std::memcpy(packet + 4, &id, 4);
    dbkCheck(write_bytes(process_, notification.buffer(), packet, sizeof packet), "nMoved == sizeof( debugPacket )");
}

void OleRpcHndlr::readPacket(W32ThreadView* thread, const Notification& notification)
{
    uint8_t packet[packet_size];
    if (!dbkCheck(read_bytes(process_, notification.buffer(), packet, sizeof packet),
                  "nMoved == sizeof( debugPacket )"))
        return;
    if (std::memcmp(packet, packet_mark, sizeof packet_mark) != 0) {
        dbkTrace(" OleRpc packet without its mark dropped");
        return;
    }
    uint32_t id = 0;
    std::memcpy(&id, packet + 4, 4);
    if (id == 0)
        return;
    // Only the numbers that the map gives travel in packets; the others are ORB request ids.
    if ((id & CrossProcStepMap::ownNumberBit) == 0 || !process_->session()->crossProcStepMap().findItem(id)) {
        dbkTrace(" OleRpc packet of unknown step 0x%x dropped", id);
        return;
    }
    if (notification.interfacePointer() != 0)
        breakAtMethod(thread, notification, id);
    else // the reply side: the step goes on in the caller, from where the call returns
        continueCrossProcStep(process_, thread, id, CrossProcSide::caller);
}

void OleRpcHndlr::breakAtMethod(W32ThreadView*, const Notification& notification, uint32_t itemId)
{
    uint32_t table = 0, method = 0;
    if (!read_bytes(process_, notification.interfacePointer(), &table, 4) ||
        !read_bytes(process_, table + 4 * notification.method, &method, 4))
        return;
    dbkTrace(" iMethod = 0x%x interface addr = 0x%x unk Addr 0x%x", notification.method,
             notification.interfacePointer(), notification.record[6]);
    const PEFile* module = process_->peFileMap(method);
    dbkTrace(" dest addr 0x%x pef %s", method, module ? module->name().c_str() : "<NO PEFILE>");
    if (!module || module->debugInfoKind() == DbkEval::ASM)
        return;
    uint32_t lineStart = 0, size = 0;
    DbkCodePos position;
    process_->findSourceLine(method, &lineStart, &size, &position);
    dbkTrace("destAddr cp-> (%d,%d,%d) lineStart 0x%x size %d", position.fileIndex, position.line, position.linkUnitId,
             lineStart, size);
    if (position.line == 0) {
        // An adjusting thunk (add dword ptr [esp+4],n; jmp target) leads to the method itself.
        uint8_t code[10] = {};
        if (read_bytes(process_, method, code, sizeof code) && code[0] == 0x83 && code[1] == 0x44 && code[5] == 0xE9) {
            int32_t displacement = 0;
            std::memcpy(&displacement, code + 6, 4);
            method += static_cast<uint32_t>(displacement) + 10;
        }
    }
    if (endPoint_)
        process_->hndlrs().delAddrBreakHndlr(endPointAddress_, &OleRpcHndlr::endPointCallBack, this, nullptr);
    endPointAddress_ = method;
    endPointItem_ = itemId;
    endPoint_ = process_->hndlrs().addAddrBreakHndlr(method, &OleRpcHndlr::endPointCallBack, this, nullptr,
                                                     EvHndlrs::Insert::NOW);
}

// The server's method is reached: the client's step ends, and the server's thread stops here.
bool OleRpcHndlr::endPointCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread)
{
    auto* self = static_cast<OleRpcHndlr*>(context);
    dbkTrace("OleRpcHndlr::endPointABHCallBack at 0x%x", address);
    process->hndlrs().delAddrBreakHndlr(self->endPointAddress_, &OleRpcHndlr::endPointCallBack, self, nullptr);
    self->endPoint_ = nullptr;
    CrossProcStepMap& map = process->session()->crossProcStepMap();
    if (const CrossProcStepMap::MapItem* item = map.findItem(self->endPointItem_)) {
        ProcView* started = item->process;
        EvHndlr* handler = item->handler;
        dbkTrace("mapItem 0x%x start 0x%x end 0x%x", item->transaction, started->id(), process->id());
        ThreadView* startedOn = item->thread;
        map.delItem(item->transaction);
        cancel_start(started, startedOn, handler);
        process->rpcTrace().enteredByCrossProcStep.insert(thread->id());
    }
    thread->changeWhyStopped(DbkTStop::STEP_DONE);
    return true;
}

// ---- the just-in-time debugger entry

void OleRpcJitHook::setRegistryKey()
{
    TraceScope trace(trace_class::plain, "OleRpcJitHook::setRegistryKey");
    if (refCount_++ > 0)
        return;
    platform::RegistryKey key;
    if (platform::open_key(platform::Hive::local_machine, jit_key, platform::KeyAccess::write, key) !=
        platform::RegistryStatus::ok)
        return;
    std::string previous;
    const platform::RegistryStatus status = platform::read_string(key, jit_value, previous);
    if (status != platform::RegistryStatus::ok) {
        dbkTrace("%snot defined name %s  rc %d", jit_key, jit_value, static_cast<int>(status));
        dbkCheck(false, "! AE_DEBUGGER_SUBKEY\"not defined\"");
        return;
    }
    dbkTrace("OleRpcJitHook::setRegistryKey() prevRegKey %s", previous.c_str());
    previous_ = previous;
    havePrevious_ = true;
    // The stand-alone debugger lies beside the host program; its path is quoted, as it may hold blanks.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string debugger = (program.parent_path() / "vtrdbg41.exe").string();
    platform::write_value(key, jit_value, platform::RegistryValue::of_string("\"" + debugger + "\" -aeargs %ld %ld"));
}

void OleRpcJitHook::unsetRegistryKey()
{
    dbkTrace("OleRpcJitHook::unsetRegistryKey prevRegKey %s refCount %d", previous_.c_str(), refCount_);
    if (refCount_ == 0 || --refCount_ > 0 || !havePrevious_)
        return;
    havePrevious_ = false;
    platform::RegistryKey key;
    if (!dbkCheck(platform::open_key(platform::Hive::local_machine, jit_key, platform::KeyAccess::write, key) ==
                      platform::RegistryStatus::ok,
                  "! AE_DEBUGGER_SUBKEY\" could not open for restore\""))
        return;
    dbkCheck(platform::write_value(key, jit_value, platform::RegistryValue::of_string(previous_)) ==
                 platform::RegistryStatus::ok,
             "! AE_DEBUGGER_SUBKEY\" could not restore\"");
}

} // namespace qz::dbk

// The ORB's side of a native process: the load flag, the breakpoint in the notification routine, and what each event
// does there. The event record lies in the program's memory; it is read through the process's bounded reads, and a
// text that cannot be read, or runs on past the longest text the kernel keeps, is cut where the reading stopped.
#include "debugger/win32src/orb_ole/orbhndlr.h"

#include "debugger/win32src/breakpoints/bkpt.h"
#include "debugger/win32src/orb_ole/olerpc.h"
#include "debugger/win32src/orb_ole/orbevthread.h"
#include "debugger/win32src/orb_ole/rpctrace.h"
#include "debugger/win32src/process/crossproc.h"
#include "debugger/win32src/process/evlog.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <array>
#include <cstring>
#include <string>

namespace qz::dbk {
namespace {

// The notification routine begins `push ebp; mov ebp,esp`; the breakpoint replaces the one-byte instruction after.
constexpr uint32_t notify_breakpoint_offset = 3;
constexpr uint32_t longest_text = 255;

// A text of the program, up to its terminator, the longest text or the first byte that cannot be read.
std::string read_text(W32ProcView* process, uint32_t address)
{
    std::string text;
    if (address == 0)
        return text;
    std::array<char, 64> chunk;
    while (text.size() < longest_text) {
        uint32_t read = 0;
        const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(chunk.size(), longest_text - text.size()));
        process->getMemory(address, wanted, reinterpret_cast<uint8_t*>(chunk.data()), &read);
        if (read == 0) {
            // A text that ends near an unreadable page: read it byte by byte.
            char byte = 0;
            if (!process->getMemory(address, 1, reinterpret_cast<uint8_t*>(&byte), &read).isOk() || read != 1 ||
                byte == 0)
                break;
            text.push_back(byte);
            ++address;
            continue;
        }
        const size_t length = strnlen(chunk.data(), read);
        text.append(chunk.data(), length);
        if (length < read)
            break;
        address += read;
    }
    return text.substr(0, longest_text);
}

const char* process_kind(const W32ProcView* native)
{
    return native ? "proc32" : "orbProc";
}

} // namespace

// ---- switching the ORB's events on and off

void toggleOrbTracing(W32ProcView* process)
{
    RpcTraceState& state = process->rpcTrace().orb;
    if (!state.available || state.toggling || state.wanted == state.current)
        return;
    process->hndlrs().addHndlr(new ToggleOrbTracingHndlr(process, state.wanted));
}

ToggleOrbTracingHndlr::ToggleOrbTracingHndlr(W32ProcView* process, bool on)
    : EvHndlr(EvHndlrOp::TOGGLE_ORB_TRACING, process, DeletedBy::STACK), on_(on)
{
}

EvHndlrState ToggleOrbTracingHndlr::start(DbkRet_t* ret)
{
    TraceScope trace(trace_class::plain, "ToggleOrbTracingHndlr::start");
    if (ret)
        *ret = DbkRet_t::ok();
    const bool native = process_->type() == ProcType::GUI || process_->type() == ProcType::CONSOLE;
    ProcRpcTrace& rpc = process_->rpcTrace();
    if (!dbkCheck(native, "proc32") || !dbkCheck(rpc.orbDebugLoadFlag != 0, "hookAddr"))
        return EvHndlrState::COMPLETED;
    // Switching off clears the flag too, so that the library stops announcing events that nobody wants.
    const uint32_t value = on_ ? 1 : 0;
    uint32_t moved = 0;
    process_->setMemory(rpc.orbDebugLoadFlag, 4, reinterpret_cast<const uint8_t*>(&value), &moved);
    uint32_t flag = ~value;
    const bool readBack = read_word(process_, rpc.orbDebugLoadFlag, flag);
    dbkCheck(moved == sizeof(int) && readBack, "nMoved == sizeof(int)");
    dbkCheck(flag == value, "flag == 1");
    dbkTrace("ToggleOrbTracingHndlr ___DebugLoadFlag addr 0x%x", rpc.orbDebugLoadFlag);
    rpc.orb.current = on_ && flag == value;
    if (on_) {
        process_->session()->orbEvThread();
        if (!rpc.orbRpcHndlr)
            process_->hndlrs().addHndlr(new OrbRpcHndlr(process_));
    }
    // Nothing waits for the switch: the handler's work is done once the flag is written.
    return EvHndlrState::COMPLETED;
}

Advance ToggleOrbTracingHndlr::advance(DbgEvent&)
{
    dbkTrace("ToggleOrbTracingHndlr::advance()");
    return Advance::NOT_MINE;
}

// ---- the process's ORB handler

OrbRpcHndlr::OrbRpcHndlr(W32ProcView* process) : EvHndlr(EvHndlrOp::ORB_RPC, process, DeletedBy::STACK)
{
    mask_ = EvKind::ORB;
    process->rpcTrace().orbRpcHndlr = this;
}

OrbRpcHndlr::OrbRpcHndlr(OrbEventTarget* process)
    : EvHndlr(EvHndlrOp::ORB_RPC, nullptr, DeletedBy::OWNER), orbProc_(process)
{
    mask_ = EvKind::ORB;
}

OrbRpcHndlr::~OrbRpcHndlr()
{
    if (process_ && process_->rpcTrace().orbRpcHndlr == this)
        process_->rpcTrace().orbRpcHndlr = nullptr;
}

EvHndlrState OrbRpcHndlr::start(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::ok();
    if (process_)
        setNotifyBkPt();
    return EvHndlrState::ACTIVE;
}

void OrbRpcHndlr::cancel()
{
    if (orbProc_)
        orbProc_->deleteStepChain();
}

void OrbRpcHndlr::setNotifyBkPt()
{
    ProcRpcTrace& rpc = process_->rpcTrace();
    if (rpc.orbNotifyAddr != 0 && !notifyBkPt_)
        notifyBkPt_ =
            process_->hndlrs().addAddrBreakHndlr(rpc.orbNotifyAddr + notify_breakpoint_offset,
                                                 &OrbRpcHndlr::notifyCallBack, this, nullptr, EvHndlrs::Insert::NOW);
    if (rpc.orbObjRefAddr == 0 || objRefWritten_)
        return;
    OrbEvThread* thread = process_->session()->orbEvThread();
    if (!dbkCheck(thread != nullptr, "orbEvThread"))
        return;
    const std::string reference = thread->objectReference();
    if (reference.empty())
        return;
    constexpr size_t reference_room = 256; // the library's cell for the reference
    const std::string written = reference.substr(0, reference_room - 1);
    uint32_t moved = 0;
    process_->setMemory(rpc.orbObjRefAddr, static_cast<uint32_t>(written.size() + 1),
                        reinterpret_cast<const uint8_t*>(written.c_str()), &moved);
    objRefWritten_ = dbkCheck(moved == written.size() + 1, "nWritten == iorLen");
    dbkTrace("OrbRpcHndlr::setNotifyBkPt() dbkCorbaObjRef written %d @0x%x : %s", moved, rpc.orbObjRefAddr,
             written.c_str());
}

bool OrbRpcHndlr::notifyCallBack(uint32_t, void* context, W32ProcView*, W32ThreadView* thread)
{
    auto* self = static_cast<OrbRpcHndlr*>(context);
    dbkTrace("OrbRpcHndlr::addrBreakCallBack");
    // Past the one-byte instruction that the breakpoint stands on, so the thread goes on without a step over it.
    W32TContext* registers = thread->context();
    registers->ip();
    registers->block().Eip += 1;
    self->notifyBkPt_->setReduceTo(self, ReduceValue::AT_BKPT);
    return false;
}

bool OrbRpcHndlr::readEventRecord(W32ProcView* process, W32ThreadView* thread, OrbEventInfo& info)
{
    uint32_t recordAddress = 0;
    if (!read_word(process, thread->context()->block().Ebp + 8, recordAddress))
        return false;
    uint32_t words[10] = {};
    uint32_t read = 0;
    if (!process->getMemory(recordAddress, sizeof words, reinterpret_cast<uint8_t*>(words), &read).isOk() ||
        read != sizeof words)
        return false;
    DbkOrbEvent event;
    event.kind = words[0];
    event.osProcessId = words[1];
    event.osThreadId = words[2];
    const uint32_t textWords = orbEventTextWords(event.kind);
    std::array<std::string, DbkOrbEvent::wordCount> texts;
    for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number) {
        if (textWords & 1u << number) {
            texts[number - DbkOrbEvent::firstWord] = read_text(process, words[number]);
            event.word(number).text = texts[number - DbkOrbEvent::firstWord].c_str();
        } else {
            event.word(number).number = words[number];
        }
    }
    info.assign(event);
    return true;
}

void OrbRpcHndlr::atNotifyBreakpoint(DbgEvent& event)
{
    W32ThreadView* thread = event.threadOf();
    ContVal decision = ContVal::CONTINUE;
    OrbEventInfo info;
    if (!thread || !readEventRecord(process_, thread, info)) {
        dbkCheck(false, "orb event record unreadable");
        process_->resumeFromEvent(decision);
        return;
    }
    process_->eventLog().orbEv(info.event());
    if (W32OrbEvBkPt* bkPt = process_->bkPts().orbEvBkPt; bkPt && bkPt->enabled() && bkPt->clntOps()) {
        bkPt->setLastEvent(info);
        uint32_t answer = 0;
        bkPt->clntOps()->whenOccurs(0, thread->asInterface(), &answer);
        if (answer == 1) {
            decision = ContVal::NO_CONTINUE;
            thread->changeWhyStopped(DbkTStop::AT_BP);
        }
    }
    if (decision == ContVal::CONTINUE)
        crossProcStep(thread, info.event());
    process_->resumeFromEvent(decision);
}

// A request that a step goes into, and the reply that a step leaves by, are linked to the other side by request id.
void OrbRpcHndlr::crossProcStep(W32ThreadView* thread, const DbkOrbEvent& event)
{
    constexpr uint32_t client_send_request = 1, client_receive_reply = 4, server_receive_request = 11,
                       server_send_reply = 13;
    if (event.kind != client_send_request && event.kind != server_send_reply && event.kind != server_receive_request &&
        event.kind != client_receive_reply)
        return;
    const uint32_t requestId = event.kind == client_send_request ? event.word(7).number : event.word(6).number;
    if (event.kind == server_receive_request || event.kind == client_receive_reply) {
        continueCrossProcStep(process_, thread, requestId,
                              event.kind == server_receive_request ? CrossProcSide::callee : CrossProcSide::caller);
        return;
    }
    if (EvHndlr* step = steppingInto(process_, thread)) {
        dbkTrace(" OrbRpc cross-process stepping adding 0x%x", requestId);
        process_->session()->crossProcStepMap().addItem(process_, thread, step, requestId);
    }
}

Advance OrbRpcHndlr::advance(DbgEvent& event)
{
    W32ProcView* native = process_;
    dbkTrace(" OrbRpcHndlr::advance() %s pId 0x%x", process_kind(native),
             native ? native->osProcId() : orbProc_->osProcId());
    if (orbProc_) {
        orbProc_->orbEvent(event);
        return Advance::CONSUMED;
    }
    if (event.kind != EvKind::REDUCE) {
        dbkCheck(false, "proc32 orb ev not reduced to bkpt");
        return Advance::NOT_MINE;
    }
    if (!dbkCheck(event.currentValue() == ReduceValue::AT_BKPT, "whyReduce == RunReduce_BKPT"))
        return Advance::NOT_MINE;
    atNotifyBreakpoint(event);
    return Advance::CONSUMED;
}

} // namespace qz::dbk

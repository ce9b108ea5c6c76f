// The debug-event thread, the continue decisions it applies and the direct hand-over of events to a waiting client.
//
// The event thread is the only one that creates, attaches and continues the debuggees, as the debugging interface
// wants. It waits for events in 30 ms steps; while every debuggee is frozen on an unanswered event it waits for a
// decision to be queued instead, so that a decision made between two events is applied at once.
#include "debugger/win32src/dbkimpl.h"
#include "debugger/win32src/process/proc32.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <unistd.h>

namespace qz::dbk {
namespace {

using namespace std::chrono_literals;
namespace dbg = debugging;

constexpr uint32_t wait_step_ms = 30;
// A wait for a partner thread is taken in slices of this, each of which checks that the partner still lives.
constexpr platform::Milliseconds slice = 200ms;

} // namespace

// Taken under the section that doEvent holds until block(), so the event thread reads the flag only once the client
// has set it.
bool ApiThreadBlocked::exchangeBlocked(bool blocked)
{
    while (!section_.enter(slice)) {
    }
    bool was = false;
    {
        std::lock_guard lock(flags_);
        was = std::exchange(blocked_, blocked);
    }
    section_.leave();
    return was;
}

void ApiThreadBlocked::setEnabled(bool enabled)
{
    std::lock_guard lock(flags_);
    enabled_ = enabled;
}

void ApiThreadBlocked::wake(uint32_t osProcessId)
{
    result_ = osProcessId;
    event_.set();
}

uint32_t ApiThreadBlocked::block(const std::atomic<bool>& eventThreadAlive)
{
    TraceScope trace(trace_class::plain, "ApiThreadBlocked::block()");
    bool enabled = false;
    {
        std::lock_guard lock(flags_);
        enabled = enabled_;
        if (enabled)
            blocked_ = true;
    }
    result_ = 0;
    if (section_.held_by_this_thread())
        section_.leave();
    uint32_t result = 0;
    if (enabled) {
        while (!event_.wait(slice))
            if (!eventThreadAlive.load()) {
                exchangeBlocked(false);
                return 0;
            }
        result = result_.load();
    }
    dbkTrace("ApiThreadBlocked::block()->%d", result);
    return result;
}

void ContinueParms::push(Pending entry)
{
    dbkTrace("pushProcPendingApply proc 0x%x thread 0x%x %s nOnStack %d", traced(entry.process), traced(entry.thread),
             enumText(TextTable::continueValue, static_cast<uint32_t>(entry.value)), static_cast<int>(queue_.size()));
    // The queue never grows past its size: a further decision is refused with the assertion, and not queued.
    if (!dbkCheck(queue_.size() < maxProcsPendingApply, "( nProcsPendingApply <= MAX_PROCS_PENDING_APPLY )"))
        return;
    queue_.push_back(entry);
}

void ContinueParms::set(ContVal value, IProc* process)
{
    TraceScope trace(trace_class::plain, "ContinueParms::set");
    {
        std::lock_guard lock(mutex_);
        push({value, process, nullptr});
        applied_.reset();
    }
    queued_.set();
}

void ContinueParms::letHeldEventGo(IProc* process, const std::atomic<bool>* eventThreadAlive)
{
    // An event thread that applies nothing for this long is held up elsewhere; the event then stays unanswered.
    constexpr auto room_bound = std::chrono::seconds(2);
    const auto deadline = std::chrono::steady_clock::now() + room_bound;
    for (;;) {
        {
            // Under the lock that apply() holds while it continues, so that the held event and the queue are seen at
            // one moment: a continue that is queued, or being applied, lets the event go already.
            std::lock_guard lock(mutex_);
            const bool held = process->topBlockingThreadId() != 0;
            const bool queued = std::ranges::any_of(queue_, [&](const Pending& entry) {
                return entry.value != ContVal::NO_CONTINUE && entry.process == process;
            });
            if (!held || queued)
                return;
            if (queue_.size() < maxProcsPendingApply) {
                push({ContVal::CONTINUE, process, nullptr});
                applied_.reset();
                break;
            }
        }
        // Many programs that end at once fill the queue: the event thread, woken, applies what it holds. Without
        // that thread nothing can continue the event any more.
        queued_.set();
        if (!eventThreadAlive || !eventThreadAlive->load() || std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queued_.set();
}

void ContinueParms::dropStops()
{
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [](const Pending& entry) { return entry.value == ContVal::NO_CONTINUE; });
    stoppedThreads_ = 0;
}

void ContinueParms::setNoContinue(W32Thread* thread)
{
    TraceScope trace(trace_class::plain, "ContinueParms::setNoContinue callBackThread 0x%x", thread->osThreadId());
    std::lock_guard lock(mutex_);
    thread->firstChanceRepeat = {};
    push({ContVal::NO_CONTINUE, thread->proc(), thread});
    applied_.reset();
}

void ContinueParms::addIgnoredProc(W32EvThread* thread, uint32_t osProcessId, uint32_t osThreadId)
{
    {
        std::lock_guard lock(mutex_);
        dbkTrace("ContinueParms::addIgnoredProc(%d)", osProcessId);
        thread->ignorePid(osProcessId);
        ignoredContinue_ = {true, osProcessId, osThreadId};
    }
    queued_.set();
}

void ContinueParms::apply(W32EvThread* thread)
{
    std::lock_guard lock(mutex_);
    if (ignoredContinue_.pending) {
        const dbg::BOOL done = dbg::ContinueDebugEvent(ignoredContinue_.pid, ignoredContinue_.tid, dbg::DBG_CONTINUE);
        dbkTrace("ContinueParms::apply IgnoreProcContinue -> %d", done);
        ignoredContinue_.pending = false;
        thread->answered(ignoredContinue_.pid);
    }
    if (queue_.empty())
        return;
    TraceScope trace(trace_class::plain, "ContinueParms::apply() %d procs", static_cast<int>(queue_.size()));
    stoppedThreads_ = 0;
    const size_t count = queue_.size();
    for (size_t i = 0; i < count; ++i) {
        if (!dbkCheck(!queue_.empty(), "( popRet )"))
            break;
        const Pending entry = queue_.front();
        queue_.pop_front();
        dbkTrace("popProcPendingApply %d", static_cast<int>(queue_.size()));
        if (entry.value != ContVal::NO_CONTINUE) {
            entry.process->applyContinue(entry.value);
            thread->answered(entry.process->osProcId());
            continue;
        }
        queue_.push_back(entry);
        if (entry.thread)
            ++stoppedThreads_;
    }
    dbkTrace("ContinueParms::apply SetEvent");
    applied_.set();
}

bool ContinueParms::WaitOnApply(const std::atomic<bool>& eventThreadAlive)
{
    dbkTrace("WaitOnApply: waitfor parmsApplied");
    while (!applied_.wait(slice))
        if (!eventThreadAlive.load())
            return false;
    return true;
}

bool ContinueParms::settleWithoutEventThread()
{
    std::lock_guard lock(mutex_);
    if (ignoredContinue_.pending ||
        std::ranges::any_of(queue_, [](const Pending& entry) { return entry.value != ContVal::NO_CONTINUE; }))
        return false;
    stoppedThreads_ = static_cast<uint32_t>(
        std::ranges::count_if(queue_, [](const Pending& entry) { return entry.thread != nullptr; }));
    return true;
}

bool ContinueParms::stopQueued(const W32Thread* thread)
{
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(
        queue_, [&](const Pending& entry) { return entry.value == ContVal::NO_CONTINUE && entry.thread == thread; });
}

void ContinueParms::doStoppedCallBacks()
{
    std::vector<W32Thread*> threads;
    {
        std::lock_guard lock(mutex_);
        const uint32_t n = std::exchange(stoppedThreads_, 0);
        for (uint32_t i = 0; i < n; ++i) {
            const auto found = std::ranges::find_if(
                queue_, [](const Pending& entry) { return entry.value == ContVal::NO_CONTINUE && entry.thread; });
            if (!dbkCheck(found != queue_.end(), "( ret )") ||
                !dbkCheck(found->value == ContVal::NO_CONTINUE, "( p.contVal == ContVal_NO_CONTINUE )"))
                break;
            dbkTrace("popProcPendingApply %d", static_cast<int>(queue_.size()));
            threads.push_back(found->thread);
            queue_.erase(found);
        }
    }
    TraceScope trace(trace_class::plain, "doStoppedCallBacks() %d callbacks", static_cast<int>(threads.size()));
    for (W32Thread* thread : threads) {
        if (thread->stopReported)
            continue;
        thread->stopReported = true;
        if (IDbkThreadClntOps* ops = thread->clntOps()) {
            dbkTrace("callBack thread ThreadEv_STOP for osTid 0x%x", thread->osThreadId());
            ops->ntfyThread(DbkThreadEv::STOP);
            session_->apiThreadBlocked().setEnabled(false);
            session_->setCallBackDone();
        }
    }
}

void ContinueParms::forget(IProc* process)
{
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const Pending& entry) { return entry.process == process; });
}

W32EvThread::W32EvThread(IDbk* session) : session_(session)
{
    current_.session = session;
    TraceScope trace(trace_class::plain, "DbgEvThread(%s)", "ev32");
    thread_ = std::thread([this] { main(); });
}

W32EvThread::~W32EvThread()
{
    TraceScope trace(trace_class::plain, "~DbgEvThread(%s)", "ev32");
    alive_ = false;
    wakeForInit_.set();
    handled_.set();
    session_->continueParms().queued().set();
    session_->apiThreadBlocked().exchangeBlocked(false);
    // The thread leaves its loop within one wait step; one that does not is said, and then waited for, since a
    // thread of this process cannot be ended from outside.
    constexpr auto exit_bound = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + exit_bound;
    while (running_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool late = running_.load();
    if (late)
        dbkTrace(" ERROR : Event Thread did not exit normally");
    if (thread_.joinable())
        thread_.join();
    if (late)
        dbkTrace(" TerminateThread rc = %d", 1);
}

bool W32EvThread::waitUntilIdle(platform::Milliseconds bound)
{
    // Many programs end one after the other: the bound runs from the last one that ended.
    auto deadline = std::chrono::steady_clock::now() + bound;
    int left = nProcsMonitored_.load();
    while (nProcsMonitored_.load() > 0 && running_.load()) {
        if (const int now = nProcsMonitored_.load(); now < left) {
            left = now;
            deadline = std::chrono::steady_clock::now() + bound;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void W32EvThread::waitOnInit(W32Proc* process)
{
    TraceScope trace(trace_class::plain, "IDbk::waitOnInit");
    process->initEvent().reset();
    pendingInit_.exchange(process);
    wakeForInit_.set();
    while (!process->initEvent().wait(slice))
        if (!running_.load())
            return;
}

void W32EvThread::startPendingProcess()
{
    if (W32Proc* process = pendingInit_.exchange(nullptr)) {
        dbkTrace(" createProc ");
        if (process->doInit() == 0) {
            ++nProcsMonitored_;
            expectedCreates_.insert(process->osProcId());
        }
    }
}

void W32EvThread::main()
{
    TraceScope trace(trace_class::plain, "IDbk::dbgEvThreadMain(%s)", "ev32");
    ContinueParms& parms = session_->continueParms();
    ApiThreadBlocked& blocked = session_->apiThreadBlocked();
    while (alive_.load()) {
        startPendingProcess();
        parms.apply(this);
        if (posted_) {
            dbkTrace("evThread(%s) main WaitFor handledDbgEvEv", "ev32");
            // A program created meanwhile starts at once: its creator waits for it, perhaps before it handles the
            // event that is waiting here.
            while (!handled_.wait(slice) && alive_.load())
                startPendingProcess();
            posted_ = false;
            if (abandoned_.load()) {
                dbg::ContinueDebugEvent(current_.osProcessId, current_.osThreadId, dbg::DBG_CONTINUE);
                answered(current_.osProcessId);
            }
            continue;
        }
        bool wasBlocked = blocked.exchangeBlocked(false);
        if (nProcsMonitored_ <= 0) {
            if (wasBlocked)
                blocked.wake(0);
            dbkTrace("waiting for proc: sleeping %lu", static_cast<unsigned long>(wait_step_ms));
            (void)wakeForInit_.wait(platform::Milliseconds(wait_step_ms));
            continue;
        }
        bool got = false;
        if (unanswered_.size() >= static_cast<size_t>(nProcsMonitored_))
            (void)parms.queued().wait(platform::Milliseconds(wait_step_ms));
        else
            got = waitForEv32(wait_step_ms);
        if (!got) {
            if (failCount_++ == 0)
                dbkTrace("ev threadMain(%s) WaitForDebugEvent FAILED  apiWasBlocked %d", "ev32", wasBlocked);
            if (wasBlocked)
                blocked.wake(0);
            continue;
        }
        parms.apply(this);
        ++messageCounter_;
        unanswered_.insert(current_.osProcessId);
        dbkTrace("threadMain(%s)[%d] OK wasBlocked %d failCount %d \r\n", "ev32", messageCounter_, wasBlocked,
                 failCount_);
        failCount_ = 0;
        current_.traceEvent();
        posted_ = true;
        handled_.reset();
        const uint32_t code = current_.win32.dwDebugEventCode;
        if (code == dbg::EXIT_PROCESS_DEBUG_EVENT) {
            --nProcsMonitored_;
            dbkTrace("threadMain nProcsMonitored -> %d", nProcsMonitored_.load());
        }
        uint32_t message = synch_message::win32_event;
        if (code == dbg::CREATE_PROCESS_DEBUG_EVENT) {
            if (expectedCreates_.erase(current_.osProcessId) == 0) {
                message = synch_message::win32_proc_create;
                ++nProcsMonitored_;
                if (wasBlocked)
                    blocked.wake(0);
                wasBlocked = false;
            }
        }
        if (wasBlocked && message == synch_message::win32_event) {
            blocked.wake(current_.osProcessId);
        } else if (!platform::post_message(session_->synchWindow(), message, 0,
                                           reinterpret_cast<platform::LParam>(this))) {
            // Nobody will handle the event: continue it rather than leave the program frozen.
            dbkTrace("PostMessageFailed on synch : %d", 0);
            dbg::ContinueDebugEvent(current_.osProcessId, current_.osThreadId, dbg::DBG_CONTINUE);
            answered(current_.osProcessId);
            posted_ = false;
        } else {
            dbkTrace("message %d posted", messageCounter_);
        }
    }
    dbkTrace("evThreadMain(%s) exiting", "ev32");
    if (posted_ && current_.kind == EvKind::WIN32) {
        const dbg::BOOL done = dbg::ContinueDebugEvent(current_.osProcessId, current_.osThreadId, dbg::DBG_CONTINUE);
        dbkTrace("ContinueDebugEvent pId 0x%x tId 0x%x -> %d", current_.osProcessId, current_.osThreadId, done);
    }
    running_ = false;
}

bool W32EvThread::waitForEv32(uint32_t milliseconds)
{
    dbg::DEBUG_EVENT& event = current_.win32;
    if (!dbg::WaitForDebugEvent(&event, milliseconds)) {
        const uint32_t error = dbg::GetLastError();
        if (error == dbg::ERROR_SEM_TIMEOUT)
            return false;
        if (error == dbg::ERROR_INVALID_HANDLE) {
            dbkTrace("WaitForDebugEvent: err %d : debugging 16-bit program!", error);
            return false;
        }
        dbkTrace("WaitForDebugEvent: err %d", error);
        dbkCheck(false, "(!\"WaitForDebugEvent error\")");
        return false;
    }
    dbkTrace("WaitForDebugEvent->OK procId 0x%x threadId 0x%x", event.dwProcessId, event.dwThreadId);
    session_->countEvent();
    current_.kind = EvKind::WIN32;
    current_.osProcessId = event.dwProcessId;
    current_.osThreadId = event.dwThreadId;
    current_.process = nullptr;
    current_.thread = nullptr;
    current_.instances.clear();
    {
        std::lock_guard lock(ignoredMutex_);
        if (std::ranges::find(ignored_, event.dwProcessId) == ignored_.end())
            return true;
        if (event.dwDebugEventCode == dbg::EXIT_PROCESS_DEBUG_EVENT) {
            std::erase(ignored_, event.dwProcessId);
            --nProcsMonitored_;
        }
    }
    uint32_t status = dbg::DBG_CONTINUE;
    // An ignored child's own handlers get its exceptions. Its unhandled ones end it: continued as handled, the
    // faulting instruction would run again, and fault again, for ever.
    if (event.dwDebugEventCode == dbg::EXCEPTION_DEBUG_EVENT &&
        event.u.Exception.ExceptionRecord.ExceptionCode != dbg::EXCEPTION_BREAKPOINT)
        status = dbg::DBG_EXCEPTION_NOT_HANDLED;
    if (event.dwDebugEventCode == dbg::CREATE_PROCESS_DEBUG_EVENT)
        ::close(static_cast<int>(event.u.CreateProcessInfo.hFile));
    if (event.dwDebugEventCode == dbg::LOAD_DLL_DEBUG_EVENT)
        ::close(static_cast<int>(event.u.LoadDll.hFile));
    dbkTrace("waitForEv32: IGNORING event");
    current_.traceEvent();
    dbg::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    return false;
}

} // namespace qz::dbk

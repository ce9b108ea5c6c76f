// The test client: loading, the call-back log and the waits of a session.
#include "tests/kernel/client.h"

#include "platform/files.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace qz::test {
namespace {

using namespace std::chrono_literals;

// A wait for an event that must come: past this the test fails instead of hanging. A loaded machine that starts
// programs under a debug server and the sanitizers can take seconds for one event, and a call whose callee faults
// thousands of times before the evaluator cuts it short takes thousands of events.
constexpr auto patience = 90s;

template <class Function>
Function symbol(void* handle, const char* name)
{
    return reinterpret_cast<Function>(dlsym(handle, name));
}

} // namespace

KernelLibrary& KernelLibrary::get()
{
    static KernelLibrary library = [] {
        KernelLibrary loaded;
        loaded.handle = dlopen(built_file("bin/libVTRdbk41.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded.handle) {
            loaded.getClassObject = symbol<decltype(loaded.getClassObject)>(loaded.handle, "DllGetClassObject");
            loaded.canUnloadNow = symbol<decltype(loaded.canUnloadNow)>(loaded.handle, "DllCanUnloadNow");
            loaded.registerServer = symbol<decltype(loaded.registerServer)>(loaded.handle, "DllRegisterServer");
            loaded.unregisterServer = symbol<decltype(loaded.unregisterServer)>(loaded.handle, "DllUnregisterServer");
        }
        return loaded;
    }();
    return library;
}

KernelClient::KernelClient()
{
    KernelLibrary& library = KernelLibrary::get();
    EXPECT_NE(library.getClassObject, nullptr) << dlerror();
    if (!library.getClassObject)
        return;
    platform::IClassFactory* factory = nullptr;
    EXPECT_EQ(library.getClassObject(CLSID_DbkSession, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              platform::S_OK);
    if (!factory)
        return;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDbkSession, reinterpret_cast<void**>(&session_)), platform::S_OK);
    factory->Release();
    if (session_)
        session_->start(this);
}

KernelClient::~KernelClient()
{
    releaseProcess();
    if (!session_)
        return;
    DbkRet_t ret;
    session_->destruct(&ret);
    session_->Release();
}

void KernelClient::releaseProcess()
{
    for (auto& [id, thread] : threads_)
        thread->Release();
    threads_.clear();
    if (proc_)
        proc_->Release();
    proc_ = nullptr;
}

DbkRet_t KernelClient::create(const std::string& path, const std::string& args, const std::string& directory)
{
    DbkProcId_t id = 0;
    DbkRet_t ret;
    session_->createProcess(&id, this, host, path.c_str(), args.empty() ? nullptr : args.c_str(),
                            environment ? environment->c_str() : nullptr,
                            directory.empty() ? nullptr : directory.c_str(), &ret);
    DbkRet_t ignored;
    if (id)
        session_->getProc(id, &proc_, &ignored);
    return ret;
}

DbkRet_t KernelClient::attach(uint32_t osProcessId)
{
    DbkProcId_t id = 0;
    DbkRet_t ret;
    session_->attachProcess(&id, this, host, osProcessId, nullptr, &ret);
    DbkRet_t ignored;
    if (id)
        session_->getProc(id, &proc_, &ignored);
    return ret;
}

IDbkThread* KernelClient::thread(DbkThreadId_t id)
{
    if (threads_.contains(id))
        return threads_[id];
    IDbkThread* found = nullptr;
    if (proc_)
        proc_->getThread(id, &found);
    if (found)
        threads_[id] = found;
    return found;
}

bool KernelClient::waitFor(const std::function<bool()>& done, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::string log;
            for (const std::string& call : calls)
                log += call + " ";
            ADD_FAILURE() << "no call-back brought " << what << "; calls: " << log;
            return false;
        }
        uint32_t completed = 0;
        session_->waitForNextCallback(100, &completed);
    }
    return true;
}

bool KernelClient::waitForCallBacksOnly(const std::function<bool()>& done, const char* what)
{
    constexpr uint32_t longSlice = std::chrono::milliseconds(2 * patience).count();
    while (!done()) {
        uint32_t completed = 0;
        session_->waitForNextCallback(longSlice, &completed);
        if (!completed) {
            ADD_FAILURE() << "a wait for " << what << " ended by its slice, not by a call-back";
            return false;
        }
    }
    return true;
}

bool KernelClient::waitForCount(const std::string& call, size_t wanted, size_t* counter)
{
    const bool came = waitFor([&] { return count(call) >= wanted; }, call.c_str());
    *counter = count(call);
    return came;
}

bool KernelClient::waitForCompletion(uint32_t deferredNumber)
{
    return waitFor(
        [&] {
            for (const DbkErrInfo& info : completions)
                if (info.deferredNumber == deferredNumber)
                    return true;
            return false;
        },
        "the completion of a deferred operation");
}

bool KernelClient::has(const std::string& call) const
{
    return count(call) > 0;
}

size_t KernelClient::count(const std::string& call) const
{
    size_t n = 0;
    for (const std::string& made : calls)
        n += made == call;
    return n;
}

namespace {

template <class Register>
uint32_t register_of(IDbkThread* thread, Register field)
{
    IDbkTContext* context = nullptr;
    thread->getContext(&context);
    const DbkRegisterBlock* block = nullptr;
    context->regs(&block);
    const uint32_t value = block ? block->*field : 0;
    context->Release();
    return value;
}

} // namespace

DbkRet_t KernelClient::interceptFirstChance(uint32_t low, uint32_t high)
{
    DbkExceptRange range = {low, high};
    DbkRangeCount count = {0, 1};
    DbkOption option;
    option.kind = DbkProcOpt::FIRST_CHANCE_EXCPT;
    option.value = reinterpret_cast<uintptr_t>(&count);
    option.ranges = &range;
    DbkRet_t ret;
    proc_->setOpt(&option, &ret);
    return ret;
}

uint32_t KernelClient::eip(IDbkThread* thread)
{
    return register_of(thread, &DbkRegisterBlock::Eip);
}

uint32_t KernelClient::esp(IDbkThread* thread)
{
    return register_of(thread, &DbkRegisterBlock::Esp);
}

std::string KernelClient::moduleAt(uint32_t address)
{
    const auto wordAt = [&](uint32_t at) {
        uint32_t word = 0, read = 0;
        DbkRet_t ret;
        proc_->getMem(at, 4, reinterpret_cast<uint8_t*>(&word), &read, &ret);
        return read == 4 ? word : 0;
    };
    for (const DbkLinkUnitId_t id : linkUnits) {
        IDbkLinkUnit* unit = nullptr;
        proc_->getLinkUnit(id, &unit);
        if (!unit)
            continue;
        const char* name = nullptr;
        uint32_t base = 0;
        unit->moduleName(&name);
        unit->baseAddress(&base);
        const std::string module = name ? name : "";
        unit->Release();
        constexpr uint32_t headerOffset = 0x3C, imageSizeOffset = 0x50;
        const uint32_t size = wordAt(base + wordAt(base + headerOffset) + imageSizeOffset);
        if (address - base < size)
            return module;
    }
    return {};
}

uint32_t KernelClient::whyStopped(IDbkThread* thread)
{
    uint32_t mask = 0;
    thread->whyStoppedMask(&mask);
    return mask;
}

std::string KernelClient::faultText(IDbkThread* thread)
{
    const char* text = nullptr;
    thread->faultString(&text);
    return text ? text : "";
}

HResult KernelClient::QueryInterface(const Guid& iid, void** out)
{
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDbkSessionClntOps)
        *out = static_cast<IDbkSessionClntOps*>(this);
    else if (iid == IID_IDbkProcClntOps)
        *out = static_cast<IDbkProcClntOps*>(this);
    else if (iid == IID_IDbkThreadClntOps)
        *out = static_cast<IDbkThreadClntOps*>(this);
    return *out ? platform::S_OK : platform::E_NOINTERFACE;
}

HResult KernelClient::apiComplete(const DbkErrInfo* info)
{
    calls.push_back("apiComplete(" + std::to_string(info->deferredNumber) + ")");
    completions.push_back(*info);
    if (onCompletion)
        onCompletion(*info);
    return platform::S_OK;
}

HResult KernelClient::getDbEval32(DbkEval, DbEval32ClntOps* services, IDbEval32** evaluator)
{
    calls.push_back("getDbEval32");
    *evaluator = evaluatorToGive ? evaluatorToGive(services) : nullptr;
    return platform::S_OK;
}

HResult KernelClient::evalDllHInst(DbkEval, void** module)
{
    calls.push_back("evalDllHInst");
    *module = libraryToGive;
    return platform::S_OK;
}

HResult KernelClient::procSpawn(IDbkProc*, IDbkProcClntOps** clntOps)
{
    calls.push_back("procSpawn");
    *clntOps = nullptr;
    return platform::S_OK;
}

HResult KernelClient::ntfyProcObjectDeleted(IDbkProc*)
{
    calls.push_back("ntfyProcObjectDeleted");
    return platform::S_OK;
}

HResult KernelClient::ntfyHostDisconnected(DbkHostId_t)
{
    calls.push_back("ntfyHostDisconnected");
    return platform::S_OK;
}

HResult KernelClient::logFileHandle(int* fileHandle)
{
    calls.push_back("logFileHandle");
    *fileHandle = -1;
    return platform::S_OK;
}

HResult KernelClient::osProcIter(const char*, uint32_t, uint32_t* continueListing)
{
    calls.push_back("osProcIter");
    *continueListing = 1;
    return platform::S_OK;
}

HResult KernelClient::ntfyNewEventLogData()
{
    calls.push_back("ntfyNewEventLogData");
    return platform::S_OK;
}

HResult KernelClient::ntfyProcGone()
{
    calls.push_back("ntfyProcGone");
    return platform::S_OK;
}

HResult KernelClient::ntfyThreadGone(DbkThreadId_t threadId)
{
    calls.push_back("ntfyThreadGone(" + std::to_string(threadId) + ")");
    return platform::S_OK;
}

HResult KernelClient::ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps)
{
    calls.push_back("ntfyNewThread(" + std::to_string(threadId) + ")");
    if (firstThreadId == 0)
        firstThreadId = threadId;
    *clntOps = static_cast<IDbkThreadClntOps*>(this);
    return platform::S_OK;
}

HResult KernelClient::stopOnFirstAddr(DbkTargetAddr address, IDbkThread*, uint32_t* answer)
{
    calls.push_back("stopOnFirstAddr");
    firstAddress = address;
    *answer = stopOnFirstAddrAnswer;
    return platform::S_OK;
}

HResult KernelClient::addrToString(uint32_t, uint32_t, uint32_t, char*, uint32_t, uint32_t* handled)
{
    *handled = 0;
    return platform::S_OK;
}

HResult KernelClient::ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** clntOps)
{
    calls.push_back("ntfyEvaluatorDelta(" + std::to_string(static_cast<uint32_t>(kind)) + "," + std::to_string(added) +
                    ")");
    *clntOps = static_cast<IDbkEvaluatorClntOps*>(this);
    return platform::S_OK;
}

HResult KernelClient::findLineCodesIter(DbkTargetAddr, uint32_t* result)
{
    *result = 0;
    return platform::S_OK;
}

HResult KernelClient::getSrcLinesIter(uint32_t, uint32_t, uint32_t* result)
{
    *result = 0;
    return platform::S_OK;
}

HResult KernelClient::ntfyThread(DbkThreadEv event)
{
    calls.push_back("ntfyThread(" + std::to_string(static_cast<uint32_t>(event)) + ")");
    return platform::S_OK;
}

HResult KernelClient::ntfy1stChanceException(uint32_t* answer)
{
    calls.push_back("ntfy1stChanceException");
    *answer = firstChanceAnswer;
    return platform::S_OK;
}

HResult KernelClient::javaEvaluateFcn()
{
    return platform::S_OK;
}

// Both go on with the next item.
HResult KernelClient::scopeIter(uintptr_t scope, uintptr_t, uint32_t* continueListing)
{
    scopes.push_back(scope);
    *continueListing = 1;
    return platform::S_OK;
}

HResult KernelClient::varInfoIter(uintptr_t name, uintptr_t value, uintptr_t type, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t, uintptr_t, uint32_t* continueListing)
{
    const auto text = [](uintptr_t word) { return word ? std::string(reinterpret_cast<const char*>(word)) : ""; };
    variables.push_back({text(name), text(type), text(value)});
    *continueListing = 1;
    return platform::S_OK;
}

HResult KernelClient::ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t,
                                        IDbkLinkUnitClntOps** clntOps)
{
    calls.push_back(std::string("ntfyLinkUnitDelta(") + (added ? "added" : "removed") + ")");
    if (added)
        linkUnits.push_back(linkUnitId);
    *clntOps = nullptr;
    return platform::S_OK;
}

HResult KernelClient::entryPointInfo(const char*, DbkTargetAddr, uint32_t, uint32_t, uint32_t* result)
{
    *result = 1;
    return platform::S_OK;
}

HResult KernelClient::compUnitInfo(const char*, uint32_t, uint32_t, uint32_t, uint32_t* result)
{
    *result = 1;
    return platform::S_OK;
}

HResult KernelClient::compUnitEntryPointInfo()
{
    return platform::S_OK;
}

HResult KernelClient::ntfyCompUnitDelta()
{
    return platform::S_OK;
}

void KernelSession::SetUp()
{
    const char* path = std::getenv("PATH");
    const std::string bin = built_file("bin");
    if (!path || std::string(path).find(bin) != 0)
        setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
}

std::string KernelSession::compile(const std::string& name, const std::string& options)
{
    write(name + ".c", platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".c")).value());
    const Outcome outcome = run("qzc32 -q " + options + " " + name + ".c");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    return path(name + ".exe");
}

std::string KernelSession::assemble(const std::string& name, StartUp startUp)
{
    write(name + ".asm", platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".asm")).value());
    Outcome outcome = run("zasm32 '" + name + "/D__CDECL__ /r/ml ," + name + ".obj  ;'");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    if (startUp == StartUp::own)
        write("link.rsp",
              name + ".obj\r\n" + name + ".exe\r\n/Gn/L\"" + built_file("lib") + "\"/ap/Tpe\r\n+\r\nimport32.lib\r\n");
    else
        write("link.rsp", "c0x32.obj+\r\n/v++\r\n" + name + ".obj\r\n" + name + ".exe\r\n/Gn/L\"" + built_file("lib") +
                              "\"/ap/Tpe\r\n+\r\nimport32.lib+\r\ncw32.lib\r\n");
    outcome = run("vlink32 ' @link.rsp'");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    return path(name + ".exe");
}

pid_t KernelSession::startOnItsOwn(const std::string& program, std::string* said)
{
    int output[2];
    if (pipe(output) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], 1);
        close(output[0]);
        execlp("qzrun", "qzrun", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    char line[16] = {};
    EXPECT_GT(::read(output[0], line, sizeof line - 1), 0);
    close(output[0]);
    if (said)
        *said = line;
    return child;
}

std::vector<DbkLogEvent> KernelClient::drainLog()
{
    std::vector<DbkLogEvent> events;
    for (;;) {
        DbkLogEvent event;
        uint32_t more = 0;
        proc()->getNextEvent(&event, &more);
        if (!more)
            return events;
        events.push_back(event);
    }
}

} // namespace qz::test

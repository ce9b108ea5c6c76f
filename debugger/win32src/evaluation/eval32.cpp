// The evaluator bridge: binding the compiler's evaluator, the services it calls, modules, exports and call stacks.
#include "debugger/win32src/evaluation/eval32.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/process/tcontext.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktexts.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace qz::dbk {
namespace {

constexpr uint32_t kernel_services_version = dbeval_interface_version;
constexpr uint32_t compat_minor_zero = 0x1;
constexpr uint32_t compat_minor_one = 0x2;

using InitProc = IDbEval32* (*)(DbEval32ClntOps*, uint32_t);

// The library that COMPILERDLL names is looked for once per kernel and kept for every later evaluator.
const std::string& compiler_library_name()
{
    static const std::string name = [] {
        const char* value = std::getenv("COMPILERDLL");
        return std::string(value ? value : "");
    }();
    return name;
}

// Loads a module's symbols into the compiler's evaluator, which takes the image's sections from the file itself;
// answers the evaluator's index of the module, negative where it refuses it.
int32_t load_into_evaluator(IDbEval32* evaluator, PEFile* module)
{
    const std::string& name = module->path().empty() ? module->name() : module->path();
    uint32_t entry = 0;
    int32_t noDebugInformation = 1;
    const int32_t index =
        evaluator->loadModule(name.c_str(), 0, nullptr, &entry, module->imageBase(), -1, &noDebugInformation);
    dbkTrace("addSymTab ( modName=%s, fullName=%s ) ->  indx %d hasInfo %d entryPt 0x%x", module->name().c_str(),
             name.c_str(), index, !noDebugInformation, entry);
    return index;
}

} // namespace

Eval32::Eval32(W32ProcView* process, DbkEval kind)
    : EvalSource(process, kind), w32proc_(process), session_(process->session())
{
    resetRequest();
    // The thread holds a reference of its own, so that the object cannot go while it runs.
    comAddRef();
    thread_ = std::thread([this] { evThreadMain(); });
    threadId_ = thread_.get_id();
}

Eval32::Eval32(SessionView* session) : EvalSource(nullptr, DbkEval::CONSTANT), session_(session), noThread_(true) {}

Eval32::~Eval32()
{
    dbkTrace("~Eval32()");
    // Only the evaluator thread's own last reference, or a thread that has ended, leads here.
    if (thread_.joinable())
        thread_.join();
    if (compEvalApi_) {
        compEvalApi(nullptr);
        compEvalApi_->destroy();
        compEvalApi_ = nullptr;
    }
}

bool Eval32::endThread()
{
    if (!thread_.joinable())
        return true;
    args_.stayAlive = false;
    args_.call.aborted = true;
    evalPending_.set();
    const auto deadline = std::chrono::steady_clock::now() + thread_end_bound;
    while (threadLife_ == ThreadLife::running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(platform::Milliseconds(10));
    // The host cannot end one thread alone. A thread parked in the evaluator is left to end by itself; it keeps
    // this object and its process until it does, and then lets them go.
    if (w32proc_)
        w32proc_->asInterface()->AddRef();
    ThreadLife running = ThreadLife::running;
    if (threadLife_.compare_exchange_strong(running, ThreadLife::abandoned)) {
        dbkTrace(" ERROR : Evaluator Thread did not exit normally");
        thread_.detach();
        return false;
    }
    if (w32proc_)
        w32proc_->asInterface()->Release();
    thread_.join();
    dbkTrace(" Evaluator Thread exit");
    return true;
}

void Eval32::DbkRelease()
{
    for (EvaluatorUser* user : std::exchange(users_, {}))
        user->forgetEvaluator();
    // The thread goes first: it may be inside the evaluator, parked in a call that will never return. What it may
    // still use is let go by the thread itself when it ends.
    if (endThread()) {
        EvalSource::DbkRelease();
        return;
    }
    // The client's objects go with its session, as it expects; the thread lets the rest go when it ends.
    freeAllLinkUnits();
    clntOps_ = nullptr;
}

bool Eval32::load()
{
    if (!dbkCheck(compEvalApi_ == nullptr, "(!_compEvalApi)"))
        return false;
    IDbkSessionClntOps* client = session_ ? session_->clntOps() : nullptr;
    if (client) {
        IDbEval32* given = nullptr;
        client->getDbEval32(kind_, this, &given);
        if (given) {
            compEvalApi_ = given;
            return true;
        }
    }
    void* module = nullptr;
    if (client)
        client->evalDllHInst(kind_, &module);
    if (!module && !compiler_library_name().empty())
        module = dlopen(compiler_library_name().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        dbkTrace("Eval32::load: no compiler library for the %s evaluator",
                 enumText(TextTable::evaluatorKind, static_cast<uint32_t>(kind_)));
        return true;
    }
    auto init = reinterpret_cast<InitProc>(dlsym(module, "DbEval32InitProc"));
    if (!init)
        return true;
    compEvalApi_ = init(this, noThread_ ? 1 : 0);
    if (!compEvalApi_) {
        dbkCheck(false, "!\"could not initialize evaluator\"");
        return true;
    }
    const uint32_t version = compEvalApi_->version();
    const uint32_t minor = dbeval_minor_version(version);
    if (dbeval_major_version(version) != dbeval_major_version(kernel_services_version) ||
        (minor != 0 && minor != 1 && minor < 2)) {
        char text[512];
        std::snprintf(text, sizeof text, "%s version error! expected: %x actual: %x",
                      enumText(TextTable::evaluatorKind, static_cast<uint32_t>(kind_)), kernel_services_version,
                      version);
        dbkTraceClass(trace_category::DbEval32, "%s", text);
        dbkCheck(false, "(buf, 0)");
        compEvalApi_->destroy();
        compEvalApi_ = nullptr;
        return true;
    }
    if (minor < 2) {
        compatibility_ = minor == 0 ? compat_minor_zero | compat_minor_one : compat_minor_one;
        dbkTrace("loading obsolete evaluator: enabling compat hacks");
    }
    return true;
}

// The evaluator's option entry switches no compiler state: it is given the services and the option alone.
void Eval32::handOption(DbkEvalOptKind kind, const std::string& value)
{
    if (!compEvalApi_)
        return;
    dbkTrace("DbEval32::setOption: eval - %p; opt kind - %s", static_cast<void*>(compEvalApi_),
             kind == DbkEvalOptKind::EOK_SEARCH_PATH ? "EOK_SEARCH_PATH" : "EOK_SRC_PATH");
    compEvalApi_->setServices(this);
    compEvalApi_->setOption(static_cast<uint32_t>(kind), value.c_str());
}

IDbEval32* Eval32::compEvalApi(W32ThreadView* thread)
{
    if (!compEvalApi_)
        return nullptr;
    compEvalApi_->setServices(this);
    if (thread)
        evalThread_ = thread;
    compEvalApi_->enterContext();
    return compEvalApi_;
}

HResult Eval32::isClassDerived(const char* derived, const char* base, uint32_t* flag)
{
    ApiScope scope(session_, "Eval32::isClassDerived");
    uint32_t answer = 0;
    if (IDbEval32* evaluator = compEvalApi(nullptr))
        answer = evaluator->isClassDerived(derived ? derived : "", base ? base : "") != 0;
    if (flag)
        *flag = answer;
    return platform::S_OK;
}

// ---- Modules

ILinkUnit* Eval32::makeLinkUnit(PEFile* module)
{
    ILinkUnit* unit = EvalSource::makeLinkUnit(module);
    IDbEval32* evaluator = unit && !module->segments().empty() ? compEvalApi(nullptr) : nullptr;
    if (!evaluator)
        return unit;
    if (!debuggeeAttached_) {
        debuggeeAttached_ = true;
        evaluator->debuggeeAttached();
    }
    const int32_t index = load_into_evaluator(compEvalApi(nullptr), module);
    if (index >= 0)
        moduleIndexes_.emplace_back(unit, index);
    return unit;
}

bool Eval32::handleNewPEFile(PEFile* module)
{
    if (EvalSource::handleNewPEFile(module))
        return true;
    IDbEval32* evaluator = module->debugInfoKind() == DbkEval::ASM ? compEvalApi(nullptr) : nullptr;
    if (!evaluator || module->segments().empty())
        return false;
    for (const auto& [known, index] : exportModules_)
        if (known == module)
            return false;
    const int32_t index = load_into_evaluator(evaluator, module);
    if (index >= 0)
        exportModules_.emplace_back(module, index);
    return false;
}

void Eval32::removeModule(PEFile* module)
{
    // The evaluator lets go of the module's units before they go, so that it never names an index that this side
    // has forgotten.
    for (auto it = moduleIndexes_.begin(); it != moduleIndexes_.end();) {
        if (std::ranges::find(units_, it->first) == units_.end() || it->first->module() != module) {
            ++it;
            continue;
        }
        if (IDbEval32* evaluator = compEvalApi(nullptr))
            evaluator->releaseModule(it->second, 0);
        it = moduleIndexes_.erase(it);
    }
    EvalSource::removeModule(module);
    for (auto it = exportModules_.begin(); it != exportModules_.end();) {
        if (it->first != module) {
            ++it;
            continue;
        }
        if (IDbEval32* evaluator = compEvalApi(nullptr))
            evaluator->releaseModule(it->second, 0);
        it = exportModules_.erase(it);
    }
}

int32_t Eval32::moduleIndexOf(const ILinkUnit* unit) const
{
    if (std::ranges::find(units_, unit) == units_.end())
        return -1;
    for (const auto& [known, index] : moduleIndexes_)
        if (known == unit)
            return index;
    return -1;
}

void Eval32::processGone()
{
    abortPendingCalls();
    // The program ended inside a call: its handler went with the process, and the client still waits for the end
    // of the request that it was told is deferred.
    if (args_.deferredOpen) {
        args_.deferredOpen = false;
        DbkErrInfo info;
        info.status = DbkStatus::ERR;
        info.errCode = DbkErr::threadGone;
        info.deferredNumber = args_.deferred.deferredNumber();
        fillCompletion(info);
        if (session_ && session_->clntOps()) {
            session_->clntOps()->apiComplete(&info);
            session_->setCallBackDone();
        }
    }
    deleteReleasedBlocks();
    if (IDbEval32* evaluator = compEvalApi(nullptr))
        evaluator->endEvaluation();
    freeAllLinkUnits();
    moduleIndexes_.clear();
    if (IDbEval32* evaluator = compEvalApi(nullptr))
        for (const auto& [module, index] : exportModules_)
            evaluator->releaseModule(index, 0);
    exportModules_.clear();
    exportsModule_ = nullptr;
    sortedExports_.clear();
    if (IDbEval32* evaluator = compEvalApi(nullptr))
        evaluator->debuggeeDetached();
    debuggeeAttached_ = false;
    evalThread_ = nullptr;
    resetRequest();
}

PEFile* Eval32::moduleOf(int32_t index, const char* check) const
{
    // A unit whose module has gone is no longer the process's.
    for (const auto& [unit, known] : moduleIndexes_)
        if (known == index && std::ranges::find(units_, unit) != units_.end()) {
            dbkCheck(unit->module() != nullptr, "p->ourPEFile()");
            return unit->module();
        }
    for (const auto& [module, known] : exportModules_)
        if (known == index)
            return module;
    // The evaluator names a module that the process no longer has, or never had: its question finds nothing.
    dbkTrace("Eval32: no module of index %d (%s)", index, check);
    return nullptr;
}

const std::vector<PEFile::NamedExport>& Eval32::namedExports(PEFile* module)
{
    if (module != exportsModule_) {
        sortedExports_ = module->namedExports();
        std::ranges::sort(sortedExports_, [](const auto& a, const auto& b) { return a.name < b.name; });
        exportsModule_ = module;
    }
    return sortedExports_;
}

uint32_t Eval32::getNamedExports(int32_t index)
{
    PEFile* module = moduleOf(index, "p");
    return module ? static_cast<uint32_t>(namedExports(module).size()) : 0;
}

uint32_t Eval32::getNamedExportItem(int32_t index, uint32_t position, const char** name)
{
    PEFile* module = moduleOf(index, "p");
    if (!module)
        return 0;
    const auto& list = namedExports(module);
    if (!dbkCheck(position < list.size(), "i >= 0 && i < pe->expSyms.nNamedSyms()"))
        return 0;
    if (name)
        *name = list[position].name.c_str();
    return list[position].address;
}

uint32_t Eval32::getExportAddress(int32_t index, const char* name, int (*compare)(const char*, const char*))
{
    PEFile* module = moduleOf(index, "p");
    if (!module || !name)
        return 0;
    const auto& list = namedExports(module);
    const auto order = [&](const std::string& a, const char* b) {
        return compare ? compare(a.c_str(), b) : std::strcmp(a.c_str(), b);
    };
    size_t low = 0, high = list.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int c = order(list[middle].name, name);
        if (c == 0)
            return list[middle].address;
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

const char* Eval32::getExportName(int32_t index, uint32_t address)
{
    PEFile* module = moduleOf(index, "p");
    if (!module)
        return nullptr;
    for (const PEFile::NamedExport& entry : namedExports(module))
        if (entry.address == address)
            return entry.name.c_str();
    return nullptr;
}

// ---- Registers, memory and the rest of the services

void Eval32::reserved_vt1()
{
    dbkCheck(false, "DBK call of stub unexpected: Eval32::reserved_vt1");
}

void Eval32::reserved_vt2()
{
    dbkCheck(false, "DBK call of stub unexpected: Eval32::reserved_vt2");
}

void Eval32::reserved_vt3()
{
    dbkCheck(false, "DBK call of stub unexpected: Eval32::reserved_vt3");
}

uint8_t* Eval32::getDebugRegs()
{
    if (!evalThread_ || !evalThread_->context())
        return nullptr;
    W32TContext* context = evalThread_->context();
    if (!context->haveContext())
        context->get();
    return reinterpret_cast<uint8_t*>(&context->block());
}

void Eval32::getRegisters(uint8_t* block)
{
    if (uint8_t* live = getDebugRegs())
        std::memcpy(block, live, sizeof(DbkRegisterBlock));
}

void Eval32::setRegisters(const uint8_t* block)
{
    if (!dbkCheck(evalThread_ != nullptr, "(_evalThread)"))
        return;
    uint8_t* live = getDebugRegs();
    if (!live || !dbkCheck(live != block, "(rSource != rDest)"))
        return;
    std::memcpy(live, block, sizeof(DbkRegisterBlock));
}

uint32_t Eval32::setCurrentThread(uint32_t)
{
    dbkCheck(evalThread_ != nullptr, "(_evalThread)");
    dbkCheck(false, "(!\"Eval32::setCurrentThread()\")");
    return 0;
}

uint32_t Eval32::setDebugMem(uint32_t address, const void* source, uint32_t length)
{
    if (!w32proc_)
        return 0;
    uint32_t written = 0;
    w32proc_->setMemory(address, length, static_cast<const uint8_t*>(source), &written);
    return written;
}

uint32_t Eval32::getDebugMem(uint32_t address, void* destination, uint32_t length)
{
    if (!w32proc_ || length == 0)
        return 0;
    uint32_t read = 0;
    w32proc_->getMemory(address, length, static_cast<uint8_t*>(destination), &read);
    return read;
}

void Eval32::terminateEval()
{
    dbkCheck(evalThread_ != nullptr, "(_evalThread)");
    dbkCheck(false, "DBK not implemented: Eval32::terminateEval");
}

uint32_t Eval32::reserveStackSpace(uint32_t size)
{
    if (!dbkCheck(evalThread_ != nullptr, "(_evalThread)"))
        return 0;
    W32ProcView::SafePage& page = w32proc_->safePage();
    if (!dbkCheck(page.page != 0, "(proc->safeCallParm.safeCallPageStart)"))
        return 0;
    if (uint64_t{page.nAlloc} + size > page.nAvail) {
        dbkTrace("Eval32::reserveStackSpace ERROR: %u bytes asked, %u of %u given out", size, page.nAlloc, page.nAvail);
        return 0;
    }
    const uint32_t top = page.page + (page_size - 1) - page.nAlloc;
    page.nAlloc += size;
    return top;
}

void Eval32::releaseStackSpace(uint32_t top)
{
    if (!dbkCheck(evalThread_ != nullptr, "(_evalThread)"))
        return;
    W32ProcView::SafePage& page = w32proc_->safePage();
    // The bytes between `top` and the current top of the area: an earlier reservation takes every later one along.
    const uint32_t bytes = top + page.nAlloc - page.page - (page_size - 1);
    if (!dbkCheck(bytes <= page_size - 1 && bytes <= page.nAlloc, "( nBytes <= PAGE_SIZE-1)"))
        return;
    page.nAlloc -= bytes;
}

uint32_t Eval32::getEvalThreadID()
{
    return evalThread_ ? evalThread_->handle() : 0;
}

// The record lives in the kernel's memory, whose addresses do not fit the 32-bit answer on this host; the evaluator
// never asks for it.
uint32_t Eval32::getExceptionRecord()
{
    return 0;
}

void Eval32::logMessage(const char* text)
{
    if (text)
        dbkTraceClass(trace_category::DbEval32, "%s", text);
}

// ---- Which evaluator serves a thread

Eval32* evaluatorFor(W32ThreadView* thread, DbkCodePos& position)
{
    W32ProcView* process = thread->procView();
    if (position.fileIndex != 0 || position.line != 0) {
        if (ILinkUnit* unit = process->linkUnitById(position.linkUnitId))
            for (IEvaluatorBase* base : process->evaluators())
                if (auto* evaluator = dynamic_cast<Eval32*>(base); evaluator && evaluator->moduleIndexOf(unit) >= 0) {
                    position.linkUnitId = static_cast<uint32_t>(evaluator->moduleIndexOf(unit));
                    return evaluator;
                }
    }
    if (Eval32* chosen = thread->currEvaluator())
        return chosen;
    const DbkTargetAddr here = thread->context() ? thread->context()->ip() : 0;
    if (PEFile* module = process->peFileMap(here))
        if (auto* evaluator = dynamic_cast<Eval32*>(process->findEvaluator(module->debugInfoKind())))
            return evaluator;
    for (DbkEval kind : {process->defaultEvaluatorKind(), DbkEval::QZC, DbkEval::OSTREL})
        if (auto* evaluator = dynamic_cast<Eval32*>(process->findEvaluator(kind)))
            return evaluator;
    return nullptr;
}

// ---- Call stacks

const char* Eval32::sourceName() const
{
    return enumText(TextTable::evaluatorKind, static_cast<uint32_t>(kind()));
}

int32_t Eval32::callCount(W32ThreadView* thread)
{
    IDbEval32* evaluator = compEvalApi(static_cast<W32ThreadView*>(thread));
    return evaluator ? evaluator->getCallCount() : 0;
}

uint32_t Eval32::callHeader(W32ThreadView* thread, uint32_t frame, char* text, uint32_t size)
{
    IDbEval32* evaluator = compEvalApi(static_cast<W32ThreadView*>(thread));
    if (!evaluator)
        return 0;
    // The frame's address is what the kernel keeps of a header, not the evaluator's status.
    uint32_t frameAddress = 0;
    evaluator->getCallHeader(static_cast<int32_t>(frame), text, size, &frameAddress);
    return frameAddress;
}

DbkCodePos Eval32::exportPos(const DbEvalSourcePos& position)
{
    DbkCodePos exported = {static_cast<uint32_t>(position.file), static_cast<uint32_t>(position.line), 0};
    for (const auto& [unit, index] : moduleIndexes_)
        if (index == position.module && position.module >= 0 && std::ranges::find(units_, unit) != units_.end())
            exported.linkUnitId = unit->id();
    return exported;
}

DbkCodePos Eval32::callPos(W32ThreadView* thread, uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd,
                           uint32_t* flags)
{
    IDbEval32* evaluator = compEvalApi(static_cast<W32ThreadView*>(thread));
    if (!evaluator)
        return {static_cast<uint32_t>(-6), 0, 0};
    DbEvalSourcePos start, end;
    int32_t relative = 0;
    const DbEvalSourcePos here = evaluator->getCallPos(static_cast<int32_t>(frame), &start, &end, &relative);
    if (functionStart)
        *functionStart = exportPos(start);
    if (functionEnd)
        *functionEnd = exportPos(end);
    if (flags)
        *flags = static_cast<uint32_t>(relative);
    return exportPos(here);
}

} // namespace qz::dbk

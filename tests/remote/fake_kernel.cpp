#include "tests/remote/fake_kernel.h"

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"

#include <cstring>

namespace qz::dbk::remote::testing {
namespace {

using platform::ComRef;
using platform::E_NOTIMPL;

constexpr DbkThreadId_t mainThread = 11;
constexpr DbkTargetAddr breakpointAddress = 0x401000;

// The breakpoint faces that a call-back object of the server answers, as the kernel asks for them.
std::string faces_answered(platform::IUnknown* ops)
{
    std::string faces;
    for (auto [iid, name] : {std::pair{&platform::IID_IUnknown, "unknown"},
                             {&IID_IDbkBkPtClntOps, "breakpoint"},
                             {&IID_IDbkSrcBkPtClntOps, "source"},
                             {&IID_IDbkThreadClntOps, "thread"}}) {
        void* face = nullptr;
        if (ops->QueryInterface(*iid, &face) == S_OK && face) {
            faces += std::string(" ") + name;
            static_cast<platform::IUnknown*>(face)->Release();
        }
    }
    return faces;
}

#define QZ_FAKE_UNKNOWN                                                                                                \
    HResult QueryInterface(const platform::Guid&, void** out) override                                                 \
    {                                                                                                                  \
        *out = nullptr;                                                                                                \
        return platform::E_NOINTERFACE;                                                                                \
    }                                                                                                                  \
    uint32_t AddRef() override                                                                                         \
    {                                                                                                                  \
        return add_reference();                                                                                        \
    }                                                                                                                  \
    uint32_t Release() override                                                                                        \
    {                                                                                                                  \
        return release_reference();                                                                                    \
    }

class FakeContext final : public IDbkTContext, public platform::ReferenceCounted {
public:
    QZ_FAKE_UNKNOWN
    HResult regs(const DbkRegisterBlock** block) override
    {
        registers_.Eip = breakpointAddress;
        registers_.Eax = 7;
        registers_.SegCs = 0x1B;
        *block = &registers_;
        return S_OK;
    }
    HResult faultNo(uint32_t*) override { return E_NOTIMPL; }
    HResult faultCode(uint32_t*) override { return E_NOTIMPL; }
    HResult currAddr(DbkTargetAddr*) override { return E_NOTIMPL; }

private:
    DbkRegisterBlock registers_{};
};

class FakeInspect final : public IDbkInspect, public platform::ReferenceCounted {
public:
    FakeInspect(std::string title, std::string value) : title_(std::move(title)), value_(std::move(value)) {}
    QZ_FAKE_UNKNOWN
    HResult resultsAvailable(uint32_t* flag) override { return answer(flag, 1); }
    HResult inspkind(uint32_t* kind) override { return answer(kind, 2); }
    HResult flags(uint32_t* flags) override { return answer(flags, 0); }
    HResult memberCount(uint32_t* count) override { return answer(count, 2); }
    HResult propertyCount(uint32_t* count) override { return answer(count, 0); }
    HResult methodCount(uint32_t* count) override { return answer(count, 0); }
    HResult titleLine(const char** text) override { return answer(text, title_.c_str()); }
    HResult typeName(const char** text) override { return answer(text, "struct point"); }
    HResult address(uint32_t* address) override { return answer(address, 0x12FF60); }
    HResult value(const char** text) override { return answer(text, value_.c_str()); }
    HResult originalString(const char** text) override { return answer(text, title_.c_str()); }
    HResult errStr(const char** text) override { return answer(text, nullptr); }
    HResult setInspectRange(uint32_t, uint32_t) override { return S_OK; }
    HResult inspectRangeStartIndex(uint32_t* index) override { return answer(index, 0); }
    HResult objectSourcePos(DbkCodePos* position) override
    {
        *position = {1, 3, 1};
        return S_OK;
    }
    HResult getMember(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w1, uint32_t* w2,
                      uint32_t* w3, uint32_t* code, uint32_t* status) override
    {
        *t1 = index == 0 ? "x" : "y";
        *t2 = "int";
        *t3 = index == 0 ? "3" : "4";
        *w1 = 0x12FF60 + 4 * index;
        *w2 = 4;
        *w3 = 0;
        *code = 0;
        *status = 0;
        return S_OK;
    }
    HResult getProperty(uint32_t, const char**, const char**, const char**, uint32_t*, uint32_t*, uint32_t*) override
    {
        return E_NOTIMPL;
    }
    HResult getMeth(uint32_t, const char**, const char**, const char**, uint32_t*, uint32_t*, uint32_t*) override
    {
        return E_NOTIMPL;
    }
    HResult inspRc(uint32_t* rc) override { return answer(rc, 0); }
    HResult refreshInspector(uint32_t* result) override { return answer(result, 1); }
    HResult verifyInspector(uint32_t* result) override { return answer(result, 1); }
    HResult changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override
    {
        value_ = std::to_string(index) + "=" + text;
        *result = 1;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult changePropertyValue(uint32_t, const char*, uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult setOptions(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HResult setDisplayFlags(uint32_t, uint32_t* previous) override { return answer(previous, 0); }

private:
    static HResult answer(uint32_t* out, uint32_t value)
    {
        *out = value;
        return S_OK;
    }
    static HResult answer(const char** out, const char* value)
    {
        *out = value;
        return S_OK;
    }
    std::string title_, value_;
};

// Walks code two bytes at a time.
class FakeDisasm final : public IDbkDisasm, public platform::ReferenceCounted {
public:
    QZ_FAKE_UNKNOWN
    HResult IsValid(uint32_t*) override { return E_NOTIMPL; }
    HResult GetXferAddr(DbkAddr_t*) override { return E_NOTIMPL; }
    HResult GetNextAddr(DbkAddr_t* address) override
    {
        *address = at_.advanced(2);
        return S_OK;
    }
    HResult GetPrevAddr(uint32_t*, DbkAddr_t*) override { return E_NOTIMPL; }
    HResult GetNumArgs(uint32_t*) override { return E_NOTIMPL; }
    HResult GetLength(uint32_t*) override { return E_NOTIMPL; }
    HResult IsConditional(uint32_t*) override { return E_NOTIMPL; }
    HResult IsCallLike(uint32_t*) override { return E_NOTIMPL; }
    HResult GetPrefix(char*, uint32_t, const char**) override { return E_NOTIMPL; }
    HResult GetMnemonic(char*, uint32_t, const char**) override { return E_NOTIMPL; }
    HResult GetArguments(char*, uint32_t, const char**) override { return E_NOTIMPL; }
    HResult GetArgString(uint32_t, char*, uint32_t, const char**) override { return E_NOTIMPL; }
    HResult GetArgValue(uint32_t, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HResult GetMemoryOperand(DbkAddr_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
    HResult GetDisassemblyAt(DbkAddr_t, char*, uint32_t, const char**) override { return E_NOTIMPL; }
    HResult ToNext(DbkAddr_t* address) override
    {
        at_ = at_.advanced(2);
        *address = at_;
        return S_OK;
    }
    HResult ToPrev(DbkAddr_t*) override { return E_NOTIMPL; }
    HResult ToTarget(DbkAddr_t*) override { return E_NOTIMPL; }
    HResult ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt) override
    {
        at_ = address;
        *decodedAt = at_;
        return S_OK;
    }
    HResult IsConditionTrue(uint32_t*) override { return E_NOTIMPL; }

private:
    DbkAddr_t at_{};
};

// The program's one executable, with three source files.
class FakeLinkUnit final : public IDbkLinkUnit, public platform::ReferenceCounted {
public:
    FakeLinkUnit(Journal& journal, IDbkLinkUnitClntOps* ops) : journal_(journal), ops_(ops) {}
    QZ_FAKE_UNKNOWN
    HResult linkUnitId(DbkLinkUnitId_t* id) override { return answer(id, 1); }
    HResult entryPoint(DbkTargetAddr* address) override { return answer(address, 0x401000); }
    HResult baseAddress(DbkTargetAddr* address) override { return answer(address, 0x400000); }
    HResult moduleName(const char** name) override
    {
        *name = "prog.exe";
        return S_OK;
    }
    HResult pathName(const char** path, uint32_t* fileTime) override
    {
        *path = "c:\\work\\prog.exe";
        return answer(fileTime, 1700000000);
    }
    HResult hasDbgInfo(uint32_t* flag) override { return answer(flag, 1); }
    HResult setClntOps(IDbkLinkUnitClntOps*) override { return E_NOTIMPL; }
    HResult getFuncEntryPoints(DbkRet_t* ret) override
    {
        uint32_t goOn = 0;
        ops_->entryPointInfo("_main", 0x401000, 0, 0, &goOn);
        if (goOn)
            ops_->entryPointInfo("_square", 0x401040, 0, 0, &goOn);
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult getFileCnt(uint32_t* count) override
    {
        journal_.note("server getFileCnt");
        return answer(count, 3);
    }
    HResult getFileName(uint32_t index, const char** name) override
    {
        journal_.note("server getFileName " + std::to_string(index));
        name_ = "file" + std::to_string(index) + ".c";
        *name = name_.c_str();
        return S_OK;
    }
    HResult setFileName(uint32_t, const char*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getFileIndex(const char* name, uint32_t* index) override
    {
        return answer(index, std::string(name) == "file2.c" ? 2 : 0);
    }
    HResult getCompUnitCnt(uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getCompUnitNames(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getCompUnitEntryPoints(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }

private:
    static HResult answer(uint32_t* out, uint32_t value)
    {
        *out = value;
        return S_OK;
    }
    Journal& journal_;
    ComRef<IDbkLinkUnitClntOps> ops_;
    std::string name_;
};

class FakeEvaluator final : public IDbkEvaluator, public platform::ReferenceCounted {
public:
    QZ_FAKE_UNKNOWN
    HResult evalTy(DbkEval* kind) override
    {
        *kind = DbkEval::QZC;
        return S_OK;
    }
    HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) override
    {
        if (capacity > 0)
            ids[0] = 1;
        *count = capacity > 0 ? 1 : 0;
        return S_OK;
    }
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override
    {
        *flag = std::string(derived) == "circle" && std::string(base) == "shape";
        return S_OK;
    }
};

class FakeThread final : public IDbkThread, public platform::ReferenceCounted {
public:
    explicit FakeThread(Journal& journal) : journal_(journal) {}
    QZ_FAKE_UNKNOWN
    HResult threadType(uint32_t*) override { return E_NOTIMPL; }
    HResult threadState(DbkTState* state) override
    {
        *state = DbkTState::STOPPED;
        return S_OK;
    }
    HResult dbkThreadId(DbkThreadId_t* id) override
    {
        *id = mainThread;
        return S_OK;
    }
    HResult whyStoppedMask(uint32_t* mask) override
    {
        *mask = 4;
        return S_OK;
    }
    HResult faultString(const char** text) override
    {
        *text = "no fault";
        return S_OK;
    }
    HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) override
    {
        exception_.exceptionCode = 0x80000003;
        *info = DbkThreadOsInfo{0x44, 2002, 0, 0, &exception_, 0};
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult ourProc(IDbkProc**) override { return E_NOTIMPL; }
    HResult run(DbkRet_t*) override { return E_NOTIMPL; }
    HResult stop(DbkRet_t*) override { return E_NOTIMPL; }
    HResult stmtStep(uint32_t argument, DbkRet_t* ret) override
    {
        journal_.note("server stmtStep " + std::to_string(argument));
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult stmtStepOver(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult instrStep(DbkRet_t*) override { return E_NOTIMPL; }
    HResult instrStepOver(DbkRet_t*) override { return E_NOTIMPL; }
    HResult returnFromFunction(DbkRet_t*) override { return E_NOTIMPL; }
    HResult getContext(IDbkTContext** context) override
    {
        *context = ComRef<IDbkTContext>(&context_).detach();
        return S_OK;
    }
    HResult getDisasm(IDbkDisasm**) override { return E_NOTIMPL; }
    HResult getEvaluator(IDbkEvaluator**) override { return E_NOTIMPL; }
    HResult setEvaluator(IDbkEvaluator*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult evaluate(const char* expression, char* buffer, uint32_t size, uint32_t* editable, uint32_t, uint32_t,
                     uint32_t line, DbkLinkUnitId_t, const char* format, uint32_t* location, uint32_t* valueSize,
                     int32_t* result, DbkRet_t* ret) override
    {
        journal_.note("server evaluate " + std::string(expression) + " line " + std::to_string(line) + " format " +
                      (format ? format : "(null)"));
        std::snprintf(buffer, size, "%s", "42 (0x2A)");
        *editable = 1;
        *location = 0x12FF70;
        *valueSize = 4;
        *result = 0;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult modify(const char*, char*, uint32_t, int32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult evalCondition(const char*, char*, uint32_t, int32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getCallCount(uint32_t* count) override
    {
        *count = 2;
        return S_OK;
    }
    HResult getCallHeader(uint32_t frame, char* header, uint32_t size) override
    {
        std::snprintf(header, size, "%s", frame == 1 ? "square(int n = 6)" : "main()");
        return S_OK;
    }
    HResult getCallPos(uint32_t frame, DbkCodePos* start, DbkCodePos* end, uint32_t* flags,
                       DbkCodePos* position) override
    {
        *start = {1, frame == 1 ? 3u : 8u, 1};
        *end = {1, frame == 1 ? 5u : 14u, 1};
        *flags = 0;
        *position = {1, frame == 1 ? 4u : 12u, 1};
        return S_OK;
    }
    HResult newInsp(const char* expression, const DbkCodePos* position, uint32_t, IDbkInspect** inspector) override
    {
        journal_.note("server newInsp " + std::string(expression) + " at line " +
                      std::to_string(position ? position->line : 0));
        *inspector = new FakeInspect(expression, "{3, 4}");
        return S_OK;
    }
    HResult subInsp(IDbkInspect* parent, uint32_t, uint32_t index, IDbkInspect** inspector) override
    {
        const char* title = nullptr;
        parent->titleLine(&title);
        *inspector = new FakeInspect(std::string(title) + (index == 0 ? ".x" : ".y"), index == 0 ? "3" : "4");
        return S_OK;
    }
    HResult delInsp(IDbkInspect*) override
    {
        journal_.note("server delInsp");
        return S_OK;
    }
    HResult getScopes(uint32_t, uint32_t, DbkLinkUnitId_t, uint32_t, uint32_t, uintptr_t, uint32_t*) override
    {
        return E_NOTIMPL;
    }
    HResult getVariableInfo(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uint32_t*) override { return E_NOTIMPL; }
    HResult getInterpThread(IDbkThread**) override { return E_NOTIMPL; }
    HResult getInterpHostThread(IDbkThread**) override { return E_NOTIMPL; }
    HResult newInspLocals(const DbkCodePos*, uint32_t, IDbkInspect**) override { return E_NOTIMPL; }

    ComRef<IDbkThreadClntOps> ops;

private:
    Journal& journal_;
    FakeContext context_;
    DbkExceptionInfo exception_{};
};

class FakeSrcBkPt final : public IDbkSrcBkPt, public platform::ReferenceCounted {
public:
    explicit FakeSrcBkPt(IDbkSrcBkPtClntOps* clntOps) : ops(clntOps) {}
    QZ_FAKE_UNKNOWN
    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        *flags = 1;
        *options = 2;
        *word3 = 3;
        return S_OK;
    }
    HResult setOpt(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult setEnable(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult isVerified(uint32_t* flag) override
    {
        *flag = 1;
        return S_OK;
    }
    HResult isInvalid(uint32_t* flag) override
    {
        *flag = 0;
        return S_OK;
    }
    HResult nLocations(uint32_t* count) override
    {
        *count = 1;
        return S_OK;
    }
    HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) override
    {
        if (capacity > 0)
            locations[0] = breakpointAddress;
        *count = capacity > 0 ? 1 : 0;
        return S_OK;
    }

    ComRef<IDbkSrcBkPtClntOps> ops;
};

class FakeOrbEvBkPt final : public IDbkOrbEvBkPt, public platform::ReferenceCounted {
public:
    explicit FakeOrbEvBkPt(IDbkBkPtClntOps* clntOps) : ops(clntOps) {}
    QZ_FAKE_UNKNOWN
    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        *flags = 4;
        *options = 0;
        *word3 = 0;
        return S_OK;
    }
    HResult setOpt(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult setEnable(uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult isVerified(uint32_t* flag) override
    {
        *flag = 1;
        return S_OK;
    }
    HResult isInvalid(uint32_t*) override { return E_NOTIMPL; }
    // Every word carries both a text and a number, so that the wire shows which of them it lets through.
    HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) override
    {
        *event = DbkOrbEvent{};
        event->kind = 2;
        event->osProcessId = 2001;
        event->osThreadId = 2002;
        for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n)
            event->word(n) = {"text", static_cast<uint32_t>(100 + n)};
        *ret = DbkRet_t::ok();
        return S_OK;
    }

    ComRef<IDbkBkPtClntOps> ops;
};

} // namespace

class FakeProc final : public IDbkProc, public platform::ReferenceCounted {
public:
    FakeProc(FakeSession& session, Journal& journal, IDbkProcClntOps* ops)
        : session_(session), journal_(journal), ops_(ops), thread_(ComRef<FakeThread>::adopt(new FakeThread(journal)))
    {
    }
    QZ_FAKE_UNKNOWN
    HResult procType(uint32_t*, uint32_t*) override { return E_NOTIMPL; }
    HResult procState(uint32_t*) override { return E_NOTIMPL; }
    HResult dbkProcId(DbkProcId_t* id) override
    {
        *id = 1;
        return S_OK;
    }
    HResult dbkHostId(DbkHostId_t*) override { return E_NOTIMPL; }
    HResult procOsInfo(uint32_t* handle, uint32_t* osId, DbkTargetAddr* base, DbkRet_t* ret) override
    {
        *handle = 0x30;
        *osId = 2001;
        *base = 0x400000;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult getThreadIds(DbkThreadId_t*, uint32_t, uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getThread(DbkThreadId_t id, IDbkThread** thread) override
    {
        *thread = started_ && id == mainThread ? ComRef<IDbkThread>(thread_.get()).detach() : nullptr;
        return S_OK;
    }
    HResult stop(DbkRet_t*) override { return E_NOTIMPL; }
    // The program starts its thread and runs into the breakpoint, whose client decides to stop there.
    HResult run(DbkRet_t* ret) override
    {
        journal_.note("server run");
        *ret = ended_ ? DbkRet_t::err(DbkErr::wrongState) : DbkRet_t::ok();
        if (ended_)
            return S_OK;
        if (!started_) {
            started_ = true;
            IDbkThreadClntOps* threadOps = nullptr;
            ops_->ntfyNewThread(mainThread, &threadOps);
            thread_->ops = ComRef<IDbkThreadClntOps>::adopt(threadOps);
            IDbkEvaluatorClntOps* evaluatorOps = nullptr;
            ops_->ntfyEvaluatorDelta(DbkEval::QZC, 1, &evaluatorOps);
            evaluatorOps_ = ComRef<IDbkEvaluatorClntOps>::adopt(evaluatorOps);
            if (evaluatorOps_) {
                IDbkLinkUnitClntOps* unitOps = nullptr;
                evaluatorOps_->ntfyLinkUnitDelta(1, 1, 1, &unitOps);
                linkUnit_ = ComRef<FakeLinkUnit>::adopt(new FakeLinkUnit(journal_, unitOps));
                if (unitOps)
                    unitOps->Release(); // the link unit holds its own
            }
        }
        for (auto& bkPt : breakpoints_) {
            uint32_t stopIt = 0;
            bkPt->ops->whenOccurs(breakpointAddress, thread_.get(), &stopIt);
            if (stopIt && thread_->ops) {
                thread_->ops->ntfyThread(DbkThreadEv::STOP);
                return S_OK;
            }
        }
        return S_OK;
    }
    HResult runToFirstSource(DbkRet_t*) override { return E_NOTIMPL; }
    HResult terminate(uint32_t, DbkRet_t* ret) override
    {
        journal_.note("server terminate");
        *ret = DbkRet_t::ok();
        ended_ = true;
        ComRef<FakeProc> keep(this);
        if (started_)
            ops_->ntfyThreadGone(mainThread);
        ops_->ntfyProcGone();
        session_.ops()->ntfyProcObjectDeleted(this);
        session_.forget(this);
        return S_OK;
    }
    HResult reStart(const char*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* read, DbkRet_t* ret) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            auto it = memory_.find(address + i);
            buffer[i] = it != memory_.end() ? it->second : static_cast<uint8_t>(address + i);
        }
        *read = count;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* written,
                   DbkRet_t* ret) override
    {
        for (uint32_t i = 0; i < count; ++i)
            memory_[address + i] = buffer[i];
        *written = count;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult getMemPAddr(DbkAddr_t, uint32_t, uint8_t*, uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult setMemPAddr(DbkAddr_t, uint32_t, const uint8_t*, uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult findLineCodes(const DbkCodePos* position, uint32_t, uint32_t, DbkRet_t* ret) override
    {
        uint32_t goOn = 0;
        ops_->findLineCodesIter(breakpointAddress + position->line, &goOn);
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult findSourceLine(DbkTargetAddr, uint32_t*, uint32_t*, DbkCodePos*) override { return E_NOTIMPL; }
    HResult getSrcLines(uint32_t, uint32_t, DbkLinkUnitId_t, uint32_t, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result) override
    {
        std::snprintf(buffer, size, "_square+0x%x", address - breakpointAddress);
        *result = 1;
        return S_OK;
    }
    HResult getLinkName(DbkTargetAddr, char*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HResult getDisasm(IDbkDisasm** disasm) override
    {
        *disasm = ComRef<IDbkDisasm>(disasm_.get()).detach();
        return S_OK;
    }
    HResult disasmAt(DbkAddr_t, char*, uint32_t, uint32_t*, uint32_t*, DbkRet_t*) override { return E_NOTIMPL; }
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override
    {
        *reinterpret_cast<uint32_t*>(option->value) = option->kind == DbkProcOpt::STOP_ON_DLL_LOAD ? stopOnLoad_ : 0;
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override
    {
        if (option->kind == DbkProcOpt::STOP_ON_DLL_LOAD)
            stopOnLoad_ = *reinterpret_cast<const uint32_t*>(option->value);
        *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) override
    {
        if (capacity > 0)
            kinds[0] = DbkEval::QZC;
        *count = capacity > 0 ? 1 : 0;
        *reserved = 0;
        return S_OK;
    }
    HResult getEvaluator(DbkEval kind, IDbkEvaluator** evaluator) override
    {
        *evaluator = started_ && kind == DbkEval::QZC ? ComRef<IDbkEvaluator>(evaluator_.get()).detach() : nullptr;
        return S_OK;
    }
    HResult getLinkUnit(DbkLinkUnitId_t id, IDbkLinkUnit** unit) override
    {
        *unit = id == 1 && linkUnit_ ? ComRef<IDbkLinkUnit>(linkUnit_.get()).detach() : nullptr;
        return S_OK;
    }
    HResult newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt) override
    {
        const char* file = nullptr;
        uint32_t line = 0;
        clntOps->getFn(&file);
        clntOps->getLn(&line);
        journal_.note("server newSrcBkPt " + std::string(file ? file : "") + ":" + std::to_string(line) +
                      (createDisabled ? " disabled" : ""));
        journal_.note("server source breakpoint's call-backs answer" + faces_answered(clntOps));
        breakpoints_.emplace_back(ComRef<FakeSrcBkPt>::adopt(new FakeSrcBkPt(clntOps)));
        *bkPt = ComRef<IDbkSrcBkPt>(breakpoints_.back().get()).detach();
        return S_OK;
    }
    HResult newAddrBkPt(IDbkBkPtClntOps*, DbkAddr_t, uint32_t, DbkAccess, IDbkAddrBkPt**) override { return E_NOTIMPL; }
    HResult setQGEvBkPt(IDbkBkPtClntOps*, IDbkQGEvBkPt**) override { return E_NOTIMPL; }
    HResult setXEvBkPt(IDbkBkPtClntOps*, IDbkXEvBkPt**) override { return E_NOTIMPL; }
    HResult setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt) override
    {
        journal_.note("server setOrbEvBkPt");
        journal_.note("server ORB breakpoint's call-backs answer" + faces_answered(clntOps));
        *bkPt = new FakeOrbEvBkPt(clntOps);
        return S_OK;
    }
    HResult delBkPt(IDbkBkPt* bkPt) override
    {
        for (auto it = breakpoints_.begin(); it != breakpoints_.end(); ++it)
            if (static_cast<IDbkBkPt*>(it->get()) == bkPt) {
                breakpoints_.erase(it);
                journal_.note("server delBkPt");
                return S_OK;
            }
        return platform::E_INVALIDARG;
    }
    HResult delAllBkPts() override { return E_NOTIMPL; }
    HResult getNextEvent(DbkLogEvent*, uint32_t*) override { return E_NOTIMPL; }
    HResult clearPendingLogEvents() override { return E_NOTIMPL; }
    HResult isEvaluatorBusy(uint32_t*) override { return E_NOTIMPL; }
    HResult addrOfEnclosingProcedure(DbkTargetAddr, DbkTargetAddr*) override { return E_NOTIMPL; }
    HResult setClntOps(IDbkProcClntOps*) override { return E_NOTIMPL; }

private:
    FakeSession& session_;
    Journal& journal_;
    ComRef<IDbkProcClntOps> ops_;
    ComRef<FakeThread> thread_;
    ComRef<FakeDisasm> disasm_ = ComRef<FakeDisasm>::adopt(new FakeDisasm);
    ComRef<FakeEvaluator> evaluator_ = ComRef<FakeEvaluator>::adopt(new FakeEvaluator);
    ComRef<IDbkEvaluatorClntOps> evaluatorOps_;
    ComRef<FakeLinkUnit> linkUnit_;
    std::vector<ComRef<FakeSrcBkPt>> breakpoints_;
    std::map<DbkTargetAddr, uint8_t> memory_;
    uint32_t stopOnLoad_ = 0;
    bool started_ = false;
    bool ended_ = false; // the object outlives its process, as the kernel's does
};

FakeSession::FakeSession(Journal& journal) : journal_(journal) {}
FakeSession::~FakeSession() = default;

HResult FakeSession::start(IDbkSessionClntOps* ops)
{
    journal_.note("server start");
    ops_ = ComRef<IDbkSessionClntOps>(ops);
    return S_OK;
}

HResult FakeSession::createProcess(DbkProcId_t* procId, IDbkProcClntOps* ops, DbkHostId_t, const char* path,
                                   const char* args, const char*, const char*, DbkRet_t* ret)
{
    journal_.note("server createProcess " + std::string(path ? path : "(null)") + " " +
                  std::string(args ? args : "(null)"));
    if (!path || std::strlen(path) == 0) {
        *ret = DbkRet_t::err(DbkErr::cannotOpenFile);
        return S_OK;
    }
    processes_.emplace_back(ComRef<FakeProc>::adopt(new FakeProc(*this, journal_, ops)));
    *procId = 1;
    *ret = DbkRet_t::ok();
    return S_OK;
}

HResult FakeSession::attachProcess(DbkProcId_t*, IDbkProcClntOps*, DbkHostId_t, uint32_t osProcessId, platform::Event*,
                                   DbkRet_t* ret)
{
    journal_.note("server attachProcess " + std::to_string(osProcessId));
    *ret = DbkRet_t::err(DbkErr::osRefused);
    return S_OK;
}

HResult FakeSession::destroyProcess(DbkProcId_t procId, DbkRet_t* ret)
{
    journal_.note("server destroyProcess " + std::to_string(procId));
    processes_.clear();
    *ret = DbkRet_t::ok();
    return S_OK;
}

HResult FakeSession::getProc(DbkProcId_t procId, IDbkProc** proc, DbkRet_t* ret)
{
    bool known = procId == 1 && !processes_.empty();
    *proc = known ? ComRef<IDbkProc>(processes_.front().get()).detach() : nullptr;
    *ret = known ? DbkRet_t::ok() : DbkRet_t::err(DbkErr::badArgument);
    return S_OK;
}

HResult FakeSession::destruct(DbkRet_t* ret)
{
    journal_.note("server destruct");
    processes_.clear();
    ops_ = nullptr;
    *ret = DbkRet_t::ok();
    return S_OK;
}

HResult FakeSession::enumerateOSProcs(DbkHostId_t, uint32_t* count, DbkRet_t* ret)
{
    uint32_t goOn = 0;
    ops_->osProcIter("prog.exe", 2001, &goOn);
    if (goOn)
        ops_->osProcIter("other.exe", 2002, &goOn);
    *count = 2;
    *ret = DbkRet_t::ok();
    return S_OK;
}

void FakeSession::forget(FakeProc* proc)
{
    for (auto it = processes_.begin(); it != processes_.end(); ++it)
        if (it->get() == proc) {
            processes_.erase(it);
            return;
        }
}

} // namespace qz::dbk::remote::testing

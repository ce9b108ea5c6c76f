// Expressions, conditions, call stacks and inspectors through the kernel, on this machine and on a debug server
// reached over loopback: the kernel loads the compiler library that COMPILERDLL names, and a program compiled with
// debug information stops in a function that it calls in a loop and at the bottom of a recursion.
#include "tests/kernel/client.h"
#include "tests/kernel/remote_server.h"
#include "tests/kernel/source_lines.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <thread>

namespace qz::test {
namespace {

constexpr int32_t condition_true = -1;
constexpr const char* unhandled_fault =
    "E2122 Function call terminated by unhandled exception 0xc0000005 at address 0x";

// A breakpoint's call-back object that stops where the kernel finds its condition true.
class ConditionClient : public IDbkBkPtClntOps {
public:
    std::string condition;
    uint32_t hits = 0;
    std::vector<DbkRet_t> statuses;

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread* thread, uint32_t* answer) override
    {
        ++hits;
        char text[256] = {};
        int32_t result = 0;
        DbkRet_t ret;
        thread->evalCondition(condition.c_str(), text, sizeof text, &result, &ret);
        statuses.push_back(ret);
        *answer = ret.isOk() && result == condition_true;
        return platform::S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return platform::S_OK; }
};

class Evaluation : public SessionOnEachHost {
protected:
    void SetUp() override
    {
        // Before the debug server starts, which evaluates with the library that its environment names.
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        SessionOnEachHost::SetUp();
        // Handed over as a client does, so that an earlier session of this test program, which read COMPILERDLL
        // before it was set, changes nothing here.
        client_.libraryToGive = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_.libraryToGive, nullptr) << dlerror();
        place(client_);
        startProgram();
    }

    void startProgram()
    {
        write("evalprog.c", platform::read_text_file(source_file("tests/kernel/inputs/evalprog.c")).value());
        const Outcome built = run("qzc32 -q -v evalprog.c");
        ASSERT_EQ(built.status, 0) << built.output;
        exe_ = path("evalprog.exe");
        ASSERT_TRUE(client_.create(exe_).isOk());
        ASSERT_TRUE(client_.waitForStop());
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(client_.waitForStop());
        for (;;) {
            DbkLogEvent event;
            uint32_t more = 0;
            client_.proc()->getNextEvent(&event, &more);
            if (!more)
                break;
            const char* text = reinterpret_cast<const char*>(event.body);
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                std::sscanf(text, "step=%x", &step_);
        }
        ASSERT_NE(step_, 0u);
    }

    IDbkAddrBkPt* breakAt(IDbkBkPtClntOps* ops, uint32_t address)
    {
        IDbkAddrBkPt* bkPt = nullptr;
        client_.proc()->newAddrBkPt(ops, DbkAddr_t::flat(address), 1, DbkAccess::EXEC, &bkPt);
        EXPECT_NE(bkPt, nullptr);
        return bkPt;
    }

    // A breakpoint client that asks the condition at every hit.
    ConditionClient& conditionClient(const char* condition)
    {
        ConditionClient& client = bkPtClients_.emplace_back();
        client.condition = condition;
        return client;
    }

    // Breaks at `address` with a condition that always holds and runs the program to it; the breakpoint stays set.
    IDbkAddrBkPt* stopAt(uint32_t address)
    {
        IDbkAddrBkPt* bkPt = breakAt(&conditionClient("1"), address);
        runToStop();
        return bkPt;
    }

    // Takes the breakpoint away and lets the program run to its end.
    void removeAndRunToEnd(IDbkAddrBkPt* bkPt)
    {
        client_.proc()->delBkPt(bkPt);
        bkPt->Release();
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_TRUE(client_.waitForProcessEnd());
    }

    void runToStop()
    {
        DbkRet_t ret;
        client_.proc()->run(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client_.waitForStop());
    }

    // Evaluates at the main thread's stop; "status: text" for what is not a value.
    std::string eval(const std::string& text, DbkRet_t* ret = nullptr)
    {
        char result[512] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = 0;
        DbkRet_t outcome;
        client_.mainThread()->evaluate(text.c_str(), result, sizeof result, &editable, 1, 0, 0, 0, nullptr, &location,
                                       &size, &status, &outcome);
        if (ret)
            *ret = outcome;
        return status == 0 ? std::string(result) : std::to_string(status) + ": " + result;
    }

    // Evaluates an expression that calls into the program: the text that its completion brings.
    std::string called(const std::string& text)
    {
        DbkRet_t ret;
        eval(text, &ret);
        EXPECT_TRUE(ret.isDeferred()) << ret.word;
        if (!ret.isDeferred() || !client_.waitForCompletion(ret.deferredNumber()))
            return "no completion";
        return client_.completions.back().payload.eval.resultText;
    }

    DbkRegisterBlock registers()
    {
        IDbkTContext* context = nullptr;
        client_.mainThread()->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        DbkRegisterBlock copy = *block;
        context->Release();
        return copy;
    }

    std::deque<ConditionClient> bkPtClients_;
    KernelClient client_;
    std::string exe_;
    unsigned step_ = 0;
};

TEST_P(Evaluation, CallsInAnExpressionCompleteOnceAndLeaveTheRegistersAsTheyWere)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    ASSERT_EQ(client_.eip(client_.mainThread()), step_);
    EXPECT_EQ(eval("i + 40"), "40");
    IDbkEvaluator* evaluator = nullptr;
    client_.mainThread()->getEvaluator(&evaluator);
    ASSERT_NE(evaluator, nullptr);
    DbkEval kind = DbkEval::ASM;
    evaluator->evalTy(&kind);
    EXPECT_EQ(kind, DbkEval::QZC);
    evaluator->Release();

    // A store through the last expression, and a constant of the session, which needs no program.
    EXPECT_EQ(eval("total"), "0");
    char text[64] = {};
    int32_t status = -1;
    DbkRet_t stored;
    client_.mainThread()->modify("12", text, sizeof text, &status, &stored);
    EXPECT_TRUE(stored.isOk());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(eval("total"), "12");
    client_.mainThread()->modify("0", text, sizeof text, &status, &stored);
    uint32_t editable = 0, location = 0, size = 0;
    client_.session()->evaluate("6*7", text, sizeof text, &editable, 0, nullptr, &location, &size, &status, &stored);
    EXPECT_TRUE(stored.isOk());
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "42");

    const DbkRegisterBlock before = registers();
    DbkRet_t ret;
    const size_t completed = client_.completions.size();
    const size_t callsEnded = client_.count("ntfyThread(3)");
    eval("add(2,3)+add(1,1)", &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    DbkRet_t nested;
    eval("i", &nested);
    EXPECT_TRUE(nested.isErr());
    EXPECT_EQ(nested.errCode(), DbkErr::nestedEvaluation);
    uint32_t busy = 0;
    client_.proc()->isEvaluatorBusy(&busy);
    EXPECT_EQ(busy, 1u);
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    client_.proc()->isEvaluatorBusy(&busy);
    EXPECT_EQ(busy, 0u);
    ASSERT_EQ(client_.completions.size(), completed + 1) << "one apiComplete for the whole expression";
    const DbkErrInfo& done = client_.completions.back();
    EXPECT_EQ(done.kind, DbkErrInfoKind::EVAL_RESULT);
    EXPECT_STREQ(done.payload.eval.resultText, "7");
    EXPECT_EQ(client_.count("ntfyThread(3)"), callsEnded + 2) << "the thread tells of the end of each of its calls";
    const DbkRegisterBlock after = registers();
    EXPECT_EQ(std::memcmp(&before, &after, 52), 0) << "the integer and segment registers are those of the stop";

    // A callee that faults ends the call, not the program.
    EXPECT_EQ(called("fault(1)").rfind(unhandled_fault, 0), 0u);
    EXPECT_EQ(client_.count("ntfyThread(3)"), callsEnded + 3) << "a call that faulted has ended too";
    EXPECT_EQ(eval("add(20,22)", &ret), "") << "a deferred result comes later";
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    EXPECT_STREQ(client_.completions.back().payload.eval.resultText, "42");
    const DbkRegisterBlock last = registers();
    EXPECT_EQ(std::memcmp(&before, &last, 52), 0);

    // An inspector whose expression calls into the program is deferred in the same way and is complete with it.
    IDbkInspect* inspector = nullptr;
    const DbkCodePos here;
    client_.mainThread()->newInsp("add(2,3)", &here, 0, &inspector);
    ASSERT_NE(inspector, nullptr);
    ASSERT_TRUE(client_.waitFor(
        [&] {
            return !client_.completions.empty() && client_.completions.back().kind == DbkErrInfoKind::INSPECT_RESULT &&
                   client_.completions.back().payload.inspect.inspector == inspector;
        },
        "the inspector's completion"));
    const char* value = nullptr;
    inspector->value(&value);
    uint32_t rc = 9;
    inspector->inspRc(&rc);
    EXPECT_EQ(std::string(value).rfind("5", 0), 0u) << value;
    EXPECT_EQ(rc, 0u);
    uint32_t available = 0;
    inspector->resultsAvailable(&available);
    EXPECT_TRUE(DbkRet_t{available}.isOk()) << available;
    client_.mainThread()->delInsp(inspector);
    inspector->Release();
    // One deleted while its call runs is given back when the call is over, and the program runs on.
    const size_t completedSoFar = client_.completions.size();
    client_.mainThread()->newInsp("add(1,1)", &here, 0, &inspector);
    client_.mainThread()->delInsp(inspector);
    inspector->Release();
    ASSERT_TRUE(
        client_.waitFor([&] { return client_.completions.size() > completedSoFar; }, "the deleted inspector's call"));
    EXPECT_EQ(eval("add(3,4)", &ret), "");
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    EXPECT_STREQ(client_.completions.back().payload.eval.resultText, "7");

    removeAndRunToEnd(bkPt);
}

// While an expression's call runs the function, a breakpoint of the user's inside it neither stops the call nor
// asks its client; once the call has returned it is the program's breakpoint as before.
TEST_P(Evaluation, ABreakpointInsideTheCalledFunctionIsSilentWhileTheCallRuns)
{
    CountingBkPtClient counting;
    IDbkAddrBkPt* bkPt = breakAt(&counting, step_);
    runToStop();
    ASSERT_EQ(client_.eip(client_.mainThread()), step_);
    ASSERT_EQ(counting.hits, 1);
    EXPECT_EQ(called("step(5)"), "5");
    EXPECT_EQ(called("step(1)"), "6");
    EXPECT_EQ(counting.hits, 1) << "the breakpoint in the called function was asked during the call";
    EXPECT_EQ(client_.eip(client_.mainThread()), step_);
    EXPECT_EQ(client_.whyStopped(client_.mainThread()),
              static_cast<uint32_t>(DbkTStop::AT_BP) | static_cast<uint32_t>(DbkTStop::FCALL_RETURN))
        << "the stop of the breakpoint, and the return of a call";
    // The thread stands on the breakpoint: it steps past it alone before every thread runs, so the run is deferred,
    // and done without a stop.
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    EXPECT_EQ(client_.completions.back().status, DbkStatus::OK);
    ASSERT_TRUE(client_.waitFor([&] { return counting.hits == 2; }, "the program's own next call"));
    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
}

// A client that waits for a step's or a call's end is woken by its completion, on a debug server as here: no wait
// lasts until its slice runs out.
TEST_P(Evaluation, AStepAndACallEndTheClientsWaitWithTheirCompletions)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
    auto completed = [&](uint32_t number) {
        return [this, number] {
            return std::ranges::any_of(client_.completions,
                                       [&](const DbkErrInfo& info) { return info.deferredNumber == number; });
        };
    };
    for (int round = 0; round < 3; ++round) {
        const size_t stops = client_.count("ntfyThread(2)");
        DbkRet_t ret;
        client_.mainThread()->stmtStepOver(1, &ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        const auto stepped = completed(ret.deferredNumber());
        ASSERT_TRUE(client_.waitForCallBacksOnly([&] { return stepped() && client_.count("ntfyThread(2)") > stops; },
                                                 "a statement step's end"));
        EXPECT_EQ(client_.completions.back().status, DbkStatus::OK);

        eval("add(2,3)", &ret);
        ASSERT_TRUE(ret.isDeferred()) << ret.word;
        ASSERT_TRUE(client_.waitForCallBacksOnly(completed(ret.deferredNumber()), "a call's end"));
        EXPECT_STREQ(client_.completions.back().payload.eval.resultText, "5");
    }
    DbkRet_t runRet;
    client_.proc()->run(&runRet);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

// What failed after a call into the program completes as an error: the status and code say so, the message is the
// error text and the result text, and the result word is the evaluator's status.
TEST_P(Evaluation, ADeferredEvaluationThatFailsCompletesAsAnError)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    const struct {
        const char* text;
        const char* message;
    } failures[] = {
        {"add(1, 2) / 0", "E2168 Division by zero"},
        {"fault(1)", unhandled_fault},
        {"add(1, 2) + nosuch", nullptr}, // found missing before any call: answered at once
    };
    for (const auto& [text, message] : failures) {
        DbkRet_t ret;
        const std::string answer = eval(text, &ret);
        if (!message) {
            EXPECT_TRUE(ret.isOk()) << text;
            EXPECT_EQ(answer, "1: E2451 Undefined symbol 'nosuch'");
            continue;
        }
        ASSERT_TRUE(ret.isDeferred()) << text;
        ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber())) << text;
        const DbkErrInfo& done = client_.completions.back();
        EXPECT_EQ(done.kind, DbkErrInfoKind::EVAL_RESULT) << text;
        EXPECT_EQ(done.status, DbkStatus::ERR) << text;
        EXPECT_EQ(done.errCode, DbkErr::evalError) << text;
        ASSERT_NE(done.payload.eval.errorText, nullptr) << text;
        EXPECT_EQ(std::string(done.payload.eval.errorText).rfind(message, 0), 0u) << done.payload.eval.errorText;
        EXPECT_EQ(done.payload.eval.words[3], 1u) << text;
    }
    // A call that succeeds still completes as a value.
    DbkRet_t ret;
    eval("add(20, 22)", &ret);
    ASSERT_TRUE(ret.isDeferred());
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    const DbkErrInfo& done = client_.completions.back();
    EXPECT_EQ(done.status, DbkStatus::OK);
    EXPECT_EQ(done.errCode, DbkErr::none);
    EXPECT_EQ(done.payload.eval.errorText, nullptr);
    EXPECT_STREQ(done.payload.eval.resultText, "42");
    // A store whose new value fails after a call completes as a failed modification.
    EXPECT_EQ(eval("total"), "0");
    char text[128] = {};
    int32_t status = 0;
    client_.mainThread()->modify("add(1, 2) / 0", text, sizeof text, &status, &ret);
    ASSERT_TRUE(ret.isDeferred());
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    const DbkErrInfo& stored = client_.completions.back();
    EXPECT_EQ(stored.kind, DbkErrInfoKind::MODIFY_RESUL);
    EXPECT_EQ(stored.status, DbkStatus::ERR);
    EXPECT_EQ(stored.errCode, DbkErr::modifyError);
    EXPECT_EQ(eval("total"), "0");
    removeAndRunToEnd(bkPt);
}

// The run-time library is a DLL without debug information: its exports are still callable by their C names, and
// the program's own names come after them as before.
TEST_P(Evaluation, TheRunTimeLibrarysFunctionsAreCalledByTheirNames)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    EXPECT_EQ(called("strlen(\"hello\")"), "5");
    EXPECT_EQ(called("_strlen(\"ab\") + i"), "2");
    EXPECT_EQ(called("toupper(97) + add(1, 1)"), "67");
    EXPECT_EQ(eval("nosuchexport(1)"), "1: E2451 Undefined symbol 'nosuchexport'");
    removeAndRunToEnd(bkPt);
}

// The stack lies outside every module: no module's symbols name an address there.
TEST_P(Evaluation, AnAddressOnTheStackIsNamedByNoModule)
{
    const uint32_t stack = client_.esp(client_.mainThread());
    char name[256] = {};
    uint32_t found = 9;
    client_.proc()->getNearestSymName(stack, name, sizeof name, &found);
    EXPECT_EQ(found, 0u) << name;
    EXPECT_STREQ(name, "");
}

TEST_P(Evaluation, AProgramThatEndsInsideACallEndsTheEvaluationAndTheSession)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    DbkRet_t ret;
    eval("quit(3)", &ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    // The request that was deferred still completes, with the error of a thread that has gone, and that completion
    // ends the client's wait.
    ASSERT_TRUE(client_.waitForCallBacksOnly(
        [&] {
            return std::ranges::any_of(client_.completions, [&](const DbkErrInfo& info) {
                return info.deferredNumber == ret.deferredNumber();
            });
        },
        "the completion of a call that the program's end cut short"));
    ASSERT_TRUE(client_.waitForProcessEnd());
    const DbkErrInfo& done = client_.completions.back();
    EXPECT_EQ(done.status, DbkStatus::ERR);
    EXPECT_EQ(done.errCode, DbkErr::threadGone);
    EXPECT_EQ(done.kind, DbkErrInfoKind::EVAL_RESULT);
    bkPt->Release();
}

TEST_P(Evaluation, AnExceptionInsideACallIsTheProgramsEvenWhereTheClientInterceptsItsKind)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    // Access violations stop the program at their first chance, except inside a call for the evaluator.
    ASSERT_TRUE(client_.interceptFirstChance(0xC0000005, 0xC0000005).isOk());
    EXPECT_EQ(called("fault(1)").rfind(unhandled_fault, 0), 0u);
    EXPECT_FALSE(client_.has("ntfy1stChanceException"));

    // A callee whose handler repeats the faulting read for ever is cut short after 0x3000 repeats, and the thread
    // can call again.
    EXPECT_EQ(called("refault(1)"), "E2195 Cannot evaluate function call");
    EXPECT_EQ(called("add(20,22)"), "42");
    EXPECT_FALSE(client_.has("ntfy1stChanceException"));
    removeAndRunToEnd(bkPt);
}

TEST_P(Evaluation, AConditionStopsOnceAndTheStopShowsItsFramesAndLocals)
{
    ConditionClient& seven = conditionClient("i == 7");
    IDbkAddrBkPt* bkPt = breakAt(&seven, step_);
    runToStop();
    EXPECT_EQ(seven.hits, 8u);
    for (const DbkRet_t& status : seven.statuses)
        EXPECT_TRUE(status.isOk()) << status.word;
    EXPECT_EQ(eval("i"), "7");
    EXPECT_EQ(eval("nosuch"), "1: E2451 Undefined symbol 'nosuch'");

    // At the bottom of the recursion every frame is listed with its arguments.
    seven.condition = "i == 10";
    runToStop();
    EXPECT_EQ(seven.hits, 11u);
    uint32_t count = 0;
    client_.mainThread()->getCallCount(&count);
    ASSERT_EQ(count, 5u);
    const char* expected[] = {"step(i=10)", "depth(n=0, k=10)", "depth(n=1, k=9)", "depth(n=2, k=7)", "main()"};
    for (uint32_t frame = 1; frame <= count; ++frame) {
        char header[256] = {};
        client_.mainThread()->getCallHeader(frame, header, sizeof header);
        EXPECT_NE(std::strstr(header, expected[frame - 1]), nullptr) << frame << ": " << header;
    }

    // The frame's place is a position of the client's numbering, and an evaluation at that place reads the frame.
    DbkCodePos start, end, place;
    uint32_t flags = 0;
    client_.mainThread()->getCallPos(2, &start, &end, &flags, &place);
    EXPECT_NE(place.line, 0u);
    EXPECT_EQ(place.linkUnitId & linkUnitIdBit, linkUnitIdBit);
    char text[64] = {};
    uint32_t editable = 0, location = 0, size = 0;
    int32_t evaluated = -1;
    DbkRet_t ret;
    client_.mainThread()->evaluate("k", text, sizeof text, &editable, 0, place.fileIndex, place.line, place.linkUnitId,
                                   nullptr, &location, &size, &evaluated, &ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    EXPECT_EQ(evaluated, 0) << text;
    EXPECT_STREQ(text, "10");

    // An inspector and the locals view show the evaluator's values.
    IDbkInspect* inspector = nullptr;
    const DbkCodePos here;
    client_.mainThread()->newInsp("total", &here, 0, &inspector);
    ASSERT_NE(inspector, nullptr);
    uint32_t rc = 1;
    inspector->inspRc(&rc);
    EXPECT_EQ(rc, 0u);
    const char* value = nullptr;
    inspector->value(&value);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value).rfind("45", 0), 0u) << value;
    // The locals view: the scopes of the stop, the innermost block first, and its variables with their values. A
    // remote thread does not list them (its session serves no scope or variable call-backs); its locals inspector
    // below shows the same.
    if (!remote()) {
        uint32_t scopes = 0;
        client_.mainThread()->getScopes(0, 0, 0, 0, 0, 0, &scopes);
        ASSERT_GE(scopes, 1u);
        ASSERT_EQ(client_.scopes.size(), scopes);
        uint32_t variables = 0;
        client_.mainThread()->getVariableInfo(static_cast<uint32_t>(client_.scopes[0]), 0, 0, 0, 0, &variables);
        ASSERT_EQ(variables, 1u);
        ASSERT_EQ(client_.variables.size(), 1u);
        EXPECT_EQ(client_.variables[0].name, "i");
        EXPECT_EQ(client_.variables[0].type, "int");
        EXPECT_EQ(client_.variables[0].value.rfind("10", 0), 0u) << client_.variables[0].value;
    }
    IDbkInspect* locals = nullptr;
    client_.mainThread()->newInspLocals(&here, 0, &locals);
    ASSERT_NE(locals, nullptr);
    uint32_t members = 0;
    locals->memberCount(&members);
    ASSERT_GE(members, 1u);
    {
        const char *name = nullptr, *type = nullptr, *shown = nullptr;
        uint32_t word1 = 0, word2 = 0, word3 = 0, code = 0, status = 0;
        locals->getMember(0, &name, &type, &shown, &word1, &word2, &word3, &code, &status);
        EXPECT_TRUE(DbkRet_t{status}.isOk()) << status;
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "i");
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(std::string(shown).rfind("10", 0), 0u) << shown;
        // The member's first word is its address, where an evaluation of it finds it; the second its flags.
        char valueText[64] = {};
        uint32_t valueEditable = 0, valueLocation = 0, valueSize = 0;
        int32_t valueEvaluated = -1;
        DbkRet_t valueRet;
        client_.mainThread()->evaluate("i", valueText, sizeof valueText, &valueEditable, 0, 0, 0, 0, nullptr,
                                       &valueLocation, &valueSize, &valueEvaluated, &valueRet);
        ASSERT_TRUE(valueRet.isOk()) << valueRet.word;
        EXPECT_NE(valueLocation, 0u);
        EXPECT_EQ(word1, valueLocation);
        EXPECT_NE(word2, valueLocation);
    }

    // An inspector whose expression failed keeps its code and is not evaluated again by a refresh; one that has no
    // evaluator to bind to answers with its defaults.
    IDbkInspect* wrong = nullptr;
    client_.mainThread()->newInsp("nosuch", &here, 0, &wrong);
    ASSERT_NE(wrong, nullptr);
    uint32_t wrongRc = 0, refreshed = 0;
    wrong->inspRc(&wrongRc);
    EXPECT_NE(wrongRc, 0u);
    wrong->refreshInspector(&refreshed);
    EXPECT_EQ(refreshed, wrongRc);
    IDbkInspect* orphan = nullptr;
    client_.mainThread()->subInsp(nullptr, 0, 0, &orphan);
    ASSERT_NE(orphan, nullptr);
    const char *name = nullptr, *type = nullptr, *shown = nullptr;
    uint32_t word1 = 7, word2 = 7, word3 = 7, code = 0, status = 0;
    orphan->getMember(0, &name, &type, &shown, &word1, &word2, &word3, &code, &status);
    EXPECT_STREQ(name, "{}");
    EXPECT_STREQ(shown, "{}");
    EXPECT_EQ(static_cast<int32_t>(code), -6);
    EXPECT_EQ(word3, 0u);
    EXPECT_EQ(DbkRet_t{status}.errCode(), DbkErr::evalError);
    uint32_t kind = 0;
    orphan->inspkind(&kind);
    EXPECT_EQ(kind, 5u);
    for (IDbkInspect* done : {wrong, orphan}) {
        client_.mainThread()->delInsp(done);
        done->Release();
    }
    client_.mainThread()->delInsp(inspector);
    client_.mainThread()->delInsp(locals);
    inspector->Release();
    locals->Release();

    removeAndRunToEnd(bkPt);
}

// A condition may compare with an enumerator, which is a constant of the program like any other.
TEST_P(Evaluation, AConditionThatNamesAnEnumeratorStopsWhereItHolds)
{
    ConditionClient& third = conditionClient("i == THIRD");
    IDbkAddrBkPt* bkPt = breakAt(&third, step_);
    runToStop();
    EXPECT_EQ(third.hits, 3u);
    EXPECT_EQ(eval("i"), "2");
    EXPECT_EQ(eval("last_round - THIRD"), "1");
    removeAndRunToEnd(bkPt);
}

// The loop counter of main lives in a register while step runs: there is no memory at its address or beside it.
TEST_P(Evaluation, NothingLiesBesideARegisterVariableOfAnOuterFrame)
{
    ConditionClient& third = conditionClient("i == 2");
    IDbkAddrBkPt* bkPt = breakAt(&third, step_);
    runToStop();
    EXPECT_EQ(eval("__scope(,,,,,main,)(i)"), "2");
    for (const char* text :
         {"__scope(,,,,,main,)(&i)", "__scope(,,,,,main,)((&i)[1])", "__scope(,,,,,main,)((&i)[0x40000000])"})
        EXPECT_EQ(eval(text), "1: E2027 Must take address of a memory location") << text;
    EXPECT_EQ(eval("(&total)[0] == total"), "1"); // a variable in memory
    removeAndRunToEnd(bkPt);
}

// A condition gives -1 or 0 when it has a truth value; 1 when it has none, as when it reads memory that the program
// does not have; otherwise the 1-based place in its text where the scanner stopped at the error (after an unknown
// name). A breakpoint whose client stops only on -1 then goes on at every hit, asked each time, to the program's end.
TEST_P(Evaluation, AConditionWithoutATruthValueSaysWhyAtEveryHitAndNeverStops)
{
    ConditionClient& third = conditionClient("i == 3");
    IDbkAddrBkPt* bkPt = breakAt(&third, step_);
    runToStop();
    struct Case {
        const char* text;
        int32_t result;
    } const cases[] = {
        {"i == 3", -1}, {"i != 3 && total", 0}, {"*(int *)0 == 1", 1}, {"i == nosuch", 12}, {"i == ", 6}, {"i ) 3", 4},
    };
    for (const Case& c : cases) {
        char text[256] = {};
        int32_t result = 7;
        DbkRet_t ret;
        client_.mainThread()->evalCondition(c.text, text, sizeof text, &result, &ret);
        EXPECT_TRUE(ret.isOk()) << c.text << ": " << ret.word;
        EXPECT_EQ(result, c.result) << c.text << ": " << text;
    }

    third.condition = "nosuch == 1";
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_EQ(third.hits, 11u); // seven more rounds of the loop and the bottom of the recursion
    for (size_t hit = 4; hit < third.statuses.size(); ++hit)
        EXPECT_TRUE(third.statuses[hit].isOk()) << hit;
    bkPt->Release();
}

// The address of an export, from the entry points that the link unit of its module lists.
class ExportFinder : public IDbkLinkUnitClntOps {
public:
    explicit ExportFinder(std::string wanted) : wanted_(std::move(wanted)) {}
    uint32_t address = 0;

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult entryPointInfo(const char* name, DbkTargetAddr at, uint32_t, uint32_t, uint32_t* result) override
    {
        if (name && wanted_ == name)
            address = at;
        *result = address == 0;
        return platform::S_OK;
    }
    HResult compUnitInfo(const char*, uint32_t, uint32_t, uint32_t, uint32_t* result) override
    {
        *result = 1;
        return platform::S_OK;
    }
    HResult compUnitEntryPointInfo() override { return platform::S_OK; }
    HResult ntfyCompUnitDelta() override { return platform::S_OK; }

private:
    std::string wanted_;
};

// The run-time library has no debug information: a stop inside one of its functions is named by the export and the
// offset, and so is the innermost frame of the call stack.
TEST_P(Evaluation, AStopInsideTheRunTimeLibraryIsNamedByItsExport)
{
    ExportFinder printing("_printf");
    for (const DbkLinkUnitId_t id : client_.linkUnits) {
        IDbkLinkUnit* unit = nullptr;
        client_.proc()->getLinkUnit(id, &unit);
        if (!unit)
            continue;
        DbkRet_t ret;
        unit->setClntOps(&printing);
        unit->getFuncEntryPoints(&ret);
        unit->setClntOps(nullptr);
        unit->Release();
    }
    ASSERT_NE(printing.address, 0u);
    char text[64] = {};
    uint32_t length = 0, flags = 0;
    DbkRet_t ret;
    client_.proc()->disasmAt(DbkAddr_t::flat(printing.address), text, sizeof text, &length, &flags, &ret);
    ASSERT_NE(length, 0u);
    IDbkAddrBkPt* bkPt = stopAt(printing.address + length);
    char name[128] = {};
    uint32_t found = 0;
    client_.proc()->getNearestSymName(client_.eip(client_.mainThread()), name, sizeof name, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(std::string(name), "QZCRT._printf + 0x" + std::to_string(length));
    uint32_t count = 0;
    client_.mainThread()->getCallCount(&count);
    ASSERT_GE(count, 1u);
    char header[256] = {};
    client_.mainThread()->getCallHeader(1, header, sizeof header);
    EXPECT_NE(std::strstr(header, name), nullptr) << header;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    bkPt->Release();
}

// A call of printf goes through the linker's stub, `jmp [slot]`: a stop there is named by the import, in the
// nearest symbol and in the innermost frame.
TEST_P(Evaluation, AStopOnAnImportStubIsNamedByTheImport)
{
    // From main's frame at its breakpoint, the next call whose target is such a stub is that of printf.
    uint32_t frames = 0;
    client_.mainThread()->getCallCount(&frames);
    uint32_t from = 0;
    for (uint32_t frame = 1; frame <= frames && !from; ++frame) {
        char header[256] = {};
        client_.mainThread()->getCallHeader(frame, header, sizeof header);
        if (std::strstr(header, " main("))
            from = uint32_t(std::stoul(header + 1, nullptr, 16));
    }
    ASSERT_NE(from, 0u);
    std::vector<uint8_t> code(256);
    uint32_t read = 0;
    DbkRet_t ret;
    client_.proc()->getMem(from, uint32_t(code.size()), code.data(), &read, &ret);
    ASSERT_EQ(read, code.size());
    uint32_t stub = 0;
    for (size_t at = 0; at + 5 <= code.size() && !stub; ++at) {
        if (code[at] != 0xE8) // call rel32
            continue;
        uint32_t relative = 0;
        std::memcpy(&relative, &code[at + 1], 4);
        const uint32_t target = from + uint32_t(at) + 5 + relative;
        uint8_t jump[2] = {};
        client_.proc()->getMem(target, 2, jump, &read, &ret);
        if (read == 2 && jump[0] == 0xFF && jump[1] == 0x25) // jmp dword ptr [slot]
            stub = target;
    }
    ASSERT_NE(stub, 0u);
    IDbkAddrBkPt* bkPt = stopAt(stub);
    ASSERT_EQ(client_.eip(client_.mainThread()), stub);
    char name[128] = {};
    uint32_t found = 0;
    client_.proc()->getNearestSymName(stub, name, sizeof name, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(name, "QZCRT._printf");
    client_.mainThread()->getCallCount(&frames);
    ASSERT_GE(frames, 2u);
    char header[256] = {};
    client_.mainThread()->getCallHeader(1, header, sizeof header);
    EXPECT_NE(std::strstr(header, "QZCRT._printf"), nullptr) << header;
    removeAndRunToEnd(bkPt);
}

INSTANTIATE_TEST_SUITE_P(OnEachHost, Evaluation, each_host(), host_name);

// A program that says where its endless `loop` lies and stops.
constexpr const char* loop_source =
    "#include <stdio.h>\n#include <windows.h>\nvoid WINAPI OutputDebugStringA(const char *text);\n"
    "void loop(void)\n{\n    for (;;)\n        ;\n}\nint main(void)\n{\n    char text[32];\n"
    "    sprintf(text, \"%x\", (unsigned)loop);\n    OutputDebugStringA(text);\n"
    "    DebugBreak();\n    return 0;\n}\n";

// How the kernel of this machine binds its evaluator: the sessions that these tests make are local ones.
class EvaluatorBinding : public Evaluation {
protected:
    // Ends the fixture's own process, so that the test's clients are the only ones to bind, and opens the stand-in
    // evaluator that they hand over.
    void* endOwnProcessAndOpenStandIn()
    {
        DbkRet_t ended;
        client_.proc()->terminate(0, &ended);
        EXPECT_TRUE(client_.waitForProcessEnd());
        void* standIn = dlopen(built_file("tests/libstandin_evaluator.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(standIn, nullptr) << dlerror();
        return standIn;
    }
};

// The kernel reads COMPILERDLL once, so the fixture's sessions all bind through it; a client that hands over its own
// library or evaluator is asked first, and what it gives is what evaluates.
TEST_P(EvaluatorBinding, AClientsLibraryOrEvaluatorIsTakenBeforeTheOneTheEnvironmentNames)
{
    DbkRet_t ended;
    client_.proc()->terminate(0, &ended);
    ASSERT_TRUE(client_.waitForProcessEnd());
    void* library = dlopen(built_file("bin/libqzcomp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    using InitProc = IDbEval32* (*)(DbEval32ClntOps*, uint32_t);
    auto init = reinterpret_cast<InitProc>(dlsym(library, "DbEval32InitProc"));
    ASSERT_NE(init, nullptr);
    const struct {
        const char* what;
        bool giveLibrary, giveEvaluator;
    } ways[] = {{"the client's library", true, false}, {"the client's evaluator", false, true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        KernelClient client;
        client.libraryToGive = way.giveLibrary ? library : nullptr;
        int made = 0;
        if (way.giveEvaluator)
            client.evaluatorToGive = [&](DbEval32ClntOps* services) {
                ++made;
                return init(services, 0);
            };
        ASSERT_TRUE(client.create(exe_).isOk());
        ASSERT_TRUE(client.waitForStop());
        ConditionClient& always = conditionClient("1");
        IDbkAddrBkPt* bkPt = nullptr;
        DbkRet_t ret;
        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForStop());
        client.proc()->newAddrBkPt(&always, DbkAddr_t::flat(step_), 1, DbkAccess::EXEC, &bkPt);
        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForStop());
        EXPECT_TRUE(client.has("getDbEval32"));
        EXPECT_EQ(client.has("evalDllHInst"), !way.giveEvaluator);
        EXPECT_EQ(made, way.giveEvaluator ? 1 : 0);
        char text[64] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = -1;
        client.mainThread()->evaluate("i + 40", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size,
                                      &status, &ret);
        EXPECT_TRUE(ret.isOk()) << ret.word;
        EXPECT_STREQ(text, "40");
        client.proc()->delBkPt(bkPt);
        bkPt->Release();
        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForProcessEnd());
    }
}

// A member is inspected with its parent's evaluator: a thread of another program cannot ask for it, so that nothing
// it makes outlives that program's evaluator.
TEST_P(EvaluatorBinding, AMemberIsInspectedOnlyByAThreadOfItsParentsProgram)
{
    IDbkAddrBkPt* bkPt = stopAt(step_);
    const DbkCodePos here = {};
    IDbkInspect* parent = nullptr;
    client_.mainThread()->newInspLocals(&here, 0, &parent);
    ASSERT_NE(parent, nullptr);
    IDbkInspect* own = nullptr;
    client_.mainThread()->subInsp(parent, 0, 0, &own);
    ASSERT_NE(own, nullptr);
    uint32_t flags = 0;
    own->flags(&flags);
    EXPECT_NE(flags, 4u) << "a member asked by the parent's own thread is inspected";

    KernelClient other;
    other.libraryToGive = client_.libraryToGive;
    ASSERT_TRUE(other.create(exe_).isOk());
    ASSERT_TRUE(other.waitForStop());
    IDbkInspect* foreign = nullptr;
    other.mainThread()->subInsp(parent, 0, 0, &foreign);
    ASSERT_NE(foreign, nullptr);
    foreign->flags(&flags);
    uint32_t rc = 0, status = 0;
    foreign->inspRc(&rc);
    foreign->resultsAvailable(&status);
    EXPECT_EQ(flags, 4u) << "another program's thread gets a failed inspector";
    EXPECT_EQ(DbkRet_t{status}.errCode(), DbkErr::evalError) << status << " rc " << rc;

    // The parent's program ends and its evaluator goes; the other program's inspector still answers safely.
    client_.mainThread()->delInsp(own);
    own->Release();
    client_.mainThread()->delInsp(parent);
    parent->Release();
    client_.proc()->delBkPt(bkPt);
    bkPt->Release();
    DbkRet_t ret;
    client_.proc()->terminate(0, &ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    foreign->flags(&flags);
    EXPECT_EQ(flags, 4u);
    other.mainThread()->delInsp(foreign);
    foreign->Release();
    other.proc()->terminate(0, &ret);
    ASSERT_TRUE(other.waitForProcessEnd());
}

// An evaluator of major version 5 is taken, with any minor version; one of another major version is refused, and the
// process then evaluates nothing.
TEST_P(EvaluatorBinding, TheKernelTakesAnEvaluatorOfItsMajorVersionOnly)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    const struct {
        const char* version;
        bool taken;
    } versions[] = {{"50000", true}, {"50001", true}, {"50003", true}, {"40002", false}, {"60002", false}};
    for (const auto& entry : versions) {
        SCOPED_TRACE(entry.version);
        setenv("QZ_TEST_EVALUATOR_VERSION", entry.version, 1);
        KernelClient client;
        client.libraryToGive = standIn;
        ASSERT_TRUE(client.create(exe_).isOk());
        ASSERT_TRUE(client.waitForStop());
        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForStop());
        char text[64] = {};
        uint32_t editable = 0, location = 0, size = 0;
        int32_t status = -1;
        client.mainThread()->evaluate("total", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size,
                                      &status, &ret);
        if (entry.taken) {
            EXPECT_TRUE(ret.isOk()) << ret.word;
            EXPECT_STREQ(text, "answered");
        } else {
            EXPECT_EQ(ret.errCode(), DbkErr::evalError);
        }
        client.proc()->terminate(0, &ret);
        ASSERT_TRUE(client.waitForProcessEnd());
    }
    unsetenv("QZ_TEST_EVALUATOR_VERSION");
}

// The search and source paths that a client sets for a process reach the evaluator through its option entry: at once
// for the evaluator that the process has, each time one is set again.
TEST_P(EvaluatorBinding, EvaluatorOptionsReachTheEvaluator)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    auto handed = reinterpret_cast<const char* (*)()>(dlsym(standIn, "standInOptionsHanded"));
    ASSERT_NE(handed, nullptr);
    handed();
    KernelClient client;
    client.libraryToGive = standIn;
    ASSERT_TRUE(client.create(exe_).isOk());
    ASSERT_TRUE(client.waitForStop());
    for (const auto& [kind, path] :
         {std::pair{DbkEvalOptKind::EOK_SEARCH_PATH, "/objects"}, std::pair{DbkEvalOptKind::EOK_SRC_PATH, "/sources"},
          std::pair{DbkEvalOptKind::EOK_SEARCH_PATH, "/objects;/more"}}) {
        DbkEvaluatorOption pair{kind, path};
        const DbkOption option{sizeof(DbkOption), DbkProcOpt::EVALUATOR_OPTION, reinterpret_cast<uintptr_t>(&pair)};
        client.proc()->setOpt(&option, &ret);
        EXPECT_TRUE(ret.isOk());
    }
    EXPECT_STREQ(handed(), "0=/objects;1=/sources;0=/objects;/more;");
    client.proc()->terminate(0, &ret);
    ASSERT_TRUE(client.waitForProcessEnd());
}

// An evaluator that hangs inside itself after its call has been aborted outlives the process that it evaluated for:
// the kernel lets it end by itself, and nothing of the kernel that it still uses goes before it does.
TEST_P(EvaluatorBinding, AnEvaluatorThatHangsIsLeftToEndWithWhatItUses)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    auto letGo = reinterpret_cast<bool (*)()>(dlsym(standIn, "standInLetGo"));
    auto liveEvaluators = reinterpret_cast<int (*)()>(dlsym(standIn, "standInLiveEvaluators"));
    ASSERT_NE(letGo, nullptr);
    ASSERT_NE(liveEvaluators, nullptr);
    const int before = liveEvaluators();
    write("loop.c", loop_source);
    ASSERT_EQ(run("qzc32 -q -v loop.c").status, 0);
    auto client = std::make_unique<KernelClient>();
    client->libraryToGive = standIn;
    ASSERT_TRUE(client->create(path("loop.exe")).isOk());
    ASSERT_TRUE(client->waitForStop());
    client->proc()->run(&ret);
    ASSERT_TRUE(client->waitForStop());
    std::string loop;
    for (const DbkLogEvent& event : client->drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            loop = reinterpret_cast<const char*>(event.body);
    ASSERT_FALSE(loop.empty());
    setenv("QZ_TEST_EVALUATOR_CALL", loop.c_str(), 1);
    char text[64] = {};
    uint32_t editable = 0, location = 0, size = 0;
    int32_t status = -1;
    client->mainThread()->evaluate("x", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size, &status,
                                   &ret);
    unsetenv("QZ_TEST_EVALUATOR_CALL");
    ASSERT_TRUE(ret.isDeferred()) << "the call runs the program: " << ret.word;
    // The session ends while the call runs: the call is aborted, and the evaluator stays inside itself.
    client.reset();
    EXPECT_EQ(liveEvaluators(), before + 1) << "the evaluator is not destroyed under its thread";
    // Let go, the evaluator returns into the kernel, whose thread then ends and destroys it.
    ASSERT_TRUE(letGo());
    for (int tries = 0; tries < 1000 && liveEvaluators() != before; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(liveEvaluators(), before) << "the evaluator's thread let go of what it kept";
}

// A thread that runs on ends the evaluation that the evaluator began at its stop; a thread that runs for a call of
// an evaluation does not, for that evaluation is still inside the evaluator.
TEST_P(EvaluatorBinding, AThreadThatRunsOnEndsTheEvaluationOfItsStopUnlessItRunsForACall)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    auto ends = reinterpret_cast<int (*)(bool)>(dlsym(standIn, "standInEndsOfEvaluation"));
    ASSERT_NE(ends, nullptr);
    write("loop.c", loop_source);
    ASSERT_EQ(run("qzc32 -q -v loop.c").status, 0);
    // The kernel's own check of the rule would show its assertion box on the error stream.
    testing::internal::CaptureStderr();
    KernelClient client;
    client.libraryToGive = standIn;
    ASSERT_TRUE(client.create(path("loop.exe")).isOk());
    ASSERT_TRUE(client.waitForStop());
    const int atEntry = ends(false);
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop());
    EXPECT_GT(ends(false), atEntry) << "the thread ran on and its evaluator's evaluation did not end";
    std::string loop;
    for (const DbkLogEvent& event : client.drainLog())
        if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
            loop = reinterpret_cast<const char*>(event.body);
    ASSERT_FALSE(loop.empty());

    struct Calling {
        explicit Calling(const std::string& address)
        {
            setenv("QZ_TEST_EVALUATOR_CALL", address.c_str(), 1);
            setenv("QZ_TEST_EVALUATOR_RETURN", "1", 1);
        }
        ~Calling()
        {
            unsetenv("QZ_TEST_EVALUATOR_CALL");
            unsetenv("QZ_TEST_EVALUATOR_RETURN");
        }
    } calling(loop);
    const int inside = ends(true);
    char text[64] = {};
    uint32_t editable = 0, location = 0, size = 0;
    int32_t status = -1;
    client.mainThread()->evaluate("x", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size, &status,
                                  &ret);
    ASSERT_TRUE(ret.isDeferred()) << "the call runs the program: " << ret.word;
    EXPECT_EQ(ends(true), inside) << "the thread ran for the call and ended the evaluation that made it";
    // The called loop never returns: the program's end aborts the call, and the evaluation completes.
    DbkRet_t ended;
    client.proc()->terminate(0, &ended);
    ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client.waitForProcessEnd());
    EXPECT_EQ(ends(true), inside);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Assertion failure"), std::string::npos) << errors;
}

// An evaluator that calls into the program and leaves the registers of its call finds the thread's registers of
// the stop again once the evaluation is over: the kernel keeps them from the first call to the end.
TEST_P(EvaluatorBinding, TheRegistersOfTheStopComeBackAfterTheCallsOfAnEvaluation)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    KernelClient client;
    client.libraryToGive = standIn;
    ASSERT_TRUE(client.create(exe_).isOk());
    ASSERT_TRUE(client.waitForStop());
    client.proc()->run(&ret);
    ASSERT_TRUE(client.waitForStop());
    const auto registers = [&] {
        IDbkTContext* context = nullptr;
        client.mainThread()->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        DbkRegisterBlock copy = *block;
        context->Release();
        return copy;
    };
    const DbkRegisterBlock before = registers();
    char address[16];
    std::snprintf(address, sizeof address, "%x", step_);
    setenv("QZ_TEST_EVALUATOR_CALL", address, 1);
    setenv("QZ_TEST_EVALUATOR_SAFE_CALL", "1", 1);
    char text[64] = {};
    uint32_t editable = 0, location = 0, size = 0;
    int32_t status = -1;
    client.mainThread()->evaluate("x", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size, &status,
                                  &ret);
    const bool deferred = ret.isDeferred() && client.waitForCompletion(ret.deferredNumber());
    unsetenv("QZ_TEST_EVALUATOR_CALL");
    unsetenv("QZ_TEST_EVALUATOR_SAFE_CALL");
    ASSERT_TRUE(deferred) << "the call runs the program: " << ret.word;
    EXPECT_STREQ(client.completions.back().payload.eval.resultText, "answered");
    const DbkRegisterBlock after = registers();
    EXPECT_EQ(std::memcmp(&before, &after, 52), 0) << "eip 0x" << std::hex << before.Eip << " became 0x" << after.Eip
                                                   << ", ebx 0x" << before.Ebx << " became 0x" << after.Ebx;
    client.proc()->terminate(0, &ret);
    ASSERT_TRUE(client.waitForProcessEnd());
}

// A program that loads a DLL with one export, stops, unloads it and stops again.
constexpr const char* unload_source = "#include <windows.h>\nint main(void)\n{\n"
                                      "    HMODULE library = LoadLibraryA(\"twice.dll\");\n    DebugBreak();\n"
                                      "    FreeLibrary(library);\n    DebugBreak();\n    return 0;\n}\n";

// The export services answer a module index that the process does not know, one never given or one of a DLL that
// has gone, with nothing, and raise no assertion; the index of a DLL that is there names its export. A DLL without
// debug information is known by its exports alone, one with it by its link unit.
TEST_P(EvaluatorBinding, TheExportServicesAnswerAnUnknownModuleWithNothing)
{
    DbkRet_t ret;
    void* standIn = endOwnProcessAndOpenStandIn();
    ASSERT_NE(standIn, nullptr);
    auto moduleIndex = reinterpret_cast<int32_t (*)(const char*, bool)>(dlsym(standIn, "standInModuleIndex"));
    ASSERT_NE(moduleIndex, nullptr);
    write("twice.c", "int __export twice(int value)\n{\n    return 2 * value;\n}\n");
    write("unload.c", unload_source);
    ASSERT_EQ(run("qzc32 -q -v unload.c").status, 0);
    const std::string nothing = "exports=0 first=0:(none) address=0 name=(none)";
    for (const char* build : {"qzc32 -q -tWD twice.c", "qzc32 -q -v -tWD twice.c"}) {
        SCOPED_TRACE(build);
        ASSERT_EQ(run(build).status, 0);
        testing::internal::CaptureStderr();
        KernelClient client;
        client.libraryToGive = standIn;
        ASSERT_TRUE(client.create(path("unload.exe")).isOk());
        ASSERT_TRUE(client.waitForStop());
        const auto ask = [&](int32_t index, unsigned address) {
            char question[64];
            std::snprintf(question, sizeof question, "%d _twice %x", index, address);
            setenv("QZ_TEST_EVALUATOR_MODULE", question, 1);
            char text[256] = {};
            uint32_t editable = 0, location = 0, size = 0;
            int32_t status = -1;
            client.mainThread()->evaluate("x", text, sizeof text, &editable, 0, 0, 0, 0, nullptr, &location, &size,
                                          &status, &ret);
            unsetenv("QZ_TEST_EVALUATOR_MODULE");
            EXPECT_TRUE(ret.isOk()) << ret.word;
            return std::string(text);
        };

        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForStop()) << "the stop with the DLL loaded";
        const int32_t dll = moduleIndex("twice.dll", false);
        ASSERT_GE(dll, 0) << "the DLL was loaded into the evaluator";
        unsigned twice = 0;
        const std::string live = ask(dll, 0);
        ASSERT_EQ(std::sscanf(live.c_str(), "exports=1 first=%x:_twice", &twice), 1) << live;
        ASSERT_NE(twice, 0u);
        char named[128];
        std::snprintf(named, sizeof named, "exports=1 first=%x:_twice address=%x name=_twice", twice, twice);
        EXPECT_EQ(ask(dll, twice), named);
        for (const int32_t unknown : {-1, 12345})
            EXPECT_EQ(ask(unknown, twice), nothing) << unknown;

        client.proc()->run(&ret);
        ASSERT_TRUE(client.waitForStop()) << "the stop with the DLL unloaded";
        EXPECT_EQ(moduleIndex("twice.dll", true), dll) << "the kernel released the DLL's index";
        EXPECT_EQ(ask(dll, twice), nothing);
        client.proc()->terminate(0, &ret);
        ASSERT_TRUE(client.waitForProcessEnd());
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("Assertion failure"), std::string::npos) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(OnThisMachine, EvaluatorBinding, testing::Values(Host::local), host_name);

// The objects of this machine's kernel as a client meets them, on a program stopped where it can be evaluated.
class KernelObjects : public Evaluation {};

// Each object answers IID_IUnknown and the ids of its kind, a breakpoint's also IID_IDbkBkPt, with its own face and a
// reference for the caller, and refuses every other id of the kernel with null.
TEST_P(KernelObjects, EachAnswersTheIdsOfItsKindAndRefusesTheOthers)
{
    IDbkAddrBkPt* code = stopAt(step_);
    IDbkProc* proc = client_.proc();
    IDbkThread* thread = client_.mainThread();
    IDbkTContext* context = nullptr;
    thread->getContext(&context);
    IDbkDisasm* disasm = nullptr;
    thread->getDisasm(&disasm);
    IDbkEvaluator* evaluator = nullptr;
    thread->getEvaluator(&evaluator);
    IDbkLinkUnit* unit = nullptr;
    proc->getLinkUnit(client_.linkUnits.back(), &unit);
    IDbkInspect* inspector = nullptr;
    const DbkCodePos here;
    thread->newInsp("total", &here, 0, &inspector);
    // The kernel may call a breakpoint's client until the session ends, after this test's frame.
    static ScriptedBkPtClient sourceOps("evalprog.c", 1);
    IDbkSrcBkPt* source = nullptr;
    proc->newSrcBkPt(&sourceOps, 1, &source);
    ConditionClient& eventOps = bkPtClients_.emplace_back();
    IDbkXEvBkPt* exceptions = nullptr;
    proc->setXEvBkPt(&eventOps, &exceptions);
    IDbkQGEvBkPt* checker = nullptr;
    proc->setQGEvBkPt(&eventOps, &checker);
    IDbkOrbEvBkPt* orb = nullptr;
    proc->setOrbEvBkPt(&eventOps, &orb);
    platform::IClassFactory* factory = nullptr;
    KernelLibrary::get().getClassObject(CLSID_DbkAux, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IDbkAux* aux = nullptr;
    if (factory)
        factory->CreateInstance(nullptr, IID_IDbkAux, reinterpret_cast<void**>(&aux));

    struct Case {
        const char* kind;
        platform::IUnknown* object;
        std::vector<const Guid*> ids; // besides IID_IUnknown
    };
    const Case cases[] = {
        {"class factory", factory, {&IID_IClassFactory}},
        {"auxiliary", aux, {&IID_IDbkAux}},
        {"session", client_.session(), {&IID_IDbkSession}},
        {"process", proc, {&IID_IDbkProc}},
        {"thread", thread, {&IID_IDbkThread}},
        {"context", context, {&IID_IDbkTContext}},
        {"disassembly", disasm, {&IID_IDbkDisasm}},
        {"evaluator", evaluator, {&IID_IDbkEvaluator}},
        {"link unit", unit, {&IID_IDbkLinkUnit}},
        {"inspector", inspector, {&IID_IDbkInspect}},
        {"code breakpoint", code, {&IID_IDbkBkPt, &IID_IDbkAddrBkPt}},
        {"source breakpoint", source, {&IID_IDbkBkPt, &IID_IDbkSrcBkPt}},
        {"exception breakpoint", exceptions, {&IID_IDbkBkPt, &IID_IDbkXEvBkPt}},
        {"checker breakpoint", checker, {&IID_IDbkBkPt, &IID_IDbkQGEvBkPt}},
        {"ORB breakpoint", orb, {&IID_IDbkBkPt, &IID_IDbkOrbEvBkPt}},
    };
    std::vector<Guid> everyId = {IID_IDbkAux, IID_IDbkOrbEvBkPt};
    for (const InterfaceName& name : interface_names())
        everyId.push_back(name.iid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.object == nullptr) {
            ADD_FAILURE() << "no object";
            continue;
        }
        for (const Guid& iid : everyId) {
            SCOPED_TRACE(interface_name(iid));
            const bool answered =
                iid == IID_IUnknown || std::ranges::any_of(c.ids, [&](const Guid* id) { return *id == iid; });
            const uint32_t held = c.object->AddRef() - 1;
            c.object->Release();
            void* face = &everyId;
            EXPECT_EQ(c.object->QueryInterface(iid, &face), answered ? platform::S_OK : platform::E_NOINTERFACE);
            EXPECT_EQ(face, answered ? static_cast<void*>(c.object) : nullptr);
            if (answered && face == c.object) {
                EXPECT_EQ(c.object->Release(), held);
            }
        }
    }

    for (IDbkBkPt* bkPt : std::initializer_list<IDbkBkPt*>{code, source, exceptions, checker, orb}) {
        if (bkPt) {
            proc->delBkPt(bkPt);
            bkPt->Release();
        }
    }
    if (inspector) {
        thread->delInsp(inspector);
        inspector->Release();
    }
    for (platform::IUnknown* held :
         std::initializer_list<platform::IUnknown*>{context, disasm, evaluator, unit, aux, factory})
        if (held)
            held->Release();
}

INSTANTIATE_TEST_SUITE_P(OnThisMachine, KernelObjects, testing::Values(Host::local), host_name);

} // namespace
} // namespace qz::test

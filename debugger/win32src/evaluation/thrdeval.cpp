// A thread's evaluations, inspectors, scopes and variables, each handed to the evaluator that serves the thread.
#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/evaluation/inspect.h"
#include "debugger/win32src/process/thread32.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qz::dbk {

// ---- Evaluation, through the evaluator thread of the process's evaluator

namespace {

// What an evaluation gives back to its caller: the text, cut to the caller's buffer, and the out values.
void copy_result(const Eval32::EvalArgs& args, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    std::strncpy(buffer, args.result.data(), size - 1);
    buffer[size - 1] = 0;
}

} // namespace

HResult W32Thread::evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                            uint32_t sideEffectsAllowed, uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId,
                            const char* format, uint32_t* location, uint32_t* size, int32_t* result, DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::evaluates");
    DbkCodePos position = {fileIndex, line, linkUnitId};
    DbkRet_t outcome;
    for (uint32_t* out : {editable, location, size})
        if (out)
            *out = 0;
    if (result)
        *result = 0;
    // A program that has ended takes its evaluators with it, so the answer for no process comes before the choice of
    // an evaluator: a missing one is then the client's normal case, not a fault of the kernel's bookkeeping.
    const bool noProcess = procView()->processState() == ProcState::NOT_RUNNING;
    Eval32* eval = noProcess ? nullptr : evaluatorFor(this, position);
    if (noProcess) {
        dbkTrace("Eval while no process");
        if (resultBuffer && bufferSize)
            std::snprintf(resultBuffer, bufferSize, "%s", "????");
        outcome = DbkRet_t::err(DbkErr::evalError);
    } else if (!eval || !eval->bound()) {
        // A process has no evaluator yet at its first stop, and none once a restart has taken the old ones: the
        // client is told, as for an evaluator without a compiler library.
        dbkTrace(" ERROR: appropriate evaluator not available");
        outcome = DbkRet_t::err(DbkErr::evalError);
    } else if (eval->args().busy) {
        dbkTrace("nested evaluation error");
        outcome = DbkRet_t::err(DbkErr::nestedEvaluation);
    } else {
        eval->compEvalApi(this);
        eval->setRequest(EvalOp::EVALUATE, expression, bufferSize);
        Eval32::EvalArgs& args = eval->args();
        args.evaluation.sideEffects = static_cast<int32_t>(sideEffectsAllowed);
        args.position = position;
        args.evaluation.format = format ? std::optional<std::string>(format) : std::nullopt;
        outcome = eval->handOver();
        if (outcome.isOk()) {
            copy_result(args, resultBuffer, bufferSize);
            if (editable)
                *editable = static_cast<uint32_t>(args.evaluation.editable);
            if (location)
                *location = args.evaluation.location;
            if (size)
                *size = args.evaluation.size;
            if (result)
                *result = args.returned;
        }
    }
    return give_value(ret, outcome);
}

namespace {

// Modify and evalCondition: the thread's own evaluator, the text and one result word.
DbkRet_t evaluate_text(W32Thread* thread, EvalOp operation, const char* expression, char* resultBuffer,
                       uint32_t bufferSize, int32_t* result, const char* nestedTrace)
{
    if (result)
        *result = 0;
    DbkCodePos none;
    Eval32* eval = evaluatorFor(thread, none);
    if (!eval || !eval->bound()) {
        dbkTrace(" ERROR: appropriate evaluator not available");
        return DbkRet_t::err(DbkErr::evalError);
    }
    if (eval->args().busy) {
        dbkTrace("%s", nestedTrace);
        return DbkRet_t::err(DbkErr::nestedEvaluation);
    }
    eval->compEvalApi(thread);
    eval->setRequest(operation, expression, bufferSize);
    const DbkRet_t outcome = eval->handOver();
    if (outcome.isOk()) {
        copy_result(eval->args(), resultBuffer, bufferSize);
        if (result)
            *result = eval->args().returned;
    }
    return outcome;
}

} // namespace

HResult W32Thread::modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                          DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::modify");
    return give_value(ret, evaluate_text(this, EvalOp::MODIFY, expression, resultBuffer, bufferSize, result,
                                         "nested evaluation/modify error"));
}

HResult W32Thread::evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                                 DbkRet_t* ret)
{
    ApiScope scope(session_, "W32Thread::evalCondition");
    return give_value(ret, evaluate_text(this, EvalOp::EVAL_CONDITION, expression, resultBuffer, bufferSize, result,
                                         "nested eval/evalCondition error"));
}

// ---- Inspectors

HResult W32Thread::newInsp(const char* expression, const DbkCodePos* position, uint32_t options,
                           IDbkInspect** inspector)
{
    ApiScope scope(session_, "W32Thread::newInsp");
    auto* made = new IInspect32(this);
    made->inspect(expression, position, options);
    made->AddRef();
    if (inspector)
        *inspector = made;
    inspectors_.push_back(made);
    return platform::S_OK;
}

HResult W32Thread::newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector)
{
    ApiScope scope(session_, "W32Thread::newInspLocals");
    auto* made = new IInspect32(this);
    made->inspectLocals(position, options);
    made->AddRef();
    if (inspector)
        *inspector = made;
    inspectors_.push_back(made);
    return platform::S_OK;
}

HResult W32Thread::subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector)
{
    ApiScope scope(session_, "W32Thread::subInsp");
    auto* made = new IInspect32(this);
    made->subInspect(dynamic_cast<IInspect32*>(parent), memberOrMethod, index);
    made->AddRef();
    if (inspector)
        *inspector = made;
    inspectors_.push_back(made);
    return platform::S_OK;
}

void W32Thread::releaseInspectors()
{
    for (IInspect32* inspector : std::exchange(inspectors_, {})) {
        inspector->forgetThread();
        inspector->DbkRelease();
    }
}

HResult W32Thread::delInsp(IDbkInspect* inspector)
{
    ApiScope scope(session_, "W32Thread::delInsp");
    auto* real = dynamic_cast<IInspect32*>(inspector);
    if (!dbkCheck(real != nullptr, "(realIp)"))
        return platform::S_OK;
    if (std::erase(inspectors_, real) != 0)
        real->DbkRelease();
    return platform::S_OK;
}

// ---- Scopes and variables, streamed to the client's thread call-backs

namespace {

// The enumeration in progress: the evaluator's call-backs carry no context of ours.
W32Thread* listing_thread = nullptr;
uintptr_t listing_user_data = 0;
std::array<uint32_t, 3> listing_position = {};

// The client is given the number of the scope's record in the thread's table, which getVariableInfo takes back: a
// record of this host's memory has no 32-bit address.
uint32_t scope_to_client(uint32_t, const uint32_t* scope)
{
    IDbkThreadClntOps* ops = listing_thread ? listing_thread->clntOps() : nullptr;
    if (!ops)
        return 0;
    listing_thread->scopes.push_back(
        {scope[0], scope[1], scope[2], listing_position[0], listing_position[1], listing_position[2]});
    uint32_t goOn = 0;
    ops->scopeIter(listing_thread->scopes.size(), listing_user_data, &goOn);
    return goOn;
}

uint32_t variable_to_client(uint32_t, uint32_t frameFlag, uint32_t kindFlags, uint32_t address, const char* type,
                            const char* value, const char* name)
{
    IDbkThreadClntOps* ops = listing_thread ? listing_thread->clntOps() : nullptr;
    if (!ops)
        return 0;
    uint32_t goOn = 0;
    ops->varInfoIter(reinterpret_cast<uintptr_t>(name), reinterpret_cast<uintptr_t>(value),
                     reinterpret_cast<uintptr_t>(type), address, kindFlags, 0, frameFlag, listing_user_data, &goOn);
    return goOn;
}

} // namespace

HResult W32Thread::getScopes(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t word1,
                             uint32_t word2, uintptr_t userData, uint32_t* count)
{
    ApiScope scope(session_, "W32Thread::getScopes");
    DbkCodePos position = {fileIndex, line, linkUnitId};
    const bool placeGiven = fileIndex != 0 || line != 0;
    Eval32* eval = evaluatorFor(this, position);
    // Without a place the evaluator takes the thread's stop, which it knows as module 255 of no file.
    constexpr int32_t no_module = -1, stop_module = 255;
    const int32_t module = placeGiven ? static_cast<int32_t>(position.linkUnitId) : no_module;
    int32_t found = 0;
    if (IDbEval32* evaluator = eval ? eval->compEvalApi(this) : nullptr) {
        scopes.clear();
        listing_thread = this;
        listing_user_data = userData;
        listing_position = {position.fileIndex, position.line,
                            static_cast<uint32_t>(placeGiven ? module : stop_module)};
        found =
            evaluator->getScopes(static_cast<int32_t>(position.fileIndex), static_cast<int32_t>(position.line), module,
                                 static_cast<int32_t>(word1), static_cast<int32_t>(word2), 0, &scope_to_client);
        listing_thread = nullptr;
    }
    if (count)
        *count = static_cast<uint32_t>(found);
    return platform::S_OK;
}

// The first word is the number of a scope that getScopes handed out.
HResult W32Thread::getVariableInfo(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4, uintptr_t userData,
                                   uint32_t* count)
{
    ApiScope scope(session_, "W32Thread::getVariableInfo");
    DbkCodePos none;
    Eval32* eval = evaluatorFor(this, none);
    int32_t found = 0;
    IDbEval32* evaluator = eval ? eval->compEvalApi(this) : nullptr;
    if (evaluator && word1 >= 1 && word1 <= scopes.size()) {
        listing_thread = this;
        listing_user_data = userData;
        found = evaluator->getVariableInfo(scopes[word1 - 1].data(), static_cast<int32_t>(word2),
                                           static_cast<int32_t>(word3), word4, 0, &variable_to_client);
        listing_thread = nullptr;
    }
    if (count)
        *count = static_cast<uint32_t>(found);
    return platform::S_OK;
}

} // namespace qz::dbk

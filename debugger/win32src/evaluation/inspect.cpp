// Inspector objects over the evaluator's inspector blocks.
#include "debugger/win32src/evaluation/inspect.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/evaluation/eval32.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <cstdlib>
#include <iterator>

namespace qz::dbk {
namespace {

constexpr uint32_t failed_flags = 4;
constexpr uint32_t failed_kind = 5;
constexpr uint32_t ranged_flag = 0x10;
constexpr int32_t no_member = -6;

const char* const empty_item = "{}";
const char* const deferred_item = "{...}";

} // namespace

IInspect32::IInspect32(W32ThreadView* thread) : thread_(thread), session_(thread->procView()->session()) {}

IInspect32::~IInspect32()
{
    if (evaluator_)
        evaluator_->detach(this);
}

InterfaceIds IInspect32::interface_ids() const
{
    return platform::interface_list<IID_IDbkInspect>;
}

void IInspect32::DbkRelease()
{
    if (evaluator_ && block_) {
        dbkTrace("~IInspect32, deleting inspector %x, with block %x", traced(this), traced(block_));
        // While this inspector's request is in flight the evaluator thread works on the block: it goes afterwards.
        Eval32::EvalArgs& args = evaluator_->args();
        const bool inFlight = args.inspection.waitingInspector == this && args.busy && !args.completed;
        if (args.inspection.waitingInspector == this)
            args.inspection.waitingInspector = nullptr;
        evaluator_->releaseBlock(block_, inFlight);
    }
    if (evaluator_)
        evaluator_->detach(this);
    block_ = nullptr;
    evaluator_ = nullptr;
    DbkCom::DbkRelease();
}

void IInspect32::forgetThread()
{
    thread_ = nullptr;
    failed_ = true;
}

void IInspect32::forgetEvaluator()
{
    evaluator_ = nullptr;
    block_ = nullptr;
    failed_ = true;
}

bool IInspect32::bind(const DbkCodePos* position, Eval32* wanted)
{
    if (failed_ || !thread_)
        return false;
    DbkCodePos local = position ? *position : DbkCodePos{};
    Eval32* found = wanted ? wanted : evaluatorFor(thread_, local);
    if (!found) {
        // A thread of a process without evaluators has nothing to inspect with. This is traced, not raised as the
        // assertion box: any client of a debug server can ask it, and the box would hold the server for an answer.
        dbkTrace("IInspect32:: unable to determine evaluator!");
        failed_ = true;
        return false;
    }
    position_ = local;
    if (evaluator_) {
        if (evaluator_ == found)
            return true;
        failed_ = true;
        return false;
    }
    IDbEval32* evaluator = found->compEvalApi(thread_);
    if (!evaluator) {
        failed_ = true;
        return false;
    }
    void* block = nullptr;
    evaluator->newInspector(&block);
    if (!block) {
        dbkCheck(false, "(!\"IInspect32:  inspBlockInit failed\")");
        failed_ = true;
        return false;
    }
    evaluator_ = found;
    block_ = block;
    found->attach(this);
    return true;
}

DbkRet_t IInspect32::run()
{
    const DbkRet_t ret = evaluator_->handOver();
    if (ret.isDeferred())
        evaluator_->args().inspection.waitingInspector = this;
    return ret;
}

void IInspect32::inspect(const char* expression, const DbkCodePos* position, uint32_t options)
{
    inspectAs(EvalOp::INSPECT, expression, position, options, "inspect : nested evaluation error");
}

void IInspect32::inspectLocals(const DbkCodePos* position, uint32_t options)
{
    inspectAs(EvalOp::INSPECT_LOCALS, nullptr, position, options, "nested evaluation error");
}

void IInspect32::inspectAs(EvalOp operation, const char* expression, const DbkCodePos* position, uint32_t options,
                           const char* nestedTrace)
{
    status_ = DbkRet_t::ok();
    if (!bind(position)) {
        inspRc_ = -1;
        status_ = DbkRet_t::err(DbkErr::evalError);
        return;
    }
    if (!evaluator_->setRequest(operation, expression, 0)) {
        dbkTrace("%s", nestedTrace);
        status_ = DbkRet_t::err(DbkErr::nestedEvaluation);
        return;
    }
    evaluator_->setEvalThread(thread_);
    Eval32::EvalArgs& args = evaluator_->args();
    args.inspection.block = block_;
    args.position = position_;
    args.inspection.options = options;
    status_ = run();
    inspRc_ = status_.isOk() ? args.returned : 0;
    dbkTrace(status_.isDeferred() ? "inspect deferred" : "inspect completed _inspRc %d", inspRc_);
}

void IInspect32::subInspect(IInspect32* parent, uint32_t memberOrMethod, uint32_t index)
{
    dbkTrace("IInspect32::subinspect this 0x%x parent 0x%x index %d memMeth %d", traced(this), traced(parent), index,
             memberOrMethod);
    status_ = DbkRet_t::ok();
    // A member is inspected with its parent's evaluator, which only a thread of the parent's own process may use: the
    // process lets its evaluators go with its inspectors when it ends.
    const bool sameProcess = parent && parent->thread_ && thread_ && parent->thread_->procView() == thread_->procView();
    if (!sameProcess || parent->failed_ || !parent->evaluator_ || !bind(&parent->position_, parent->evaluator_)) {
        failed_ = true;
        inspRc_ = -1;
        status_ = DbkRet_t::err(DbkErr::evalError);
        return;
    }
    IDbEval32* evaluator = evaluator_->compEvalApi(thread_);
    if (evaluator && (evaluator->inspFlags(parent->block_) & ranged_flag))
        index += static_cast<uint32_t>(evaluator->inspectRangeStartIndex(parent->block_));
    if (!evaluator_->setRequest(EvalOp::SUB_INSPECT, nullptr, 0)) {
        dbkTrace("subinspect : nested evaluation error");
        status_ = DbkRet_t::err(DbkErr::nestedEvaluation);
        return;
    }
    Eval32::EvalArgs& args = evaluator_->args();
    args.inspection.parentBlock = parent->block_;
    args.inspection.block = block_;
    args.inspection.itemKind = static_cast<int32_t>(memberOrMethod);
    args.inspection.index = static_cast<int32_t>(index);
    status_ = run();
    inspRc_ = status_.isOk() ? args.returned : 0;
}

HResult IInspect32::resultsAvailable(uint32_t* flag)
{
    ApiScope scope(session_, "IInspect::resultsAvailable");
    const bool busy = evaluator_ && evaluator_->args().busy && evaluator_->args().inspection.waitingInspector == this;
    if (flag)
        *flag = busy ? DbkRet_t::err(DbkErr::evalError).word : status_.word;
    return platform::S_OK;
}

IDbEval32* IInspect32::accessor(const char* name)
{
    if (failed_ || !evaluator_)
        return nullptr;
    if (!block_) {
        dbkCheck(false, name);
        return nullptr;
    }
    return evaluator_->compEvalApi(thread_);
}

// Asks the evaluator for one of the block's values, or gives a failed inspector's default.
template <class Value, class Ask>
HResult IInspect32::answer(const char* check, Value* out, std::type_identity_t<Value> fallback, Ask ask)
{
    IDbEval32* evaluator = accessor(check);
    if (out)
        *out = evaluator ? static_cast<Value>(ask(*evaluator)) : fallback;
    return platform::S_OK;
}

HResult IInspect32::inspkind(uint32_t* kind)
{
    ApiScope scope(session_, "IInspect32::inspkind");
    return answer("(!\"IInspect32::inspkind no inspector\")", kind, failed_kind,
                  [&](IDbEval32& e) { return e.inspKind(block_); });
}

HResult IInspect32::flags(uint32_t* flags)
{
    ApiScope scope(session_, "IInspect32::flags");
    return answer("(!\"IInspect32::flags no inspector\")", flags, failed_flags,
                  [&](IDbEval32& e) { return e.inspFlags(block_); });
}

HResult IInspect32::memberCount(uint32_t* count)
{
    ApiScope scope(session_, "IInspect32::memberCount");
    return answer("(!\"IInspect32::memberCount no inspector\")", count, 0,
                  [&](IDbEval32& e) { return e.memberCount(block_); });
}

HResult IInspect32::propertyCount(uint32_t* count)
{
    ApiScope scope(session_, "IInspect32::propertyCount");
    return answer("(!\"IInspect32::propertyCount no inspector\")", count, 0,
                  [&](IDbEval32& e) { return e.propertyCount(block_); });
}

HResult IInspect32::methodCount(uint32_t* count)
{
    ApiScope scope(session_, "IInspect32::methodCount");
    return answer("(!\"IInspect32::methodCount no inspector\")", count, 0,
                  [&](IDbEval32& e) { return e.methodCount(block_); });
}

HResult IInspect32::titleLine(const char** text)
{
    ApiScope scope(session_, "IInspect32::titleLine");
    return answer("(!\"IInspect32::titleLine no inspector\")", text, nullptr,
                  [&](IDbEval32& e) { return e.titleLine(block_); });
}

HResult IInspect32::typeName(const char** text)
{
    ApiScope scope(session_, "IInspect32::typeName");
    return answer("(!\"IInspect32::typeName no inspector\")", text, nullptr,
                  [&](IDbEval32& e) { return e.typeName(block_); });
}

// The evaluator gives the address as its text; the interface's word is that text's number.
HResult IInspect32::address(uint32_t* address)
{
    ApiScope scope(session_, "IInspect32::address");
    IDbEval32* evaluator = accessor("(!\"IInspect32::address no inspector\")");
    const char* text = evaluator ? evaluator->address(block_) : nullptr;
    if (address)
        *address = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
    return platform::S_OK;
}

HResult IInspect32::value(const char** text)
{
    ApiScope scope(session_, "IInspect32::value");
    return answer("(!\"IInspect32::value no inspector\")", text, nullptr,
                  [&](IDbEval32& e) { return e.value(block_); });
}

HResult IInspect32::originalString(const char** text)
{
    ApiScope scope(session_, "IInspect32::originalString");
    return answer("(!\"IInspect32::originalString no inspector\")", text, nullptr,
                  [&](IDbEval32& e) { return e.originalString(block_); });
}

HResult IInspect32::errStr(const char** text)
{
    ApiScope scope(session_, "IInspect32::errStr");
    return answer("(!\"IInspect32::errStr no inspector\")", text, nullptr,
                  [&](IDbEval32& e) { return e.lastErrorText(); });
}

HResult IInspect32::setInspectRange(uint32_t start, uint32_t count)
{
    ApiScope scope(session_, "IInspect32::setInspectRange");
    if (IDbEval32* evaluator = accessor("(!\"IInspect32::setInspectRange no inspector\")"))
        evaluator->setInspectRange(block_, static_cast<int32_t>(start), static_cast<int32_t>(count));
    return platform::S_OK;
}

HResult IInspect32::inspectRangeStartIndex(uint32_t* index)
{
    ApiScope scope(session_, "IInspect32::inspectRangeStartIndex");
    return answer("(!\"IInspect32::inspectRangeStartIndex no inspector\")", index, 0,
                  [&](IDbEval32& e) { return static_cast<uint32_t>(e.inspectRangeStartIndex(block_)); });
}

HResult IInspect32::objectSourcePos(DbkCodePos* position)
{
    ApiScope scope(session_, "IInspect32::objectSourcePos");
    return answer("(!\"IInspect32::objectSourcePos no inspector\")", position, DbkCodePos{},
                  [&](IDbEval32& e) { return evaluator_->exportPos(e.objectSourcePos(block_)); });
}

HResult IInspect32::inspRc(uint32_t* rc)
{
    return guarded_read(session_, "IInspect32::inspRc", rc,
                        [&] { return static_cast<uint32_t>(failed_ ? -1 : inspRc_); });
}

HResult IInspect32::verifyInspector(uint32_t* result)
{
    ApiScope scope(session_, "IInspect32::verifyInspector");
    IDbEval32* evaluator = accessor("(!\"IInspect32::verifyInspector no inspector\")");
    if (result)
        *result = static_cast<uint32_t>(evaluator ? evaluator->verifyInspector(block_) : -1);
    return platform::S_OK;
}

HResult IInspect32::getMeth(uint32_t index, const char** text1, const char** text2, const char** text3, uint32_t* word,
                            uint32_t* code, uint32_t* status)
{
    ApiScope scope(session_, "IInspect32::getMeth");
    IDbEval32* evaluator = accessor("(!\"IInspect32::getMeth no inspector\")");
    if (!evaluator)
        return static_cast<HResult>(-1);
    uint32_t flags = 0;
    const int32_t returned =
        evaluator->getMethod(block_, static_cast<int32_t>(index), text1, text2, text3, word, &flags);
    if (code)
        *code = static_cast<uint32_t>(returned);
    return give_value(status, flags);
}

HResult IInspect32::setOptions(uint32_t option, uint32_t, uint32_t value1, uint32_t value2, uint32_t value3,
                               uint32_t* result)
{
    ApiScope scope(session_, "IInspect32::setOptions");
    IDbEval32* evaluator = accessor("(!\"IInspect32::setOptions no inspector\")");
    if (evaluator)
        evaluator->setInspectOptions(block_, option, value1, value2, value3);
    if (result)
        *result = evaluator ? 0 : static_cast<uint32_t>(-1);
    return platform::S_OK;
}

HResult IInspect32::setDisplayFlags(uint32_t flags, uint32_t* previous)
{
    ApiScope scope(session_, "IInspect32::setDisplayFlags");
    if (!dbkCheck(previous != nullptr, "(setFlags != NULL)"))
        return platform::S_OK;
    IDbEval32* evaluator = accessor("(!\"IInspect32::setDisplayFlags no inspector\")");
    *previous = evaluator ? static_cast<uint32_t>(evaluator->setDisplayFlags(block_, static_cast<int32_t>(flags))) : 0;
    return platform::S_OK;
}

HResult IInspect32::refreshInspector(uint32_t* result)
{
    ApiScope scope(session_, "IInspect32::refreshInspector");
    int32_t answer = -1;
    if (!failed_ && evaluator_ && block_) {
        if (inspRc_ != 0) {
            answer = inspRc_;
        } else if (evaluator_->setRequest(EvalOp::REFRESH_INSPECTOR, nullptr, 0)) {
            evaluator_->setEvalThread(thread_);
            evaluator_->args().inspection.block = block_;
            status_ = run();
            answer = status_.isOk() ? evaluator_->args().returned : 0;
        } else {
            dbkTrace("nested evaluation error");
        }
    }
    if (result)
        *result = static_cast<uint32_t>(answer);
    return platform::S_OK;
}

DbkRet_t IInspect32::readItem(EvalOp operation, uint32_t index, const char** text1, const char** text2,
                              const char** text3, uint32_t* code)
{
    const char** texts[] = {text1, text2, text3};
    for (const char** text : texts)
        if (text)
            *text = empty_item;
    if (code)
        *code = static_cast<uint32_t>(no_member);
    if (failed_ || !evaluator_ || !block_)
        return DbkRet_t::err(DbkErr::evalError);
    if (!evaluator_->setRequest(operation, nullptr, 0))
        return DbkRet_t::err(DbkErr::nestedEvaluation);
    evaluator_->setEvalThread(thread_);
    Eval32::EvalArgs& args = evaluator_->args();
    args.item.block = block_;
    args.item.index = static_cast<int32_t>(index);
    const DbkRet_t ret = run();
    // A deferred read shows that its texts are on their way; apiComplete brings them.
    for (size_t i = 0; i < std::size(texts); ++i)
        if (texts[i] && !ret.isErr())
            *texts[i] = ret.isOk() ? args.item.texts[i] : deferred_item;
    if (code && !ret.isErr())
        *code = ret.isOk() ? static_cast<uint32_t>(args.returned) : 0;
    return ret;
}

HResult IInspect32::getMember(uint32_t index, const char** text1, const char** text2, const char** text3,
                              uint32_t* word1, uint32_t* word2, uint32_t* word3, uint32_t* code, uint32_t* status)
{
    ApiScope scope(session_, "IInspect32::getMember");
    if (word2)
        *word2 = 0;
    if (word3)
        *word3 = 0;
    const DbkRet_t ret = readItem(EvalOp::GET_MEMBER, index, text1, text2, text3, code);
    if (ret.isOk()) {
        const Eval32::EvalArgs& args = evaluator_->args();
        if (word1)
            *word1 = args.item.address;
        if (word2)
            *word2 = args.item.flags;
        dbkTrace("GetMember completed apiRC %d", args.returned);
    }
    if (status)
        *status = ret.word;
    return platform::S_OK;
}

HResult IInspect32::getProperty(uint32_t index, const char** text1, const char** text2, const char** text3,
                                uint32_t* word, uint32_t* code, uint32_t* status)
{
    ApiScope scope(session_, "IInspect32::getProperty");
    if (word)
        *word = 0;
    const DbkRet_t ret = readItem(EvalOp::GET_PROPERTY, index, text1, text2, text3, code);
    if (ret.isOk() && word)
        *word = evaluator_->args().item.flags;
    if (status)
        *status = ret.word;
    return platform::S_OK;
}

namespace {

DbkRet_t change_value(IInspect32& inspector, Eval32* evaluator, void* block, EvalOp operation, uint32_t index,
                      const char* text, W32ThreadView* thread, int32_t* returned)
{
    *returned = 0;
    if (inspector.failed() || !evaluator || !block)
        return DbkRet_t::err(DbkErr::evalError);
    if (!evaluator->setRequest(operation, text, 0))
        return DbkRet_t::err(DbkErr::nestedEvaluation);
    evaluator->setEvalThread(thread);
    evaluator->args().item.block = block;
    evaluator->args().item.index = static_cast<int32_t>(index);
    const DbkRet_t ret = evaluator->handOver();
    if (ret.isOk())
        *returned = evaluator->args().returned;
    return ret;
}

} // namespace

HResult IInspect32::changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret)
{
    ApiScope scope(session_, "IInspect32::changeInspectValue");
    int32_t returned = 0;
    const DbkRet_t outcome =
        change_value(*this, evaluator_, block_, EvalOp::CHANGE_INSPECT_VALUE, index, text, thread_, &returned);
    if (result)
        *result = static_cast<uint32_t>(returned);
    return give_value(ret, outcome);
}

HResult IInspect32::changePropertyValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret)
{
    ApiScope scope(session_, "IInspect32::changePropertyValue");
    int32_t returned = 0;
    const DbkRet_t outcome =
        change_value(*this, evaluator_, block_, EvalOp::CHANGE_PROPERTY_VALUE, index, text, thread_, &returned);
    if (result)
        *result = static_cast<uint32_t>(returned);
    return give_value(ret, outcome);
}

} // namespace qz::dbk

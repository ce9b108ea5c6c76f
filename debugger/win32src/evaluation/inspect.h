// Inspector objects: the debugger's inspector windows and locals view, each a thin object around an inspector block
// that lives inside the compiler's evaluator. The operations that evaluate (inspect, sub-inspect, refresh, member
// and property reads, value changes) run on the evaluator thread and may be deferred by calls into the program, such
// as a property's getter; the plain accessors ask the evaluator directly. An inspector binds to the first evaluator
// it is used with; one that could not bind, or whose block could not be made, is failed and answers with defaults.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/evaluation/eval32.h"

#include <type_traits>

namespace qz::dbk {

class SessionView;
class W32ThreadView;

class IInspect32 final : public DbkObject<IDbkInspect>, public EvaluatorUser, public WaitingInspector {
public:
    explicit IInspect32(W32ThreadView* thread);

    HResult resultsAvailable(uint32_t* flag) override;
    HResult inspkind(uint32_t* kind) override;
    HResult flags(uint32_t* flags) override;
    HResult memberCount(uint32_t* count) override;
    HResult propertyCount(uint32_t* count) override;
    HResult methodCount(uint32_t* count) override;
    HResult titleLine(const char** text) override;
    HResult typeName(const char** text) override;
    HResult address(uint32_t* address) override;
    HResult value(const char** text) override;
    HResult originalString(const char** text) override;
    HResult errStr(const char** text) override;
    HResult setInspectRange(uint32_t start, uint32_t count) override;
    HResult inspectRangeStartIndex(uint32_t* index) override;
    HResult objectSourcePos(DbkCodePos* position) override;
    HResult getMember(uint32_t index, const char** text1, const char** text2, const char** text3, uint32_t* word1,
                      uint32_t* word2, uint32_t* word3, uint32_t* code, uint32_t* status) override;
    HResult getProperty(uint32_t index, const char** text1, const char** text2, const char** text3, uint32_t* word,
                        uint32_t* code, uint32_t* status) override;
    HResult getMeth(uint32_t index, const char** text1, const char** text2, const char** text3, uint32_t* word,
                    uint32_t* code, uint32_t* status) override;
    HResult inspRc(uint32_t* rc) override;
    HResult refreshInspector(uint32_t* result) override;
    HResult verifyInspector(uint32_t* result) override;
    HResult changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override;
    HResult changePropertyValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override;
    HResult setOptions(uint32_t option, uint32_t ignored, uint32_t value1, uint32_t value2, uint32_t value3,
                       uint32_t* result) override;
    HResult setDisplayFlags(uint32_t flags, uint32_t* previous) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IInspect32"; }
    void DbkRelease() override;

    // The evaluating operations that the thread's newInsp, newInspLocals and subInsp start.
    void inspect(const char* expression, const DbkCodePos* position, uint32_t options);
    void inspectLocals(const DbkCodePos* position, uint32_t options);
    void subInspect(IInspect32* parent, uint32_t memberOrMethod, uint32_t index);
    // A deferred inspect has been answered.
    void deferredDone(int32_t returned) override
    {
        inspRc_ = returned;
        status_ = DbkRet_t::ok();
    }
    IDbkInspect* asInterface() override { return this; }
    bool failed() const { return failed_; }
    // The thread is going: the inspector stays, but answers with its defaults.
    void forgetThread();
    // The evaluator is going, and its blocks with it: the inspector stays, but answers with its defaults.
    void forgetEvaluator() override;

private:
    ~IInspect32() override;
    // Binds to the evaluator that owns `position` (or the thread's own) and makes the block; false when failed.
    bool bind(const DbkCodePos* position, Eval32* wanted = nullptr);
    // The evaluator announced and in its state for a plain accessor, or null for a failed inspector.
    IDbEval32* accessor(const char* name);
    // Runs a set request; the status says whether it completed, was deferred or found the evaluator busy.
    DbkRet_t run();
    void inspectAs(EvalOp operation, const char* expression, const DbkCodePos* position, uint32_t options,
                   const char* nestedTrace);
    template <class Value, class Ask>
    HResult answer(const char* check, Value* out, std::type_identity_t<Value> fallback, Ask ask);
    // A member or property read: the texts and code that the caller sees before, while and after the evaluation.
    DbkRet_t readItem(EvalOp operation, uint32_t index, const char** text1, const char** text2, const char** text3,
                      uint32_t* code);

    W32ThreadView* thread_;
    SessionView* session_;
    bool failed_ = false;
    DbkRet_t status_;
    int32_t inspRc_ = 0;
    Eval32* evaluator_ = nullptr;
    void* block_ = nullptr;
    DbkCodePos position_;
};

} // namespace qz::dbk

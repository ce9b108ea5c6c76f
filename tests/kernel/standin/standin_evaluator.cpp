// A stand-in for the compiler library's evaluator, for the kernel's version rule: it tells the version that
// QZ_TEST_EVALUATOR_VERSION holds (hexadecimal) and answers every evaluation with "answered". When
// QZ_TEST_EVALUATOR_CALL names an address (hexadecimal), an evaluation calls the program there and, once the call has
// ended, stays inside the evaluator until the test calls standInLetGo, as an evaluator that hangs would, unless
// QZ_TEST_EVALUATOR_RETURN is set; with QZ_TEST_EVALUATOR_SAFE_CALL set as well, it calls there through the kernel's
// safe-call code, without arguments, and leaves the registers of the call as they are. It counts the evaluators that it
// has made and that are not destroyed yet, and the ends of evaluations that the kernel asked for, among them those that
// came while an evaluation was inside it. It gives each module that the kernel loads into it an index of its own and
// keeps which it was asked to release; when QZ_TEST_EVALUATOR_MODULE holds "index name address" (decimal, text,
// hexadecimal), an evaluation asks the kernel's export services about that module and answers with what they said.
#include "compiler/ide/dbeval32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool letGo = false;
    bool ended = false;
};

std::atomic<int> live_evaluators{0};
std::mutex options_mutex;
std::string options_handed; // "kind=value;" for each option that the kernel handed to an evaluator
std::atomic<int> ends_of_evaluation{0};
std::atomic<int> ends_inside_evaluation{0};
std::atomic<bool> inside_evaluation{false};
std::mutex modules_mutex;
std::vector<std::pair<std::string, int32_t>> modules_loaded; // file name and index, in the order of loading
std::vector<int32_t> modules_released;

Hold& hold()
{
    static Hold state;
    return state;
}

// Calls the program at `address` and then waits, at most a minute, for the test to let it go.
void call_and_hang(DbEval32ClntOps* services, uint32_t address)
{
    if (services->startFuncCall() != 0)
        services->callFunction(address);
    if (std::getenv("QZ_TEST_EVALUATOR_RETURN"))
        return;
    Hold& state = hold();
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::minutes(1), [&] { return state.letGo; });
    state.ended = true;
    state.changed.notify_all();
}

// Asks the export services about the module of `index`: how many named exports it has, its first one, the address
// of `name` and the name at `address`, as "exports=N first=ADDRESS:NAME address=ADDRESS name=NAME".
std::string ask_exports(DbEval32ClntOps* services, int32_t index, const char* name, uint32_t address)
{
    const uint32_t count = services->getNamedExports(index);
    const char* first = nullptr;
    const uint32_t firstAddress = services->getNamedExportItem(index, 0, &first);
    const uint32_t found = services->getExportAddress(index, name, nullptr);
    const char* named = services->getExportName(index, address);
    char text[512];
    std::snprintf(text, sizeof text, "exports=%u first=%x:%s address=%x name=%s", count, firstAddress,
                  first ? first : "(none)", found, named ? named : "(none)");
    return text;
}

// A call of the function at `address` as the compiler's evaluator makes one, but without putting the registers back.
void call_through_safe_code(DbEval32ClntOps* services, uint32_t address)
{
    const uint32_t back = services->startFuncCall();
    if (back == 0)
        return;
    uint8_t registers[174] = {};
    services->getRegisters(registers);
    const auto store = [&](size_t offset, uint32_t value) { std::memcpy(registers + offset, &value, sizeof value); };
    store(4, address); // ebx: the function
    store(16, 0);      // esi: no argument words
    store(20, 0);      // edi
    store(24, back);   // ebp: where the call returns
    services->setRegisters(registers);
    services->callFunction(0);
    services->doneFuncCall();
}

class StandInEvaluator final : public IDbEval32 {
public:
    StandInEvaluator(uint32_t version, DbEval32ClntOps* services) : version_(version), services_(services)
    {
        ++live_evaluators;
    }

    void reserved_vt1() override {}
    void reserved_vt2() override {}
    void reserved_vt3() override {}
    void setServices(DbEval32ClntOps*) override {}
    uint32_t version() override { return version_; }
    void setOption(uint32_t kind, const char* value) override
    {
        std::lock_guard lock(options_mutex);
        options_handed += std::to_string(kind) + "=" + (value ? value : "(none)") + ";";
    }
    void spareA() override {}
    void destroy() override { delete this; }
    void endEvaluation() override
    {
        ++ends_of_evaluation;
        if (inside_evaluation)
            ++ends_inside_evaluation;
    }
    void debuggeeAttached() override {}
    void debuggeeDetached() override {}
    int32_t loadModule(const char* file, uint32_t, const DbEvalSection*, uint32_t*, uint32_t, int32_t,
                       int32_t*) override
    {
        std::lock_guard lock(modules_mutex);
        const auto index = static_cast<int32_t>(100 + modules_loaded.size());
        modules_loaded.emplace_back(file ? file : "", index);
        return index;
    }
    void releaseModule(int32_t module, int32_t) override
    {
        std::lock_guard lock(modules_mutex);
        modules_released.push_back(module);
    }
    uint32_t findLineCodes(int32_t, int32_t, int32_t, uint32_t*) override { return {}; }
    uint32_t findLineCodesIter(int32_t, int32_t, int32_t, DbEvalLineCallback) override { return {}; }
    uint32_t getSrcLines(int32_t, int32_t, int32_t, DbEvalLineCallback) override { return {}; }
    DbEvalSourcePos findSourceLine(uint32_t, uint32_t*, uint32_t*) override { return {}; }
    uint32_t getFileCount(int32_t) override { return {}; }
    const char* getFileName(int32_t, int16_t) override { return {}; }
    void setFileName(int32_t, int16_t, const char*) override {}
    uint32_t getCompUnitCount(int32_t) override { return {}; }
    uint32_t getCompUnitNames(int32_t, uint32_t, DbEvalUnitCallback) override { return {}; }
    uint32_t getFuncEntryPoints(int32_t, DbEvalEntryCallback) override { return {}; }
    uint32_t getCompUnitEntryPoints(int32_t, DbEvalRangeCallback) override { return {}; }
    uint32_t getEntryPointInfo(uint32_t, uint32_t, DbEvalLineEntryCallback) override { return {}; }
    int32_t describeSymbol(uint32_t, char*, uint32_t) override { return {}; }
    uint32_t getSymbolAddress(int32_t, const char*) override { return {}; }
    int32_t spareB() override { return {}; }
    int32_t evaluate(const char*, char* result, uint32_t size, int32_t*, int32_t, int32_t, int32_t, int32_t,
                     const char*, uint32_t*, uint32_t*) override
    {
        inside_evaluation = true;
        if (const char* call = std::getenv("QZ_TEST_EVALUATOR_CALL")) {
            const auto address = static_cast<uint32_t>(std::strtoul(call, nullptr, 16));
            if (std::getenv("QZ_TEST_EVALUATOR_SAFE_CALL"))
                call_through_safe_code(services_, address);
            else
                call_and_hang(services_, address);
        }
        inside_evaluation = false;
        std::string answer = "answered";
        if (const char* module = std::getenv("QZ_TEST_EVALUATOR_MODULE")) {
            int index = 0;
            char name[128] = {};
            unsigned address = 0;
            if (std::sscanf(module, "%d %127s %x", &index, name, &address) == 3)
                answer = ask_exports(services_, index, name, address);
        }
        std::snprintf(result, size, "%s", answer.c_str());
        return 0;
    }
    int32_t modify(const char*, char*, uint32_t) override { return {}; }
    int32_t evalCondition(const char*, char*, uint32_t) override { return {}; }
    int32_t getCallCount() override { return {}; }
    int32_t getCallHeader(int32_t, char*, uint32_t, uint32_t*) override { return {}; }
    DbEvalSourcePos getCallPos(int32_t, DbEvalSourcePos*, DbEvalSourcePos*, int32_t*) override { return {}; }
    void newInspector(void**) override {}
    void deleteInspector(void*) override {}
    int32_t inspect(const char*, void*, int32_t, int32_t, int32_t, uint32_t) override { return {}; }
    int32_t inspectLocals(void*, int32_t, int32_t, int32_t, uint32_t) override { return {}; }
    int32_t refreshInspector(void*) override { return {}; }
    void spareC(void*) override {}
    int32_t verifyInspector(void*) override { return {}; }
    int32_t subInspect(void*, void*, int32_t, int32_t) override { return {}; }
    int32_t changeInspectValue(void*, int32_t, const char*) override { return {}; }
    int32_t changePropertyValue(void*, int32_t, const char*) override { return {}; }
    const char* lastErrorText() override { return {}; }
    int32_t getMember(void*, int32_t, const char**, const char**, const char**, uint32_t*, uint32_t*) override
    {
        return {};
    }
    int32_t getProperty(void*, int32_t, const char**, const char**, const char**, uint32_t*) override { return {}; }
    int32_t getMethod(void*, int32_t, const char**, const char**, const char**, uint32_t*, uint32_t*) override
    {
        return {};
    }
    int32_t getScopes(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, DbEvalScopeCallback) override
    {
        return {};
    }
    int32_t getVariableInfo(const uint32_t*, int32_t, int32_t, uint32_t, uint32_t, DbEvalVariableCallback) override
    {
        return {};
    }
    int32_t queryProcedureSymbol(uint32_t, char*, uint32_t) override { return {}; }
    int32_t enterContext() override { return {}; }
    qz::StateContext* getContext() override { return {}; }
    void setInspectOptions(void*, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    uint32_t inspFlags(void*) override { return {}; }
    uint32_t inspKind(void*) override { return {}; }
    uint32_t memberCount(void*) override { return {}; }
    uint32_t propertyCount(void*) override { return {}; }
    uint32_t methodCount(void*) override { return {}; }
    const char* titleLine(void*) override { return {}; }
    const char* typeName(void*) override { return {}; }
    const char* address(void*) override { return {}; }
    const char* value(void*) override { return {}; }
    const char* originalString(void*) override { return {}; }
    int32_t setInspectRange(void*, int32_t, int32_t) override { return {}; }
    int32_t inspectRangeStartIndex(void*) override { return {}; }
    DbEvalSourcePos objectSourcePos(void*) override { return {}; }
    int32_t setDisplayFlags(void*, int32_t) override { return {}; }
    int32_t getFileIndex(int32_t, const char*) override { return {}; }
    int32_t isClassDerived(const char*, const char*) override { return {}; }

private:
    ~StandInEvaluator() { --live_evaluators; }
    uint32_t version_;
    DbEval32ClntOps* services_;
};

} // namespace

extern "C" [[gnu::visibility("default")]] IDbEval32* DbEval32InitProc(DbEval32ClntOps* services, uint32_t)
{
    const char* version = std::getenv("QZ_TEST_EVALUATOR_VERSION");
    return new StandInEvaluator(version ? static_cast<uint32_t>(std::strtoul(version, nullptr, 16)) : 0x50002,
                                services);
}

// Lets a hanging evaluation go on and waits, at most a minute, until it has left the evaluator; false if it had not.
extern "C" [[gnu::visibility("default")]] bool standInLetGo()
{
    Hold& state = hold();
    std::unique_lock lock(state.mutex);
    state.letGo = true;
    state.changed.notify_all();
    return state.changed.wait_for(lock, std::chrono::minutes(1), [&] { return state.ended; });
}

// How many of its evaluators the kernel has not destroyed yet.
extern "C" [[gnu::visibility("default")]] int standInLiveEvaluators()
{
    return live_evaluators.load();
}

// How many ends of evaluation the kernel asked for: in all, and while an evaluation was inside the evaluator.
extern "C" [[gnu::visibility("default")]] int standInEndsOfEvaluation(bool insideOnly)
{
    return insideOnly ? ends_inside_evaluation.load() : ends_of_evaluation.load();
}

// The options that the kernel handed to the evaluators, as "kind=value;" each, in order; empties the record.
extern "C" [[gnu::visibility("default")]] const char* standInOptionsHanded()
{
    static std::string taken;
    std::lock_guard lock(options_mutex);
    taken = std::exchange(options_handed, {});
    return taken.c_str();
}

// The index that the evaluator gave the last module loaded whose file name ends in `file`, or -1; with `released` set,
// the index only if the kernel has released it since.
extern "C" [[gnu::visibility("default")]] int32_t standInModuleIndex(const char* file, bool released)
{
    std::lock_guard lock(modules_mutex);
    const std::string ending = file;
    for (auto it = modules_loaded.rbegin(); it != modules_loaded.rend(); ++it) {
        const std::string& name = it->first;
        if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        if (released && std::ranges::find(modules_released, it->second) == modules_released.end())
            return -1;
        return it->second;
    }
    return -1;
}

// What the tests of remote calls share: a source breakpoint that stops once, the line where a thread stands, the
// completion record of a deferred operation and the lines of the fixtures' sources.
#pragma once

#include "platform/files.h"
#include "tests/kernel/client.h"

namespace qz::test {

// A source breakpoint that stops at its first hit.
class LineBreak : public IDbkSrcBkPtClntOps {
public:
    LineBreak(const char* file, uint32_t line) : file_(file), line_(line) {}
    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr, IDbkThread*, uint32_t* answer) override
    {
        *answer = hits++ == 0 ? 1 : 0;
        return platform::S_OK;
    }
    HResult onVerified(uint32_t, uint32_t) override { return platform::S_OK; }
    HResult getFn(const char** name) override
    {
        *name = file_;
        return platform::S_OK;
    }
    HResult getLn(uint32_t* number) override
    {
        *number = line_;
        return platform::S_OK;
    }
    int hits = 0;

private:
    const char* file_;
    uint32_t line_;
};

inline uint32_t line_of(IDbkProc* proc, IDbkThread* thread, KernelClient& client)
{
    uint32_t start = 0, size = 0;
    DbkCodePos position;
    proc->findSourceLine(client.eip(thread), &start, &size, &position);
    return position.line;
}

// The completion of the deferred operation with that number; an empty record when none has come.
inline DbkErrInfo completion(const KernelClient& client, uint32_t deferredNumber)
{
    for (const DbkErrInfo& info : client.completions)
        if (info.deferredNumber == deferredNumber)
            return info;
    return {};
}

// The line of a fixture's source that holds the text.
inline uint32_t fixture_line(const std::string& name, const std::string& text)
{
    const std::string source =
        platform::read_text_file(source_file("tests/kernel/fixtures/inputs/" + name)).value_or("");
    uint32_t line = 1;
    for (size_t at = 0; at < source.size(); ++line) {
        const size_t end = std::min(source.find('\n', at), source.size());
        if (source.compare(at, end - at, text) == 0 || source.substr(at, end - at).find(text) != std::string::npos)
            return line;
        at = end + 1;
    }
    return 0;
}

// The function of the server that a call reaches: its source, and the lines from the one with `first` up to the one
// with `last`.
struct ServerFunction {
    std::string source;
    std::string first;
    std::string last;
    bool holds(uint32_t line) const { return line >= fixture_line(source, first) && line < fixture_line(source, last); }
};

// From a stop of the client's main thread at a call to the server: a statement step into the call gives way to a
// stop in the server, inside the called function. The session holds both processes, and each has stopped `stops`
// times so far. `callee` is the server's thread, stopped there, for the caller to release.
inline void step_into_server(KernelClient& client, IDbkProc* server, const ServerFunction& function, size_t stops,
                             IDbkThread** callee)
{
    IDbkThread* caller = client.mainThread();
    DbkRet_t ret;
    caller->stmtStep(1, &ret);
    ASSERT_TRUE(ret.isDeferred());
    ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
    EXPECT_EQ(completion(client, ret.deferredNumber()).errCode, DbkErr::threadGone);
    ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") == stops + 1; }, "the stop in the server"));
    DbkThreadId_t ids[8] = {};
    uint32_t count = 0;
    server->getThreadIds(ids, 8, &count, &ret);
    ASSERT_GE(count, 1u);
    server->getThread(ids[0], callee);
    ASSERT_NE(*callee, nullptr);
    const uint32_t line = line_of(server, *callee, client);
    EXPECT_TRUE(function.holds(line)) << line;
    EXPECT_EQ(client.whyStopped(*callee), static_cast<uint32_t>(DbkTStop::STEP_DONE));
}

// The client's main thread has stopped after its call, on one of the `after` lines that follow `callLine`.
inline void expect_back_in_caller(KernelClient& client, uint32_t callLine, uint32_t after)
{
    IDbkThread* caller = client.mainThread();
    EXPECT_EQ(client.whyStopped(caller), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    const uint32_t back = line_of(client.proc(), caller, client);
    EXPECT_GT(back, callLine);
    EXPECT_LE(back, callLine + after);
}

// Into the server's function by a statement step, and stepping on from there line by line: the step that leaves the
// function gives way to the step that goes on in the client, which ends after the call.
inline void step_across(KernelClient& client, IDbkProc* server, const ServerFunction& function, uint32_t callLine,
                        uint32_t after, size_t stops)
{
    IDbkThread* callee = nullptr;
    step_into_server(client, server, function, stops, &callee);
    if (!callee)
        return;
    bool returned = false;
    DbkRet_t ret;
    for (int steps = 0; steps < 8 && !returned; ++steps) {
        const size_t before = client.count("ntfyThread(2)");
        callee->stmtStep(1, &ret);
        ASSERT_TRUE(ret.isDeferred());
        ASSERT_TRUE(client.waitForCompletion(ret.deferredNumber()));
        returned = completion(client, ret.deferredNumber()).errCode == DbkErr::threadGone;
        ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") > before; }, "the step's stop"));
        if (!returned) {
            const uint32_t line = line_of(server, callee, client);
            EXPECT_TRUE(function.holds(line)) << line;
        }
    }
    callee->Release();
    ASSERT_TRUE(returned);
    expect_back_in_caller(client, callLine, after);
}

// Into the server's function by a statement step, and out of it by a return from the function: the return goes back
// to the caller as the step out does, the server's thread running on and the client's stopping after the call.
inline void return_across(KernelClient& client, IDbkProc* server, const ServerFunction& function, uint32_t callLine,
                          uint32_t after, size_t stops)
{
    IDbkThread* callee = nullptr;
    step_into_server(client, server, function, stops, &callee);
    if (!callee)
        return;
    DbkRet_t ret;
    callee->returnFromFunction(&ret);
    EXPECT_TRUE(ret.isDeferred());
    const bool completed = ret.isDeferred() && client.waitForCompletion(ret.deferredNumber());
    EXPECT_TRUE(completed);
    if (completed) {
        EXPECT_EQ(completion(client, ret.deferredNumber()).errCode, DbkErr::threadGone);
    }
    const bool back = client.waitFor([&] { return client.count("ntfyThread(2)") == stops + 2; }, "the caller's stop");
    DbkTState state = DbkTState::STOPPED;
    callee->threadState(&state);
    callee->Release();
    ASSERT_TRUE(back);
    EXPECT_NE(state, DbkTState::STOPPED);
    expect_back_in_caller(client, callLine, after);
}

} // namespace qz::test

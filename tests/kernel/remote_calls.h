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

} // namespace qz::test

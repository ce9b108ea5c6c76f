// What the tests of source lines, breakpoints and statement steps share: a client that keeps what the line
// enumerations give it, a breakpoint's scripted call-backs, and a session on a program compiled with debug
// information.
#pragma once

#include "tests/kernel/client.h"

#include "platform/files.h"

#include <sstream>
#include <strings.h>

namespace qz::test {

// The text of a C program among the kernel's test inputs, and the number of its first line that holds the text.
inline std::string input_source(const std::string& name)
{
    return platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".c")).value_or("");
}

inline uint32_t input_line_of(const std::string& name, const std::string& text)
{
    std::istringstream lines(input_source(name));
    std::string line;
    for (uint32_t number = 1; std::getline(lines, line); ++number)
        if (line.find(text) != std::string::npos)
            return number;
    ADD_FAILURE() << "no line holds " << text;
    return 0;
}

class LinesClient : public KernelClient {
public:
    std::vector<uint32_t> lineCodes;
    size_t lineCodeLimit = 1000;
    std::vector<uint32_t> srcLines;
    uint32_t srcLineContext = 0;
    size_t srcLineLimit = 1000;
    std::vector<std::pair<std::string, uint32_t>> entryPoints;
    std::vector<uint32_t> entryPointAnswers; // answered in turn, 1 after their end
    std::vector<std::string> compUnits;

    HResult findLineCodesIter(DbkTargetAddr address, uint32_t* result) override
    {
        lineCodes.push_back(address);
        *result = lineCodes.size() < lineCodeLimit ? 1 : 0;
        return platform::S_OK;
    }
    HResult getSrcLinesIter(uint32_t line, uint32_t context, uint32_t* result) override
    {
        srcLines.push_back(line);
        srcLineContext = context;
        *result = srcLines.size() < srcLineLimit ? 1 : 0;
        return platform::S_OK;
    }
    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** clntOps) override
    {
        KernelClient::ntfyLinkUnitDelta(linkUnitId, added, hasDebugInfo, clntOps);
        *clntOps = this;
        return platform::S_OK;
    }
    HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t, uint32_t, uint32_t* result) override
    {
        const size_t at = entryPoints.size();
        entryPoints.emplace_back(name ? name : "", address);
        *result = at < entryPointAnswers.size() ? entryPointAnswers[at] : 1;
        return platform::S_OK;
    }
    HResult compUnitInfo(const char* name, uint32_t, uint32_t, uint32_t, uint32_t* result) override
    {
        compUnits.emplace_back(name ? name : "");
        *result = 1;
        return platform::S_OK;
    }
};

// A breakpoint's call-back object: it answers each hit from a script (0 after its end) and records every call. Given
// the address breakpoint that it serves, each hit also keeps what occurInfo says while the hit is reported.
class ScriptedBkPtClient : public IDbkSrcBkPtClntOps {
public:
    struct Hit {
        uint32_t address;
        uint32_t dataAddress;
        uint32_t writeFlag;
        uint32_t valid;
    };

    ScriptedBkPtClient(std::string fileName, uint32_t lineNumber) : file(std::move(fileName)), line(lineNumber) {}

    std::vector<uint32_t> answers;
    std::vector<Hit> hits;
    std::vector<std::pair<uint32_t, uint32_t>> verified;
    IDbkAddrBkPt* addrBkPt = nullptr;
    std::string file;
    uint32_t line;

    HResult QueryInterface(const Guid&, void** out) override
    {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult whenOccurs(DbkTargetAddr address, IDbkThread*, uint32_t* answer) override
    {
        Hit hit = {address, 0, 0, 0};
        if (addrBkPt)
            addrBkPt->occurInfo(&hit.dataAddress, &hit.writeFlag, &hit.valid);
        *answer = hits.size() < answers.size() ? answers[hits.size()] : 0;
        hits.push_back(hit);
        return platform::S_OK;
    }
    HResult onVerified(uint32_t isVerified, uint32_t isInvalid) override
    {
        verified.emplace_back(isVerified, isInvalid);
        return platform::S_OK;
    }
    HResult getFn(const char** name) override
    {
        *name = file.c_str();
        return platform::S_OK;
    }
    HResult getLn(uint32_t* number) override
    {
        *number = line;
        return platform::S_OK;
    }
};

class LinesSession : public KernelSession {
protected:
    // The breakpoints go before their call-back objects, which the tests keep in members of their own.
    void TearDown() override
    {
        if (client_.proc())
            client_.proc()->delAllBkPts();
    }

    // Compiles tests/kernel/inputs/NAME.c with debug information into NAME.exe.
    std::string compileWithLines(const std::string& name, const std::string& options = "")
    {
        write(name + ".c", source(name));
        const Outcome outcome = run("qzc32 -q -v " + options + " " + name + ".c");
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return path(name + ".exe");
    }

    static std::string source(const std::string& name) { return input_source(name); }
    static uint32_t lineOf(const std::string& name, const std::string& text) { return input_line_of(name, text); }

    // Creates the program and leaves it stopped at its entry point.
    void startStopped(const std::string& exe)
    {
        ASSERT_TRUE(client_.create(exe).isOk());
        ASSERT_TRUE(client_.waitForStop());
    }

    // The link unit of the program's own module, the one with debug information (AddRef'ed).
    IDbkLinkUnit* programUnit()
    {
        for (const DbkLinkUnitId_t id : client_.linkUnits) {
            IDbkLinkUnit* unit = nullptr;
            client_.proc()->getLinkUnit(id, &unit);
            uint32_t flag = 0;
            if (unit)
                unit->hasDbgInfo(&flag);
            if (flag)
                return unit;
            if (unit)
                unit->Release();
        }
        return nullptr;
    }

    std::vector<uint32_t> lineCodes(const DbkCodePos& position)
    {
        client_.lineCodes.clear();
        DbkRet_t ret;
        client_.proc()->findLineCodes(&position, 0, 0, &ret);
        EXPECT_TRUE(ret.isOk());
        EXPECT_EQ(ret.count(), client_.lineCodes.size());
        return client_.lineCodes;
    }

    // The position of a file of the program's unit, with line 0; a file index 0 when there is none.
    DbkCodePos fileOf(const std::string& fileName)
    {
        DbkCodePos position;
        IDbkLinkUnit* unit = programUnit();
        if (!unit)
            return position;
        unit->linkUnitId(&position.linkUnitId);
        unit->getFileIndex(fileName.c_str(), &position.fileIndex);
        unit->Release();
        return position;
    }

    // The same position at the line of the input that holds the text.
    DbkCodePos positionOf(const std::string& name, const std::string& text)
    {
        DbkCodePos position = fileOf(name + ".c");
        position.line = lineOf(name, text);
        return position;
    }

    // The source line that an address belongs to (0: none).
    uint32_t lineAt(uint32_t address)
    {
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        client_.proc()->findSourceLine(address, &start, &size, &position);
        return position.line;
    }

    // The address of an export, through the entry points of its module's link unit.
    uint32_t exportAddress(const std::string& module, const std::string& name)
    {
        for (const DbkLinkUnitId_t id : client_.linkUnits) {
            IDbkLinkUnit* unit = nullptr;
            client_.proc()->getLinkUnit(id, &unit);
            if (!unit)
                continue;
            const char* text = nullptr;
            unit->moduleName(&text);
            uint32_t found = 0;
            if (text && strcasecmp(text, module.c_str()) == 0) {
                client_.entryPoints.clear();
                DbkRet_t ret;
                unit->getFuncEntryPoints(&ret);
                for (const auto& [entry, address] : client_.entryPoints)
                    if (entry == name)
                        found = address;
            }
            unit->Release();
            if (found)
                return found;
        }
        return 0;
    }

    // The last debug string of the program, which the inputs make their result.
    std::string lastDebugString()
    {
        std::string result;
        for (;;) {
            DbkLogEvent event;
            uint32_t more = 0;
            client_.proc()->getNextEvent(&event, &more);
            if (!more)
                return result;
            if (event.kind == DbkLogEvent::OUTPUT_DEBUG_STRING)
                result = reinterpret_cast<const char*>(event.body);
        }
    }

    LinesClient client_;
};

} // namespace qz::test

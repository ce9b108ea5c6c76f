// What the tests of source lines, source breakpoints and statement steps share: a client that keeps what the line
// enumerations give it, and a session on a program compiled with debug information.
#pragma once

#include "tests/kernel/client.h"

#include "platform/files.h"

#include <sstream>
#include <strings.h>

namespace qz::test {

class LinesClient : public KernelClient {
public:
    std::vector<uint32_t> lineCodes;
    std::vector<uint32_t> srcLines;
    uint32_t srcLineContext = 0;
    size_t srcLineLimit = 1000;
    std::vector<std::pair<std::string, uint32_t>> entryPoints;
    std::vector<uint32_t> entryPointAnswers; // answered in turn, 1 after their end
    std::vector<std::string> compUnits;

    HResult findLineCodesIter(DbkTargetAddr address, uint32_t* result) override
    {
        lineCodes.push_back(address);
        *result = 1;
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

    static std::string source(const std::string& name)
    {
        return platform::read_text_file(source_file("tests/kernel/inputs/" + name + ".c")).value_or("");
    }

    // The number of the first line of the input that holds the text.
    static uint32_t lineOf(const std::string& name, const std::string& text)
    {
        std::istringstream lines(source(name));
        std::string line;
        for (uint32_t number = 1; std::getline(lines, line); ++number)
            if (line.find(text) != std::string::npos)
                return number;
        ADD_FAILURE() << "no line holds " << text;
        return 0;
    }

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

    // The code address of a line of the program's file.
    uint32_t lineAddress(const std::string& name, const std::string& text)
    {
        IDbkLinkUnit* unit = programUnit();
        if (!unit)
            return 0;
        DbkLinkUnitId_t id = 0;
        unit->linkUnitId(&id);
        uint32_t file = 0;
        unit->getFileIndex((name + ".c").c_str(), &file);
        unit->Release();
        const std::vector<uint32_t> codes = lineCodes({file, lineOf(name, text), id});
        return codes.empty() ? 0 : codes.front();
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

    LinesClient client_;
};

} // namespace qz::test

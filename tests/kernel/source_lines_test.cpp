// Link units and source lines, through the kernel's interfaces: a program compiled with debug information shows its
// file, its lines and its functions, and the process answers addresses with lines and lines with addresses.
#include "tests/kernel/source_lines.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qz::test {
namespace {

class SourceLines : public LinesSession {};

TEST_F(SourceLines, TheProgramsUnitKnowsItsFileLinesAndFunctions)
{
    startStopped(compileWithLines("lines"));
    IDbkLinkUnit* unit = programUnit();
    ASSERT_NE(unit, nullptr);

    uint32_t files = 0;
    unit->getFileCnt(&files);
    ASSERT_GE(files, 1u);
    uint32_t index = 0;
    unit->getFileIndex("lines.c", &index);
    ASSERT_NE(index, 0u);
    const char* name = nullptr;
    unit->getFileName(index, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name).find("lines.c"), std::string::npos);
    uint32_t other = 7;
    unit->getFileIndex("elsewhere.c", &other);
    EXPECT_EQ(other, 0u);

    // Every function of the program reaches the client, and a client that answers 0 ends the list there.
    DbkRet_t ret;
    unit->getFuncEntryPoints(&ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_GE(ret.count(), 3u);
    for (const char* function : {"main", "square", "depth"})
        EXPECT_TRUE(std::ranges::any_of(client_.entryPoints, [&](const auto& entry) {
            return entry.first.find(function) != std::string::npos;
        })) << function;
    client_.entryPoints.clear();
    client_.entryPointAnswers = {1, 0};
    unit->getFuncEntryPoints(&ret);
    EXPECT_EQ(client_.entryPoints.size(), 2u);
    EXPECT_EQ(ret.count(), 2u);

    uint32_t units = 0;
    unit->getCompUnitCnt(&units, &ret);
    EXPECT_EQ(units, 1u);
    unit->getCompUnitNames(1, &ret);
    ASSERT_EQ(client_.compUnits.size(), 1u);
    EXPECT_NE(client_.compUnits[0].find("lines"), std::string::npos);
    unit->Release();
}

TEST_F(SourceLines, LinesAndAddressesAnswerEachOther)
{
    startStopped(compileWithLines("lines"));
    const auto [file, unused, id] = fileOf("LINES.C"); // names compare ignoring case
    ASSERT_NE(file, 0u);

    // The loop body's line has code; each of its addresses maps back to that line.
    const uint32_t body = lineOf("lines", "/* loop body */");
    const std::vector<uint32_t> codes = lineCodes({file, body, id});
    ASSERT_FALSE(codes.empty());
    for (const uint32_t address : codes) {
        uint32_t start = 0, size = 0;
        DbkCodePos position;
        client_.proc()->findSourceLine(address, &start, &size, &position);
        EXPECT_EQ(position, (DbkCodePos{file, body, id})) << std::hex << address;
        EXPECT_EQ(start, address);
        EXPECT_GT(size, 0u);
    }
    // The loop's own line has code in several places (start, test, step); a client answer of 0 ends the list.
    const DbkCodePos loop = positionOf("lines", "for (i = 0; i < 3; ++i)");
    ASSERT_GE(lineCodes(loop).size(), 2u);
    client_.lineCodeLimit = 1;
    EXPECT_EQ(lineCodes(loop).size(), 1u);
    client_.lineCodeLimit = 1000;

    // An address inside the line's code gives the line and where its code starts.
    uint32_t start = 0, size = 0;
    DbkCodePos inside;
    client_.proc()->findSourceLine(codes[0] + 1, &start, &size, &inside);
    EXPECT_EQ(inside.line, body);
    EXPECT_EQ(start, codes[0]);

    // The lines with code from the function square on: its body, ascending, and none of the comment lines above.
    const uint32_t squareBody = lineOf("lines", "int y = x * x;");
    DbkRet_t ret;
    client_.proc()->getSrcLines(file, squareBody - 1, id, 0x5EED, &ret);
    EXPECT_TRUE(ret.isOk());
    ASSERT_GE(client_.srcLines.size(), 4u);
    EXPECT_TRUE(std::ranges::is_sorted(client_.srcLines));
    EXPECT_TRUE(std::ranges::find(client_.srcLines, squareBody) != client_.srcLines.end());
    EXPECT_TRUE(std::ranges::find(client_.srcLines, body) != client_.srcLines.end());
    EXPECT_EQ(client_.srcLines.front() >= squareBody - 1, true);
    EXPECT_EQ(client_.srcLineContext, 0x5EEDu);
    EXPECT_EQ(ret.count(), client_.srcLines.size());
    // A client answer of 0 ends the enumeration at once.
    client_.srcLines.clear();
    client_.srcLineLimit = 1;
    client_.proc()->getSrcLines(file, 1, id, 0, &ret);
    EXPECT_EQ(client_.srcLines.size(), 1u);

    // An address outside any module, and one in a module without lines, have no source position.
    for (const uint32_t address : {0x10u, exportAddress("KERNEL32.DLL", "GetProcAddress")}) {
        DbkCodePos none;
        client_.proc()->findSourceLine(address, &start, &size, &none);
        EXPECT_EQ(none, DbkCodePos{}) << std::hex << address;
    }
    // The reserved link-unit number reaches no unit.
    client_.proc()->getSrcLines(file, 1, 32000, 0, &ret);
    EXPECT_TRUE(ret.isErr());
}

TEST_F(SourceLines, SymbolNamesComeFromLinesOrExports)
{
    startStopped(compileWithLines("lines"));
    const std::vector<uint32_t> codes = lineCodes(positionOf("lines", "int y = x * x;"));
    ASSERT_FALSE(codes.empty());

    char text[64] = {};
    uint32_t found = 0;
    client_.proc()->getNearestSymName(codes[0], text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_NE(std::string(text).find("square"), std::string::npos) << text;
    // A short buffer is cut and still ends inside it.
    char small[4] = {'z', 'z', 'z', 'z'};
    client_.proc()->getNearestSymName(codes[0], small, sizeof small, &found);
    EXPECT_EQ(small[3], 0);

    // The link name belongs to the address where a procedure starts, and to no other.
    IDbkLinkUnit* unit = programUnit();
    ASSERT_NE(unit, nullptr);
    DbkRet_t ret;
    unit->getFuncEntryPoints(&ret);
    unit->Release();
    const auto square = std::ranges::find_if(
        client_.entryPoints, [](const auto& entry) { return entry.first.find("square") != std::string::npos; });
    ASSERT_NE(square, client_.entryPoints.end());
    client_.proc()->getLinkName(square->second, text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_NE(std::string(text).find("square"), std::string::npos) << text;
    client_.proc()->getLinkName(square->second + 1, text, sizeof text, &found);
    EXPECT_EQ(found, 0u);

    // A function of a module without debug information is named by its module and export.
    const uint32_t exported = exportAddress("KERNEL32.DLL", "GetProcAddress");
    ASSERT_NE(exported, 0u);
    client_.proc()->getNearestSymName(exported, text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(text, "KERNEL32.GetProcAddress");
    // An address inside it is named by the export and the offset; the module's image header lies in no code.
    client_.proc()->getNearestSymName(exported + 1, text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(text, "KERNEL32.GetProcAddress + 0x1");
    uint32_t kernel32 = 0;
    for (const DbkLinkUnitId_t id : client_.linkUnits) {
        IDbkLinkUnit* unit = nullptr;
        client_.proc()->getLinkUnit(id, &unit);
        const char* name = nullptr;
        if (unit && (unit->moduleName(&name), name && strcasecmp(name, "KERNEL32.DLL") == 0))
            unit->baseAddress(&kernel32);
        if (unit)
            unit->Release();
    }
    ASSERT_NE(kernel32, 0u);
    client_.proc()->getNearestSymName(kernel32, text, sizeof text, &found);
    EXPECT_EQ(found, 0u) << text;

    // A short buffer keeps the export's name and leaves the module out.
    char shortText[8] = {};
    const uint32_t closed = exportAddress("KERNEL32.DLL", "CloseHandle");
    ASSERT_NE(closed, 0u);
    client_.proc()->getNearestSymName(closed, shortText, sizeof shortText, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(shortText, "CloseHa");

    DbkTargetAddr start = 1;
    client_.proc()->addrOfEnclosingProcedure(codes[0], &start);
    EXPECT_EQ(start, 0u);
}

// The log names each module loaded after the program with its base and whether it has debug information, as its
// link unit says.
TEST_F(SourceLines, TheLogTellsEachLoadedModuleWithItsBaseAndDebugInformation)
{
    startStopped(compileWithLines("lines"));
    std::map<std::string, std::pair<uint32_t, uint32_t>> logged; // name: {has debug information, base}
    for (const DbkLogEvent& event : client_.drainLog())
        if (event.kind == DbkLogEvent::MODULE_LOADED) {
            uint32_t words[2] = {};
            std::memcpy(words, event.body + 256, sizeof words);
            logged[reinterpret_cast<const char*>(event.body)] = {words[0], words[1]};
        }
    size_t units = 0;
    for (const DbkLinkUnitId_t id : client_.linkUnits) {
        IDbkLinkUnit* unit = nullptr;
        client_.proc()->getLinkUnit(id, &unit);
        if (!unit)
            continue;
        const char* name = nullptr;
        uint32_t hasInfo = 7, base = 0;
        unit->moduleName(&name);
        unit->hasDbgInfo(&hasInfo);
        unit->baseAddress(&base);
        unit->Release();
        // The program itself is logged as the process that starts.
        if (!name || std::string(name) == "lines.exe")
            continue;
        ASSERT_TRUE(logged.contains(name)) << name;
        EXPECT_EQ(logged[name], std::make_pair(hasInfo, base)) << name;
        ++units;
    }
    EXPECT_GE(units, 2u);
}

TEST_F(SourceLines, AModuleWithoutLinesHasItsExportsAlone)
{
    // Compiled without debug information, the program is a unit of the assembler evaluator: no lines, no files,
    // and no exports of its own to name an address by.
    startStopped(compile("lines"));
    EXPECT_EQ(programUnit(), nullptr);
    uint32_t found = 1;
    char text[32] = {};
    client_.proc()->getNearestSymName(client_.eip(client_.mainThread()), text, sizeof text, &found);
    EXPECT_EQ(found, 0u);
    EXPECT_STREQ(text, "");
    for (const DbkLinkUnitId_t id : client_.linkUnits) {
        IDbkLinkUnit* unit = nullptr;
        client_.proc()->getLinkUnit(id, &unit);
        ASSERT_NE(unit, nullptr);
        uint32_t files = 7, index = 7;
        unit->getFileCnt(&files);
        unit->getFileIndex("lines.c", &index);
        EXPECT_EQ(files, 0u);
        EXPECT_EQ(index, 0u);
        DbkRet_t ret;
        unit->setFileName(1, "x.c", &ret);
        EXPECT_EQ(ret.errCode(), DbkErr::badArgument);
        // A client that answers 0 at the second export hears of two.
        const char* name = nullptr;
        unit->moduleName(&name);
        if (name && strcasecmp(name, "KERNEL32.DLL") == 0) {
            client_.entryPoints.clear();
            client_.entryPointAnswers = {1, 0};
            unit->getFuncEntryPoints(&ret);
            EXPECT_EQ(client_.entryPoints.size(), 2u);
            EXPECT_EQ(ret.count(), 2u);
            client_.entryPointAnswers.clear();
        }
        unit->Release();
    }
}

TEST_F(SourceLines, AFileIsFoundByTheLongestMatchingPath)
{
    write("a/part.h", "int first(int x)\n{\n    return x + 1;\n}\n");
    write("b/part.h", "int second(int x)\n{\n    return x + 2;\n}\n");
    write("two.c",
          "#include \"a/part.h\"\n#include \"b/part.h\"\nint main(void)\n{\n    return first(1) + second(2) - 5;\n}\n");
    const Outcome built = run("qzc32 -q -v two.c");
    ASSERT_EQ(built.status, 0) << built.output;
    startStopped(path("two.exe"));
    IDbkLinkUnit* unit = programUnit();
    ASSERT_NE(unit, nullptr);
    uint32_t a = 0, b = 0;
    unit->getFileIndex("src\\a\\part.h", &a);
    unit->getFileIndex("src\\b\\part.h", &b);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    const char* name = nullptr;
    unit->getFileName(b, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name).find("b"), std::string::npos) << name;
    // Renaming a file changes what the unit shows for it.
    DbkRet_t ret;
    unit->setFileName(b, "c/part.h", &ret);
    EXPECT_TRUE(ret.isOk());
    unit->getFileName(b, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "c/part.h");
    unit->Release();
}

TEST_F(SourceLines, ASideFileBesideAModuleNamesItsKindOfDebugInformation)
{
    // twice.dll without lines, with an "rsm" file beside it: the module goes to an evaluator of that kind.
    write("twice.c", "int __export twice(int value)\n{\n    return 2 * value;\n}\n");
    ASSERT_EQ(run("qzc32 -q -tWD twice.c").status, 0);
    write("twice.rsm", "");
    startStopped(compile("late"));
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the program's DebugBreak";
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    EXPECT_TRUE(client_.has("ntfyEvaluatorDelta(0,1)")) << "an evaluator of the rsm kind";
}

// The evaluator that the thread hands out, by its kind.
static DbkEval evaluator_kind(IDbkThread* thread)
{
    IDbkEvaluator* evaluator = nullptr;
    thread->getEvaluator(&evaluator);
    if (!evaluator)
        return DbkEval::CONSTANT;
    DbkEval kind = DbkEval::CONSTANT;
    evaluator->evalTy(&kind);
    evaluator->Release();
    return kind;
}

TEST_F(SourceLines, AStopHandsTheThreadToTheEvaluatorOfTheModuleItStandsIn)
{
    // late.exe with lines and twice.dll with an "rsm" file: two compiler evaluators once the DLL is loaded.
    write("twice.c", "int __export twice(int value)\n{\n    return 2 * value;\n}\n");
    ASSERT_EQ(run("qzc32 -q -tWD twice.c").status, 0);
    write("twice.rsm", "");
    startStopped(compileWithLines("late"));
    ScriptedBkPtClient afterLoad("late.c", lineOf("late", "FreeLibrary(library);"));
    afterLoad.answers = {1};
    IDbkSrcBkPt* bkPt = nullptr;
    client_.proc()->newSrcBkPt(&afterLoad, 0, &bkPt);
    ASSERT_NE(bkPt, nullptr);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the program's DebugBreak";
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the breakpoint after the load";
    ASSERT_EQ(afterLoad.hits.size(), 1u);
    IDbkThread* thread = client_.mainThread();
    EXPECT_EQ(evaluator_kind(thread), DbkEval::QZC);

    // The client's choice holds while the thread stays stopped ...
    IDbkEvaluator* other = nullptr;
    client_.proc()->getEvaluator(DbkEval::OSTREL, &other);
    ASSERT_NE(other, nullptr) << "the DLL's evaluator";
    thread->setEvaluator(other, &ret);
    other->Release();
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(evaluator_kind(thread), DbkEval::OSTREL);

    // ... and the next stop, still in the program, gives the thread back to the program's evaluator.
    thread->instrStep(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the step";
    EXPECT_EQ(evaluator_kind(thread), DbkEval::QZC);
    bkPt->Release();
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
}

// relay.dll has an export of its own and one that forwards to twice.dll. The forwarder's entry point is the
// target's address, an address is named by the module that holds the code, and the unload takes both DLLs away.
TEST_F(SourceLines, AForwardedExportIsFollowedIntoTheDllThatItNames)
{
    write("twice.c", "int __export twice(int value)\n{\n    return 2 * value;\n}\n");
    ASSERT_EQ(run("qzc32 -q -tWD twice.c").status, 0);
    write("relay.c", "int own(int value)\n{\n    return value + 1;\n}\n");
    ASSERT_EQ(run("qzc32 -q -c relay.c").status, 0);
    write("relay.def", "LIBRARY relay\nEXPORTS\n  own = _own\n  relayed = twice._twice\n  zlast = _own\n");
    write("link.rsp", "c0d32.obj+\r\nrelay.obj\r\nrelay.dll\r\n/Gn/L\"" + built_file("lib") +
                          "\"/ap/Tpd\r\n+\r\nimport32.lib+\r\ncw32.lib\r\nrelay.def\r\n");
    const Outcome linked = run("vlink32 ' @link.rsp'");
    ASSERT_EQ(linked.status, 0) << linked.output;

    startStopped(compileWithLines("relayer"));
    ScriptedBkPtClient loaded("relayer.c", lineOf("relayer", "FreeLibrary(library);"));
    ScriptedBkPtClient unloaded("relayer.c", lineOf("relayer", "/* both DLLs are gone */"));
    loaded.answers = unloaded.answers = {1};
    IDbkSrcBkPt* first = nullptr;
    IDbkSrcBkPt* second = nullptr;
    client_.proc()->newSrcBkPt(&loaded, 0, &first);
    client_.proc()->newSrcBkPt(&unloaded, 0, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the breakpoint before the unload";
    ASSERT_EQ(loaded.hits.size(), 1u);

    const uint32_t target = exportAddress("twice.dll", "_twice");
    const uint32_t own = exportAddress("relay.dll", "own");
    ASSERT_NE(target, 0u);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(exportAddress("relay.dll", "relayed"), target);
    EXPECT_EQ(exportAddress("relay.dll", "zlast"), own);
    char text[64] = {};
    uint32_t found = 0;
    client_.proc()->getNearestSymName(target, text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(text, "twice._twice");
    client_.proc()->getNearestSymName(own, text, sizeof text, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(text, "relay.own") << "the first of the two names of one address";

    // The forwarder's text lies in the program's memory, which the client may overwrite: a text without the dot
    // between module and name forwards nowhere, and is no kernel fault.
    const std::string forwarder = "twice._twice";
    uint32_t at = 0;
    for (uint32_t page = own & ~0xFFFFu; at == 0 && page < (own & ~0xFFFFu) + 0x10000; page += 0x1000) {
        std::string bytes(0x1000 + forwarder.size(), '\0');
        uint32_t read = 0;
        client_.proc()->getMem(page, static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()),
                               &read, &ret);
        if (const size_t found = bytes.substr(0, read).find(forwarder); found != std::string::npos)
            at = page + static_cast<uint32_t>(found);
    }
    ASSERT_NE(at, 0u) << "the forwarder's text in relay.dll";
    const char dotless[] = "twice_twice";
    uint32_t written = 0;
    client_.proc()->setMem(at, sizeof dotless, reinterpret_cast<const uint8_t*>(dotless), &written, &ret);
    ASSERT_EQ(written, sizeof dotless);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exportAddress("relay.dll", "relayed"), 0u);
    EXPECT_EQ(exportAddress("relay.dll", "own"), own);
    const std::string alerts = testing::internal::GetCapturedStderr();
    EXPECT_EQ(alerts.find("Assertion failure"), std::string::npos) << alerts;
    client_.proc()->setMem(at, static_cast<uint32_t>(forwarder.size()),
                           reinterpret_cast<const uint8_t*>(forwarder.data()), &written, &ret);

    const size_t removed = client_.count("ntfyLinkUnitDelta(removed)");
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()) << "the breakpoint after the unload";
    ASSERT_EQ(unloaded.hits.size(), 1u);
    EXPECT_EQ(client_.count("ntfyLinkUnitDelta(removed)"), removed + 2);
    first->Release();
    second->Release();
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForProcessEnd());
    char expected[64];
    std::snprintf(expected, sizeof expected, "relayed=%x answer=10", target);
    EXPECT_EQ(lastDebugString(), expected);
}

TEST_F(SourceLines, DamagedDebugInformationNeitherHangsNorStopsTheSession)
{
    // Each damage in turn: the file cut short, and its middle overwritten.
    const std::string exe = compileWithLines("lines");
    const std::string good = read("lines.zds");
    ASSERT_GT(good.size(), 64u);
    std::string scribbled = good;
    for (size_t at = 16; at < scribbled.size(); at += 7)
        scribbled[at] = static_cast<char>(0xA5 ^ at);
    for (const std::string& damaged : {good.substr(0, good.size() / 2), scribbled}) {
        write("lines.zds", damaged);
        LinesClient client;
        ASSERT_TRUE(client.create(exe).isOk());
        ASSERT_TRUE(client.waitForStop());
        // Whatever the reader makes of it, the session goes on: a run to source and a run end with the program.
        DbkRet_t ret;
        const size_t stops = client.count("ntfyThread(2)");
        client.proc()->runToFirstSource(&ret);
        ASSERT_FALSE(ret.isErr()) << ret.word;
        ASSERT_TRUE(client.waitFor([&] { return client.count("ntfyThread(2)") > stops || client.has("ntfyProcGone"); },
                                   "a stop or the end"));
        if (!client.has("ntfyProcGone")) {
            client.proc()->run(&ret);
            ASSERT_TRUE(client.waitForProcessEnd());
        }
        client.releaseProcess();
    }
}

} // namespace
} // namespace qz::test

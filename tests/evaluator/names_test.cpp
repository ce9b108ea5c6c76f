// Names that the debug information keeps apart from the plain globals: members of namespaces, reached by their
// qualified names and from inside the namespace's own functions; thread-local variables of a program and of its DLL;
// imports, which only the exporting module's table places; addresses in the thread's block through FS; and a line
// that two functions share, whose names are those of the function that runs.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view namespace_program = R"(namespace Outer {
int v = 5;
struct Box { int size; };
Box box = { 8 };
int twice(int x) { return 2 * x + v; }
namespace Inner { int w = 6; int get() { return w + v; } }
}
namespace Other { int r = 3; }
using namespace Other;
int v = 1;
int main()
{
    int v = 2;
    return Outer::twice(1) + Outer::Inner::get() + Outer::box.size + v + r;
}
)";

class Namespaces : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.start(std::string(namespace_program), 14, "t.cpp")) << program.failure;
    }

    StoppedProgram program;
};

TEST_F(Namespaces, MembersByTheirQualifiedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"v", "2"},   // the local
        {"::v", "1"}, // the global, which the local hides
        {"Outer::v", "5"},
        {"Outer::Inner::w", "6"},
        {"::Outer::Inner::w + Outer::v", "11"},
        {"Outer::box.size", "8"},
        {"sizeof(Outer::Box)", "4"},
        {"((Outer::Box*)&Outer::box)->size", "8"},
        {"Outer::twice(10)", "25"},
        {"Outer::Inner::get()", "11"},
        {"r", "3"}, // nominated by a using-directive
        {"Outer::Inner,r", "{ w:6 }"},
        {"Outer::nosuch", "1: E2451 Undefined symbol 'nosuch'"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("Outer::v = 50"), "50");
    EXPECT_EQ(program.eval("Outer::Inner::get()"), "56");
    EXPECT_EQ(program.eval("Outer,r"), "{ v:50, box:{ size:8 } }");
}

TEST_F(Namespaces, AFunctionOfANamespaceSeesItsMembers)
{
    ASSERT_TRUE(program.run_to(6)) << program.failure;
    EXPECT_EQ(program.eval("w"), "6");
    EXPECT_EQ(program.eval("v"), "5"); // the namespace's, not the global
    EXPECT_EQ(program.eval("::v"), "1");
    EXPECT_EQ(program.eval("twice(w)"), "17");
    EXPECT_EQ(program.eval("Inner::w"), "6");
}

constexpr std::string_view library_source = R"(static int __thread calls = 3;
__declspec(dllexport) int last_code;
__declspec(dllexport) int fail(int code) { return last_code = code + ++calls; }
int __declspec(dllexport) plain(int x) { return x + 1000; }
)";

constexpr std::string_view importer_source = R"(static int __thread own = 9;
int __thread shared = 4;
extern __declspec(dllimport) int last_code;
__declspec(dllimport) int fail(int);
int main()
{
    own += fail(1);
    return own + shared + last_code;
}
)";

class ThreadsAndImports : public testing::Test {
protected:
    void SetUp() override
    {
        program.workspace.write("d.cpp", library_source);
        ASSERT_TRUE(program.start(std::string(importer_source), 8, "t.cpp",
                                  "qzc32 -q -w- -v -tWD -lGi d.cpp && qzc32 -q -w- -v t.cpp d.lib"))
            << program.failure;
    }

    StoppedProgram program;
};

TEST_F(ThreadsAndImports, ThreadLocalsOfEachModule)
{
    EXPECT_EQ(program.eval("own"), "14");
    EXPECT_EQ(program.eval("shared * 10 + own"), "54");
    EXPECT_EQ(program.eval("#d.dll#calls"), "4"); // the DLL's own, through the DLL's own block
    EXPECT_EQ(program.eval("own = 20"), "20");
    EXPECT_EQ(program.eval("own"), "20");
    ASSERT_TRUE(program.run_to(9)) << program.failure;
    EXPECT_EQ(program.eval("own"), "20"); // the program read what the evaluator stored
}

TEST_F(ThreadsAndImports, ImportsReachTheExportingModule)
{
    ASSERT_TRUE(program.dll_modules.count("d.dll"));
    EXPECT_EQ(program.eval("last_code"), "5");
    EXPECT_EQ(program.eval("fail(2)"), "7"); // a C++ function, exported by its mangled name
    EXPECT_EQ(program.eval("last_code"), "7");
    EXPECT_EQ(program.eval("#d.dll#last_code"), "7");
    EXPECT_EQ(program.eval("plain(1)"), "1001"); // no symbol of the program names it: the DLL's global
    EXPECT_EQ(program.eval("#D.DLL#plain(2)"), "1002");
    EXPECT_EQ(program.eval("#nosuch.dll#plain"), "1: E2188 Expression syntax");

    // main reaches fail through its slot of the import table, which is described by the import.
    const uint32_t main_code = program.evaluator->getSymbolAddress(program.module, "main");
    uint32_t slot = 0;
    for (uint32_t at = main_code; at < main_code + 64 && !slot; ++at) {
        const uint32_t word = program.read_word(at);
        if ((word & 0xFFFF) == 0x15FF) // call dword ptr [slot]
            slot = program.read_word(at + 2);
        else if ((word & 0xFF) == 0xE8) // call a stub: jmp dword ptr [slot]
            if (uint32_t stub = at + 5 + program.read_word(at + 1); (program.read_word(stub) & 0xFFFF) == 0x25FF)
                slot = program.read_word(stub + 2);
    }
    ASSERT_NE(slot, 0u);
    char text[64] = {};
    EXPECT_EQ(program.call().describeSymbol(slot, text, sizeof text), 1);
    EXPECT_THAT(std::string(text), testing::StartsWith("d.fail"));
}

TEST_F(ThreadsAndImports, AddressesInTheThreadsBlock)
{
    const auto before = program.context();
    const std::string block = program.eval("fs:0");
    ASSERT_THAT(block, testing::MatchesRegex("[0-9]+"));
    EXPECT_EQ(program.eval("fs:[0x18]"), block); // the block names itself
    EXPECT_EQ(program.eval("_FS : [ 0x18 ] ,x"), program.eval("fs:0,x"));
    EXPECT_EQ(program.eval("fs: 0x18"), std::to_string(std::stoul(block) + 0x18));
    EXPECT_EQ(program.eval("fs:030"), std::to_string(std::stoul(block) + 030));
    EXPECT_EQ(program.eval("fs:[0"), "1: E2188 Expression syntax"); // not the form: read as an expression
    const auto after = program.context();
    EXPECT_EQ(after.Esp, before.Esp);
    EXPECT_EQ(after.Eip, before.Eip);
    EXPECT_EQ(after.Eax, before.Eax);
}

std::vector<std::string> entry_names;

uint32_t collect_entry_point(uint32_t, const char* name)
{
    entry_names.emplace_back(name);
    return 1;
}

// A DLL built without debug information names its functions by its exports.
TEST(EntryPoints, AModuleWithoutDebugInformationListsItsExports)
{
    StoppedProgram program;
    program.workspace.write("d.cpp", library_source);
    ASSERT_TRUE(program.start(std::string(importer_source), 8, "t.cpp",
                              "qzc32 -q -w- -tWD -lGi d.cpp && qzc32 -q -w- -v t.cpp d.lib"))
        << program.failure;
    ASSERT_EQ(program.dll_modules.count("d.dll"), 1u);
    entry_names.clear();
    const uint32_t count = program.call().getFuncEntryPoints(program.dll_modules["d.dll"], collect_entry_point);
    EXPECT_EQ(count, entry_names.size());
    EXPECT_THAT(entry_names, testing::IsSupersetOf({"fail(int)", "plain(int)"}));
}

// Both instances of the template have code on line 3: at each stop the line means the instance that runs.
constexpr std::string_view template_program = R"(template <class T> T scaled(T value, int factor)
{
    T result = value * factor; return result;
}
int main()
{
    int sum = 0;
    for (int round = 0; round < 2; ++round)
        sum += scaled(2, 3) + int(scaled(1.5, 4));
    return sum;
}
)";

std::vector<uint32_t> line_codes;

uint32_t collect_line_code(uint32_t address)
{
    line_codes.push_back(address);
    return 0; // go on
}

TEST(SharedLines, ALineOfTwoFunctionsMeansTheOneThatRuns)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(template_program), 3, "t.cpp")) << program.failure;
    const int32_t file = program.call().getFileIndex(program.module, "t.cpp");
    ASSERT_NE(file, 0);
    line_codes.clear();
    program.call().findLineCodesIter(file, 3, program.module, collect_line_code);
    ASSERT_EQ(line_codes.size(), 2u);
    auto at_line = [&](const char* text) {
        char result[256] = {};
        int32_t editable = 0;
        uint32_t location = 0, size = 0;
        program.call().evaluate(text, result, sizeof result, &editable, 1, file, 3, program.module, nullptr, &location,
                                &size);
        program.call().endEvaluation();
        return std::string(result);
    };
    std::vector<std::string> seen;
    for (int stop = 0; stop < 2; ++stop) {
        if (stop) {
            ASSERT_TRUE(program.run_to_address(line_codes[1])) << program.failure;
        }
        const std::string here = program.eval("value") + " " + program.eval("factor");
        EXPECT_EQ(at_line("value") + " " + at_line("factor"), here) << "stop " << stop;
        seen.push_back(here);
    }
    EXPECT_THAT(seen, testing::UnorderedElementsAre("2 3", "1.5 4"));
}

} // namespace
} // namespace qz::test

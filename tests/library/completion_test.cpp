// Code completion as the IDE sees it: a completion compile stops at a place in the source, and from inside its
// call-back the IDE asks which names fit there.
#include "tests/library/ide_session.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

class Completion : public IdeSession {
protected:
    // Compiles `source` as t.cpp up to the end of its last line and answers the script there.
    std::vector<std::string> ask(const std::string& source, std::vector<std::string> queries,
                                 const char* options = "-P", const char* file = "t.cpp")
    {
        write(file, source);
        COMPILEWITHOPTIONS(options, "none");
        script = std::move(queries);
        answers.clear();
        size_t last_line_start = source.rfind('\n', source.size() - 1);
        last_line_start = last_line_start == std::string::npos ? 0 : last_line_start + 1;
        int line = static_cast<int>(std::count(source.begin(), source.begin() + last_line_start, '\n')) + 1;
        int column = static_cast<int>(source.size() - last_line_start) + 1;
        EXPECT_EQ(COMPILEANDKIBITZ(column, line, file, file), 0);
        return answers;
    }
};

TEST_F(Completion, AfterACommaOffersWhatSuitsTheNextParameter)
{
    const std::string source = "int f(int); int f(int, char*);\n"
                               "char* text; char* make(); char* texts[3]; char letters[4]; int number;\n"
                               "struct Holder { char* p; } holder; struct Other { int q; } other;\n"
                               "int g() { return f(1, ";
    EXPECT_THAT(ask(source, {"kind", "overloads", "unrequest", "complete"}),
                (Lines{"3 1", "1: int f(int,char *)", "ok", "0:"}));
    std::vector<std::string> names = ask(source, {"complete"});
    ASSERT_EQ(names.size(), 1u);
    for (const char* offered : {"text", "make", "texts*", "holder*"})
        EXPECT_THAT(names[0], testing::HasSubstr(offered));
    for (const char* refused : {"letters", "number", "other", "Holder"})
        EXPECT_THAT(names[0], testing::Not(testing::HasSubstr(refused)));
}

// C knows no overloads, and takes only what converts without a cast.
TEST_F(Completion, InCAnArgumentTakesWhatAssignsWithoutACast)
{
    const std::string source = "int f(int, char*);\nchar* text; void* anything; int number; char letters[4];\n"
                               "int g(void) { return f(1, ";
    EXPECT_THAT(ask(source, {"kind", "overloads", "complete"}, "-P-", "t.c"),
                (Lines{"3 1", "1: int f(int,signed char *)", "1: text"}));
}

TEST_F(Completion, WhereATypeIsExpectedOnlyTypesAreOffered)
{
    const std::string source = "struct S { int a; }; typedef int T; int v;\nint g() { return static_cast<";
    EXPECT_THAT(ask(source, {"kind", "complete"}), (Lines{"5 0", "2: S, T"}));
}

TEST_F(Completion, NamesComeInnermostFirst)
{
    const std::string source = "int global;\n"
                               "int g(int parameter) { int outer; { int inner, Alpha; { ";
    EXPECT_THAT(ask(source, {"kind", "complete"}), (Lines{"7 0", "6: Alpha, inner, outer, parameter, g, global"}));
}

TEST_F(Completion, MembersAfterAnArrowIncludeBasesAndRespectAccess)
{
    const std::string source = "struct Base { int from_base; private: int hidden_in_base; };\n"
                               "class Derived : public Base { int own_private; public: int own; void run(); };\n"
                               "int g(Derived* p) { return p->";
    EXPECT_THAT(ask(source, {"kind", "complete"}), (Lines{"2 0", "3: own, run, from_base"}));

    // An argument that selects a member: the members, not the overloads.
    const std::string argument = "struct S { int a; }; int f(int, S*);\nint g(S* s) { return f(2, s->";
    EXPECT_THAT(ask(argument, {"kind", "complete"}), (Lines{"3 1", "1: a"}));

    const std::string inside = "struct Base { int from_base; };\n"
                               "class Derived : public Base { int own_private; public: int own; void run(); };\n"
                               "void Derived::run() { this->";
    EXPECT_THAT(ask(inside, {"complete"}), (Lines{"4: own_private, own, run, from_base"}));
}

// A class template's instance that nothing has needed whole yet is completed for the list, whichever way it is reached.
TEST_F(Completion, MembersOfAnInstanceThatNothingHasUsedYet)
{
    const std::string declared = "template <class T> struct W { T v; int f() { return 0; } };\n";
    const std::pair<const char*, const char*> accesses[] = {
        {"W<int> w;\n", "w."},
        {"W<int>* p = 0;\n", "p->"},
        {"W<int>* p = 0;\n", "(*p)."},
        {"W<int>& r = *(W<int>*)0;\n", "r."},
    };
    for (auto [object, access] : accesses) {
        SCOPED_TRACE(access);
        EXPECT_THAT(ask(declared + "int g() {\n" + object + "return " + access, {"kind", "complete"}),
                    (Lines{"2 0", "2: v, f"}));
    }
}

TEST_F(Completion, AfterANamespaceQualifierOffersItsNames)
{
    const std::string source = "namespace ns { int one; void two(); struct Three {}; }\nint outside;\n"
                               "int g() { return ns::";
    std::vector<std::string> names = ask(source, {"kind", "complete"});
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "12 0");
    EXPECT_THAT(names[1], testing::StartsWith("3: "));
    for (const char* offered : {"one", "two", "Three"})
        EXPECT_THAT(names[1], testing::HasSubstr(offered));
}

TEST_F(Completion, AfterANamespaceQualifierEveryOverloadIsOffered)
{
    const std::string source = "namespace geo { int scale(int); double scale(double); long scale(long, int); }\n"
                               "int g() { return geo::";
    std::vector<std::string> names = ask(source, {"complete"});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "3: scale, scale, scale");
}

TEST_F(Completion, AClassQualifierOrAPointerToAFunctionIsAnsweredToo)
{
    const std::string qualified = "struct Base { static int counter; };\n"
                                  "struct Derived : Base { static void reset(); typedef int Size; };\n"
                                  "int g() { return Derived::";
    EXPECT_THAT(ask(qualified, {"kind", "complete"}), (Lines{"12 0", "3: reset, Derived::Size, counter"}));

    const std::string through_pointer = "char* text; int number;\nint g(int (*call)(int, char*)) { return call(1, ";
    std::vector<std::string> replies = ask(through_pointer, {"kind", "overloads", "complete"});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "3 1");
    EXPECT_EQ(replies[1], "1: int(int,char *)");
    EXPECT_THAT(replies[2], testing::HasSubstr("text"));
    EXPECT_THAT(replies[2], testing::Not(testing::HasSubstr("number")));
}

TEST_F(Completion, CaseOffersNamedConstantsOnly)
{
    const std::string source = "const int limit = 3; enum { red, green }; int plain;\n"
                               "void g(int n) { switch (n) { case ";
    EXPECT_THAT(ask(source, {"complete"}), (Lines{"1: limit"}));
}

TEST_F(Completion, APointInARecordedMemberBodyIsReached)
{
    const std::string source = "struct C { int member; int g() { return ";
    completion.reset();
    EXPECT_THAT(ask(source, {"kind"}), (Lines{"6 0"}));
    ASSERT_TRUE(completion);
    EXPECT_TRUE(completion->flags.has(KibitzFlag::in_recorded_body));
}

TEST_F(Completion, CountingAndFetchingFollowTheProtocol)
{
    const std::string source = "int a1, a2, a3;\nint g() { int b1, b2; return ";
    std::vector<std::string> calls;
    inside_callback = [&](KibitzRecord* record) {
        uintptr_t handles[8] = {};
        uint8_t reach[8];
        int total = KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, record);
        calls.push_back(std::to_string(total));
        // Fewer than counted: the innermost names first.
        calls.push_back(std::to_string(KIBITZGETVALIDSYMBOLS(2, reach, handles, record)));
        char text[255];
        BROWSERGETSYMBOLTEXT(0, text, handles[1]);
        calls.push_back(text);
        // Without a count in between, the answer is computed afresh.
        calls.push_back(std::to_string(KIBITZGETVALIDSYMBOLS(8, reach, handles, record)));
        // A changed record is a new question.
        KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, record);
        KIBITZRESULTSETFLAGS(0, record);
        calls.push_back(std::to_string(KIBITZGETVALIDSYMBOLS(8, reach, handles, record)));
        calls.push_back(std::to_string(KIBITZGETOVERLOADS(8, handles, record))); // not in a call
    };
    ask(source, {});
    EXPECT_THAT(calls, (Lines{"6", "2", "b2", "6", "2", "0"}));
}

TEST_F(Completion, NothingIsAnsweredOutsideTheCallBack)
{
    const std::string source = "int a;\nint g() { return ";
    KibitzRecord saved;
    uintptr_t handle = 0;
    inside_callback = [&](KibitzRecord* record) {
        saved = *record;
        uintptr_t handles[4];
        if (KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, record) > 0)
            KIBITZGETVALIDSYMBOLS(4, nullptr, handles, record), handle = handles[0];
    };
    ask(source, {});
    ASSERT_NE(handle, 0u);
    uintptr_t handles[4] = {};
    EXPECT_EQ(KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, &saved), 0);
    EXPECT_EQ(KIBITZGETVALIDSYMBOLS(4, nullptr, handles, &saved), 0);
    EXPECT_EQ(KIBITZGETOVERLOADS(4, handles, &saved), 0);
    EXPECT_EQ(KIBITZGETKIND(nullptr), 0);
    EXPECT_EQ(KIBITZGETARGINDEX(nullptr), 0);
    EXPECT_EQ(KIBITZRESULTGETFLAGS(nullptr), 0u);
    EXPECT_EQ(KIBITZRESULTSETFLAGS(1, nullptr), 0u);
    EXPECT_EQ(KIBITZRESULTGETNAME(nullptr), nullptr);
    EXPECT_EQ(KIBITZGETKIND(&saved), 6);
    char text[255] = "untouched";
    BROWSERGETSYMBOLTEXT(0, text, handle);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(BROWSERGETSYMBOLFLAGS(handle), 0u);
}

// A host that writes into the record, or passes handles of its own making, gets nothing back.
TEST_F(Completion, ForeignPointersInTheRecordAreRefused)
{
    const std::string source = "struct S { int a; };\nint g(S* s) { return s->";
    std::vector<int> counts;
    inside_callback = [&](KibitzRecord* record) {
        KibitzRecord forged = *record;
        static char garbage[64];
        forged.type = reinterpret_cast<TypeRecord*>(garbage);
        counts.push_back(KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, &forged));
        forged.kind = KibitzKind::call_arguments;
        forged.symbol = reinterpret_cast<SymbolRecord*>(garbage + 8);
        counts.push_back(KIBITZGETOVERLOADS(0, nullptr, &forged));
        counts.push_back(KIBITZGETVALIDSYMBOLS(0, nullptr, nullptr, record));
    };
    ask(source, {});
    EXPECT_THAT(counts, (std::vector<int>{0, 0, 1}));
}

} // namespace
} // namespace qz::test

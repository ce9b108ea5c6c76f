// The names that an object module shows to the linker, and the options that decide which instances it holds.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using testing::HasSubstr;

std::string object_of(std::string_view file_name, std::string_view source)
{
    Workspace workspace;
    workspace.write(file_name, source);
    const Outcome compiled = workspace.run("qzc32 -q -c " + std::string{file_name});
    EXPECT_EQ(compiled.status, 0) << compiled.output;
    return workspace.read("t.obj");
}

// As a module holds it, behind its length.
std::string counted(std::string_view name)
{
    return static_cast<char>(name.size()) + std::string{name};
}

TEST(LinkNames, EncodeScopesAndSignatures)
{
    const std::string object = object_of("t.cpp", R"(
        struct A { virtual void v(); void __fastcall r(int); operator int *(); int m; };
        namespace N { struct C { C(); int operator+(int) const; int operator*(); enum E { e }; }; int data; }
        namespace { void hidden() {} }
        template <class T, int n> struct X { void f(T) {} };
        template <class T> T twice(T t) { return t + t; }
        int f(int, const char *) { hidden(); return twice(1); }
        void g(A, A) {}
        void h(N::C::E, bool, int (*)[3], int A::*, ...) {}
        void A::v() {}
        void __fastcall A::r(int) {}
        A::operator int *() { return 0; }
        N::C::C() {}
        int N::C::operator+(int) const { return 0; }
        int N::C::operator*() { return 0; }
        template struct X<unsigned char, -2>;
        A a;
    )");
    for (const char* name : {"@f$qipxc", "@g$q1At1", "@h$q5N@C@E4boolpa3$iM1Aie", "@N@C@$bctr$qv", "@N@C@$badd$xqi",
                             "@N@C@$bind$qv", "@A@3", "@A@r$qqri", "@A@$opi$qv", "@N@data", "@__UNNS__t@hidden$qv",
                             "@%X$uci$i-2$%@f$quc", "@%twice$i%$qi$i"})
        EXPECT_THAT(object, HasSubstr(counted(name))) << name;
}

TEST(LinkNames, FollowTheCallingConventionInC)
{
    const std::pair<std::string, const char*> conventions[] = {
        {"", "_k"}, {"__stdcall", "k"}, {"__fastcall", "@k"}, {"__pascal", "K"}};
    for (const auto& [convention, name] : conventions)
        EXPECT_THAT(object_of("t.c", "int " + convention + " k(int a) { return a; }"), HasSubstr(counted(name)))
            << name;
}

TEST(LinkNames, AreCutAfter250Characters)
{
    const std::string fits(246, 'a');
    const std::string longer(247, 'b');
    const std::string object =
        object_of("t.cpp", "void " + fits + "() {} void " + longer + "() {} void " + longer + "(int) {}");
    EXPECT_THAT(object, HasSubstr(counted("@" + fits + "$qv")));
    EXPECT_THAT(object, HasSubstr("\xFE@" + longer + "$q"));
}

constexpr std::string_view stack_template = R"(
    template <class T> struct Stack { T top; static int count; void push(T t) { top = t; ++count; } T peek() const; };
    template <class T> T Stack<T>::peek() const { return top; }
    template <class T> int Stack<T>::count = 40;
    template <class T> T max(T a, T b) { return a < b ? b : a; }
)";

constexpr std::string_view stack_user = R"(
    #include "stack.h"
    int main() { Stack<int> s; s.push(max(1, 2)); return s.peek() + Stack<int>::count; }
)";

TEST(TemplateGeneration, ListsEachInstanceThatItGenerates)
{
    Workspace workspace;
    workspace.write("stack.h", stack_template);
    workspace.write("t.cpp", stack_user);
    const std::string listing = workspace.run("qzc32 -q -c -Jgi t.cpp").output;
    EXPECT_THAT(listing, HasSubstr("template int max<int>(int,int);\n"));
    EXPECT_THAT(listing, HasSubstr("template int Stack<int>::peek() const;\n"));
    EXPECT_THAT(listing, HasSubstr("template int Stack<int>::count;\n"));
    EXPECT_THAT(workspace.run("SHOWINST_PREDECLARATOR=mark qzc32 -q -c -Jgi t.cpp").output,
                HasSubstr("template int mark max<int>(int,int);\n"));
}

TEST(TemplateGeneration, MayBeLeftToAModuleOfExplicitInstantiations)
{
    Workspace workspace;
    workspace.write("stack.h", stack_template);
    workspace.write("t.cpp", stack_user);
    workspace.write("all.cpp", "#include \"stack.h\"\ntemplate struct Stack<int>;\ntemplate int max(int, int);\n");
    ASSERT_EQ(workspace.run("qzc32 -q -c -Jgx t.cpp && qzc32 -q -c all.cpp").status, 0);
    EXPECT_NE(workspace.run("qzc32 -q t.obj").status, 0);
    EXPECT_EQ(workspace.run("qzc32 -q t.obj all.obj && qzrun t.exe").status, 43);
}

TEST(TemplateGeneration, RunawayRecursionEndsInOneError)
{
    Workspace workspace;
    workspace.write("t.cpp", "template <int N> struct R { R<N + 1> next; };\nR<0> r;\n");
    const Outcome outcome = workspace.run("qzc32 -q -c t.cpp | grep -o 'E2[0-9]*' | uniq -c | tr -s ' '");
    EXPECT_EQ(outcome.output, " 16 E2441\n 1 E2418\n");
    EXPECT_FALSE(workspace.has("t.obj"));
}

} // namespace
} // namespace qz::test

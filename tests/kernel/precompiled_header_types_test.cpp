// A program compiled with a precompiled header is debugged as the same program compiled without one: the types that
// the headers declare come from the header's type file, in the build that writes the header set and in the one that
// loads it, and every expression at a stop gives what it gives without the set.
#include "tests/kernel/client.h"

#include "platform/files.h"

#include <cstdlib>
#include <sstream>

namespace qz::test {
namespace {

constexpr std::string_view pair_header = "struct S { int a; int b; };\n";
constexpr std::string_view pair_program = "#include \"s.h\"\n"
                                          "#pragma hdrstop\n"
                                          "int get(struct S *p)\n"
                                          "{\n"
                                          "    return p->a + p->b;\n" // line 5
                                          "}\n"
                                          "int main(void)\n"
                                          "{\n"
                                          "    struct S s = { 3, 4 };\n"
                                          "    return get(&s) - 7;\n"
                                          "}\n";

// Pointers, pointers to pointers, typedefs of struct pointers, unions, enums, function pointers, self-referring
// structs, and arrays that differ only in their bounds.
constexpr std::string_view c_header = "struct S { int a; int b; };\n"
                                      "typedef struct S *PS;\n"
                                      "typedef struct S Pair;\n"
                                      "union U { int i; char c[4]; };\n"
                                      "enum Colour { red, green, blue };\n"
                                      "typedef int (*Callback)(int);\n"
                                      "struct Node { int value; struct Node *next; };\n"
                                      "extern struct S table[3];\n"
                                      "extern struct S wide[5];\n"
                                      "int first(const struct S *p);\n";
constexpr std::string_view c_program =
    "#include \"s.h\"\n"
    "#pragma hdrstop\n"
    "struct S table[3] = { { 1, 2 }, { 3, 4 }, { 5, 6 } };\n"
    "struct S wide[5];\n"
    "int twice(int x) { return 2 * x; }\n"
    "int first(const struct S *p) { return p->a; }\n"
    "int get(struct S *p, struct S **pp, PS q, union U *u, enum Colour c, Callback cb, struct Node *n, Pair *r)\n"
    "{\n"
    "    return p->a + (*pp)->b + q->a + u->i + c + cb(1) + n->next->value + r->b + first(p);\n" // line 9
    "}\n"
    "int main(void)\n"
    "{\n"
    "    struct S s = { 3, 4 };\n"
    "    struct S *ps = &s;\n"
    "    union U u;\n"
    "    struct Node tail = { 9, 0 }, head = { 8, 0 };\n"
    "    head.next = &tail;\n"
    "    u.i = 5;\n"
    "    return get(&s, &ps, &s, &u, blue, twice, &head, &s) - 48;\n"
    "}\n";

// Classes with bases and members, classes of one name in two namespaces, const and plain pointers to one class, and
// pointers to arrays of different bounds.
constexpr std::string_view cxx_header =
    "struct S { int a; int b; };\n"
    "typedef struct S Three[3];\n"
    "typedef struct S Five[5];\n"
    "typedef const struct S *ConstS;\n"
    "namespace A { struct T { int x; }; }\n"
    "namespace B { struct T { double y; int z; }; }\n"
    "class Base { public: int base; virtual int area() { return base; } };\n"
    "class Shape : public Base { public: int w, h; int area() { return w * h; } };\n"
    "int use(Five *five, Three *three, ConstS cs, S *ps, A::T *at, B::T *bt, Shape *shape, Base *base);\n";
constexpr std::string_view cxx_program =
    "#include \"s.h\"\n"
    "#pragma hdrstop\n"
    "int use(Five *five, Three *three, ConstS cs, S *ps, A::T *at, B::T *bt, Shape *shape, Base *base)\n"
    "{\n"
    "    return (*five)[4].a + (*three)[2].b + cs->a + ps->b + at->x + bt->z + shape->area() + base->base;\n" // 5
    "}\n"
    "int main()\n"
    "{\n"
    "    Five five = { { 0, 0 } };\n"
    "    Three three = { { 0, 0 } };\n"
    "    S s = { 3, 4 };\n"
    "    A::T at = { 7 };\n"
    "    B::T bt = { 1.5, 8 };\n"
    "    Shape shape;\n"
    "    shape.w = 2;\n"
    "    shape.h = 3;\n"
    "    shape.base = 1;\n"
    "    return use(&five, &three, &s, &s, &at, &bt, &shape, &shape) - 25;\n"
    "}\n";

struct Program {
    std::string_view source_name, header, source, stop;
    std::vector<std::string> expressions;
};

class PrecompiledHeaderTypes : public KernelSession {
protected:
    void SetUp() override
    {
        setenv("COMPILERDLL", built_file("bin/libqzcomp.so").c_str(), 1);
        KernelSession::SetUp();
    }

    // What the client prints at the stop: the call stack and one answer for each expression, in FOLDER.
    std::string answers(const std::string& folder, const Program& program, const std::string& options)
    {
        write(folder + "/s.h", program.header);
        write(folder + "/" + std::string(program.source_name), program.source);
        const Outcome built =
            run("cd " + folder + " && qzc32 -q -v " + options + " " + std::string(program.source_name));
        EXPECT_EQ(built.status, 0) << built.output;
        std::string arguments;
        for (const std::string& expression : program.expressions)
            arguments += " '" + expression + "'";
        const Outcome session =
            run("cd " + folder + " && dbkclient " + exe_name(program) + " " + std::string(program.stop) + arguments);
        EXPECT_EQ(session.status, 0) << session.output;
        return at_the_stop(session.output);
    }

    static std::string exe_name(const Program& program)
    {
        std::string name(program.source_name);
        return name.substr(0, name.find('.')) + ".exe";
    }

    // Up to the step that the client takes after its answers.
    static std::string at_the_stop(const std::string& output)
    {
        std::istringstream lines(output);
        std::string kept;
        for (std::string line; std::getline(lines, line) && !line.starts_with("stepped");)
            kept += line + "\n";
        return kept;
    }

    // Without a header set, with the build that writes it and with the one that loads it.
    void expect_the_same_with_a_header_set(const Program& program)
    {
        const std::string without = answers("plain", program, "");
        const std::string writing = answers("set", program, "-H=p.csm");
        ASSERT_TRUE(file_exists("set/p.#00")) << "no type file beside the header set";
        const std::string loading = answers("set", program, "-H=p.csm");
        EXPECT_EQ(writing, without);
        EXPECT_EQ(loading, without);
    }

    bool file_exists(const std::string& name) const { return platform::file_exists(path(name)); }
};

TEST_F(PrecompiledHeaderTypes, APointerToAHeadersStructPointsToTheStruct)
{
    const Program program{"m.c", pair_header, pair_program, "m.c:5", {"*p", "p->a"}};
    for (const char* build : {"writes", "loads"}) {
        const std::string stop = answers("set", program, "-H=p.csm");
        EXPECT_NE(stop.find("*p = { 3, 4 }\np->a = 3\n"), std::string::npos)
            << "the build that " << build << " the set:\n"
            << stop;
    }
    expect_the_same_with_a_header_set(program);
}

TEST_F(PrecompiledHeaderTypes, EveryShapeOfAHeadersTypeInC)
{
    const Program program{"m.c",
                          c_header,
                          c_program,
                          "m.c:9",
                          {"*p",
                           "p->a",
                           "**pp",
                           "(*pp)->b",
                           "*q",
                           "q->b",
                           "*u",
                           "u->c[0]",
                           "c",
                           "*n",
                           "n->next->value",
                           "*r",
                           "table",
                           "table[1].b",
                           "wide",
                           "sizeof(wide)",
                           "sizeof(struct S)",
                           "sizeof(Pair)",
                           "sizeof(union U)",
                           "(PS)p",
                           "cb",
                           "first"}};
    const std::string without = answers("plain", program, "");
    EXPECT_NE(without.find("*n = { 8, "), std::string::npos) << without;
    EXPECT_NE(without.find("sizeof(wide) = 40\n"), std::string::npos) << without;
    expect_the_same_with_a_header_set(program);
}

TEST_F(PrecompiledHeaderTypes, EveryShapeOfAHeadersTypeInCxx)
{
    const Program program{"m.cpp",
                          cxx_header,
                          cxx_program,
                          "m.cpp:5",
                          {"*five", "sizeof(*five)", "*three", "sizeof(*three)", "*cs", "cs->a", "*ps", "*at", "at->x",
                           "*bt", "bt->y", "bt->z", "*shape", "shape->w", "shape->base", "*base", "sizeof(A::T)",
                           "sizeof(B::T)", "sizeof(Shape)"}};
    const std::string without = answers("plain", program, "");
    EXPECT_NE(without.find("sizeof(*five) = 40\n"), std::string::npos) << without;
    EXPECT_NE(without.find("sizeof(*three) = 24\n"), std::string::npos) << without;
    EXPECT_NE(without.find("bt->z = 8\n"), std::string::npos) << without;
    expect_the_same_with_a_header_set(program);
}

} // namespace
} // namespace qz::test

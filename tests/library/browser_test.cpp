// The symbol browser as the IDE sees it: after a browse compile it walks the unit's declarations from inside the
// call-back.
#include "tests/library/ide_session.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <map>

namespace qz::test {
namespace {

constexpr const char* fixture_header = "#define LIMIT 10\n"
                                       "#define PAIR(a, b) ((a) + (b) * LIMIT)\n"
                                       "#define TAGGED(a) #a \"caf\xc3\xa9\" a ## _name\n"
                                       "namespace shapes {\n"
                                       "enum Colour { red, green, blue, very_long_name = -3 };\n"
                                       "struct Shape { virtual double area() const = 0; Colour colour; };\n"
                                       "}\n";

constexpr const char* fixture_source = "#include \"shapes.h\"\n"
                                       "template <class T> struct Box { T content; T get() { return content; } };\n"
                                       "class Square : public shapes::Shape {\n"
                                       "    friend class Inspector;\n"
                                       "    double side;\n"
                                       "public:\n"
                                       "    Square(double s) : side(s) {}\n"
                                       "    double area() const { return side * side; }\n"
                                       "    static int made;\n"
                                       "};\n"
                                       "class Inspector {};\n"
                                       "int Square::made;\n"
                                       "int twice(int value, int& out);\n"
                                       "int twice(int value, int& out) { out = PAIR(value, 1); return out; }\n"
                                       "int sum(int count, ...);\n"
                                       "Box<int> box;\n"
                                       "int use() { int o; Square s(2); return twice(box.get(), o) + Square::made; }\n";

class Browser : public IdeSession {
protected:
    std::vector<std::string> browse(std::vector<std::string> queries, const char* options = "-P -R")
    {
        write("shapes.h", fixture_header);
        write("t.cpp", fixture_source);
        COMPILEWITHOPTIONS(options, "none");
        script = std::move(queries);
        answers.clear();
        EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 0);
        return answers;
    }
};

TEST_F(Browser, ListsTheUnitByKind)
{
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"list 0x810", "3: sum, twice, use"},
        {"list 0x10210", "5: Box<int>, Box<T>, Inspector, Square, shapes"},
        {"list 0x10010", "1: shapes"},
        {"list 0x200000", "1: shapes.h"},
        {"list 0x810 Square", "2: area, Square"},
        {"list 0x410 Square", "2: made, side"},
        {"list 0x20000 Square", "1: Shape"},
        {"list 0x80000 Square", "1: Inspector"},
        {"list 0x1410 Square", "1: colour"},
        {"list 0 shapes/Colour", "4: red, green, blue, very_long_name"},
        {"list 0x8010 twice", "2: out, value"},
        {"list 0x8000 sum", "2: count, ..."},
    };
    std::vector<std::string> asked, expected;
    for (const auto& [query, answer] : queries) {
        asked.push_back(query);
        expected.push_back(answer);
    }
    asked.push_back("list 0x100110");
    std::vector<std::string> got = browse(asked);
    ASSERT_EQ(got.size(), asked.size());
    EXPECT_THAT(got.back(), testing::StartsWith("27: LIMIT = 10, PAIR = ((%1) + (%2) * LIMIT), TAGGED = #%1"));
    got.pop_back();
    EXPECT_EQ(got, expected);
}

TEST_F(Browser, GivesTextsFlagsAndCodes)
{
    EXPECT_THAT(browse({
                    "text 1 twice",
                    "text 2 Square/area",
                    "text 4 Square/side",
                    "text 2 shapes/Colour/red",
                    "text 2 shapes/Colour/very_long_name",
                    "text 0 LIMIT",
                    "text 0 PAIR",
                    "text 0 TAGGED",
                    "flags Square/made",
                    "flags Square/side",
                    "code twice/out",
                    "code Square/side",
                    "code Square",
                }),
                (Lines{"int twice(int,int &)", "Square::area() const", "Square::side", "red",
                       "very_long_name = -000003", "LIMIT = 10", "PAIR = ((%1) + (%2) * LIMIT)",
                       "TAGGED = #%1 \"caf\xc3\xa9\" %1##_name", "0x800013", "0x113", "39", "19", "15"}));
}

TEST_F(Browser, FindsDeclarationsAndReferences)
{
    EXPECT_THAT(browse({"where twice", "where Square/made", "where shapes/Shape", "refs twice", "refs Square/made",
                        "where LIMIT"}),
                (Lines{"t.cpp:14", "t.cpp:12", "shapes.h:6", "1: t.cpp:17", "1: t.cpp:17", "shapes.h:1"}));
    // Without -R nothing is recorded.
    EXPECT_THAT(browse({"refs twice"}, "-P -R-"), (Lines{"0:"}));
}

TEST_F(Browser, ASecondFetchAndAForeignHandleGetNothing)
{
    std::vector<int64_t> results;
    uintptr_t kept = 0;
    inside_callback = [&](KibitzRecord*) {
        uintptr_t handles[64];
        int count = BROWSERGETSYMBOLS(nullptr, 0x800, 0);
        results.push_back(count);
        results.push_back(BROWSERGETSYMBOLS(handles, 0x400, 0)); // another filter
        BROWSERGETSYMBOLS(nullptr, 0x800, 0);
        results.push_back(BROWSERGETSYMBOLS(handles, 0x810, 0));
        results.push_back(BROWSERGETSYMBOLS(handles, 0x810, 0));
        kept = handles[0];

        static char garbage[64] = {};
        uintptr_t forged[] = {reinterpret_cast<uintptr_t>(garbage),
                              reinterpret_cast<uintptr_t>(garbage) | 1,
                              reinterpret_cast<uintptr_t>(garbage) | 2,
                              kept + 4,
                              kept | 3,
                              ~uintptr_t{0}};
        for (uintptr_t handle : forged) {
            char text[255] = "x";
            BROWSERGETSYMBOLTEXT(1, text, handle);
            BrowserLocation where{7, 7, 7};
            BROWSERFINDDECLARATION(0, handle, &where);
            int64_t total = BROWSERGETSYMBOLS(nullptr, 0, handle) + BROWSERGETREFERENCES(nullptr, handle) +
                            BROWSERGETSYMBOLFLAGS(handle) + BROWSERGETTYPECODE(handle) +
                            static_cast<int64_t>(BROWSERGETTYPESYMBOL(handle) + BROWSERGETRESULTTYPE(handle) +
                                                 BROWSERGETBASETYPE(handle) + BROWSERGETOBJTYPE(1, handle) +
                                                 BROWSERFINDSYMBOL(0, handle, "side")) +
                            where.file_index + where.line + where.reserved + text[0];
            results.push_back(total);
        }
    };
    browse({});
    EXPECT_THAT(results, (std::vector<int64_t>{3, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    // After the call-back.
    char text[255] = "untouched";
    BROWSERGETSYMBOLTEXT(1, text, kept);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(BROWSERGETSYMBOLS(nullptr, 0x800, 0), 0);
    EXPECT_EQ(BROWSERFINDSYMBOL(0, 0, "twice"), 0u);
    EXPECT_STREQ(BROWSERFILEINDEXTONAME(1), "t.cpp");
}

TEST_F(Browser, CListsParameterTailsIncludesAndUnnamedTypes)
{
    write("inner.h", "#include \"deep.h\"\nint inner;\n");
    write("deep.h", "int deep;\n");
    write("t.c", "#include \"inner.h\"\nint sum(int count, ...);\nint old();\nstruct { int a; } anonymous;\n"
                 "enum { first_value = 5, second = -3 } e;\n");
    COMPILEWITHOPTIONS("-P-", "none");
    script = {"list 0x8000 sum", "list 0x8000 old",    "list 0x200000", "list 0x200000 inner.h",
              "list 0x10 -",     "text 2 first_value", "text 2 second", "flags anonymous",
              "code sum",        "where deep"};
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.c"), 0);
    EXPECT_THAT(answers, (Lines{"2: count, ...", "1: <no prototype available>", "1: inner.h", "1: deep.h",
                                "8: anonymous, deep, e, first_value, inner, old, second, sum", "first_value = 000005",
                                "second", "0x43", "17", "deep.h:1"}));
}

TEST_F(Browser, GivesLibraryClassesTheirCodesAndListsNestedTypes)
{
    write("t.cpp",
          "struct __declspec(ostrelreturn) Currency { int value; };\nstruct Plain { int value; };\n"
          "Currency money; Plain plain; int& alias = plain.value;\n"
          "struct Outer { typedef int T; enum E { a }; struct { int x; } inner; struct Named { int y; }; };\n");
    COMPILEWITHOPTIONS("-P", "none");
    script = {"code money", "code plain", "code alias", "list 1 Outer", "list 3 Outer", "list 0x200 Outer"};
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 0);
    EXPECT_THAT(answers, (Lines{"23", "15", "39", "1: Outer::Named", "1: Outer::E", "1: Outer::T"}));
}

// Overloads at file scope and in a namespace are each a symbol of their own, with their own uses; a macro continued
// over two lines is declared where its #define stands; the names of a constructor's initializer list are uses.
TEST_F(Browser, EveryOverloadWithItsUsesAMacroAtItsDefineAndInitializedMembers)
{
    write("t.cpp", "#define SQUARE(a) \\\n"
                   "    ((a) * (a))\n"
                   "namespace geo {\n"
                   "int scale(int v) { return v * 2; }\n"
                   "double scale(double v) { return v * 2; }\n"
                   "long scale(long v, int by) { return v * by; }\n"
                   "}\n"
                   "int f(int x) { return x; }\n"
                   "double f(double x) { return x; }\n"
                   "struct Point {\n"
                   "    int x, y;\n"
                   "    Point() : x(0),\n"
                   "              y(SQUARE(1)) {}\n"
                   "};\n"
                   "int use() { return f(1) + (int)f(2.0) + geo::scale(3) + (int)geo::scale(4.0)\n"
                   "                 + (int)geo::scale(5L, 2); }\n");
    COMPILEWITHOPTIONS("-P -R", "none");
    std::vector<std::string> seen;
    inside_callback = [&](KibitzRecord*) {
        auto describe = [&](uint32_t flags, uintptr_t scope) {
            std::vector<uintptr_t> handles(BROWSERGETSYMBOLS(nullptr, flags, scope));
            handles.resize(BROWSERGETSYMBOLS(handles.data(), flags | 0x10, scope));
            std::vector<std::string> texts;
            for (uintptr_t handle : handles) {
                char text[255];
                BROWSERGETSYMBOLTEXT(1, text, handle);
                std::string entry = text;
                std::vector<BrowserLocation> places(BROWSERGETREFERENCES(nullptr, handle));
                BROWSERGETREFERENCES(places.data(), handle);
                for (const BrowserLocation& place : places)
                    entry += " @" + std::to_string(place.line);
                texts.push_back(entry);
            }
            std::sort(texts.begin(), texts.end());
            return texts;
        };
        std::vector<std::string> functions = describe(0x800, 0);
        std::vector<uintptr_t> spaces(BROWSERGETSYMBOLS(nullptr, 0x10000, 0));
        BROWSERGETSYMBOLS(spaces.data(), 0x10000, 0);
        ASSERT_EQ(spaces.size(), 1u);
        std::vector<std::string> in_geo = describe(0x800, spaces[0]);
        seen = functions;
        seen.push_back("--");
        seen.insert(seen.end(), in_geo.begin(), in_geo.end());
    };
    script = {"where SQUARE", "refs Point/x", "refs Point/y"};
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 0);
    EXPECT_THAT(answers, (Lines{"t.cpp:1", "1: t.cpp:12", "1: t.cpp:13"}));
    EXPECT_THAT(seen, (Lines{"double f(double) @15", "int f(int) @15", "int use()", "--", "double scale(double) @15",
                             "int scale(int) @15", "long scale(long,int) @16"}));
}

// A type named inside a body is a use of it wherever the body stands: in a plain function, in a member defined in its
// class and in an inline function. A base class is used on the line where its name stands.
TEST_F(Browser, TypesUsedInInlineBodiesAndBaseClassesAtTheirOwnLines)
{
    write("t.cpp", "struct N { N* next; int v; };\n"
                   "struct S { int s; };\n"
                   "struct T { int t; };\n"
                   "struct C {\n"
                   "    int f(N* n) {\n"
                   "        N* m = n->next;\n"
                   "        N copy = *m;\n"
                   "        return copy.v + (int)sizeof(N);\n"
                   "    }\n"
                   "};\n"
                   "inline int g(N* n) {\n"
                   "    N* m = n->next;\n"
                   "    N copy = *m;\n"
                   "    return copy.v + (int)sizeof(N);\n"
                   "}\n"
                   "int h(N* n) {\n"
                   "    N* m = n->next;\n"
                   "    N copy = *m;\n"
                   "    return copy.v + (int)sizeof(N);\n"
                   "}\n"
                   "struct D1 : public S\n"
                   "{\n"
                   "};\n"
                   "struct D2 : public S,\n"
                   "            public T\n"
                   "{\n"
                   "};\n"
                   "int use() { N n; C c; D1 d1; D2 d2; return c.f(&n) + g(&n) + h(&n) + d1.s + d2.t; }\n");
    COMPILEWITHOPTIONS("-P -R", "none");
    script = {"refs N", "refs N/next", "refs S", "refs T"};
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "t.cpp"), 0);
    EXPECT_THAT(answers, (Lines{"14: t.cpp:1 t.cpp:5 t.cpp:6 t.cpp:7 t.cpp:8 t.cpp:11 t.cpp:12 t.cpp:13 t.cpp:14 "
                                "t.cpp:16 t.cpp:17 t.cpp:18 t.cpp:19 t.cpp:28",
                                "3: t.cpp:6 t.cpp:12 t.cpp:17", "2: t.cpp:21 t.cpp:24", "1: t.cpp:25"}));
}

// A use is noted on the line where its name stands, also where the token after the name begins the next line.
TEST_F(Browser, AUseIsNotedOnTheLineOfItsName)
{
    struct Case {
        const char* context;
        const char* source;
        const char* name;
        int line;
        bool cplusplus_only;
    };
    const Case cases[] = {
        {"initializer", "int B;\nint f(void)\n{\n    int x = B\n    ;\n    return x;\n}\n", "B", 4, false},
        {"assignment", "int B;\nint f(void)\n{\n    int x = 0;\n    x = x + B\n    ;\n    return x;\n}\n", "B", 5,
         false},
        {"return", "int B;\nint f(void)\n{\n    return B\n    ;\n}\n", "B", 4, false},
        {"default argument", "const int B = 1;\nint g(int p = B\n);\nint h() { return g(); }\n", "B", 2, true},
        {"enumerator", "enum { B = 1 };\nenum E { D = B\n};\n", "B", 2, false},
        {"initializer list", "enum { A = 1, B = 2 };\nint list[] = { A,\n    B\n};\n", "B", 3, false},
        {"member", "struct T { int v; };\nint f(struct T* t)\n{\n    return t->v\n    ;\n}\n", "T/v", 4, false},
        {"call", "int f(void) { return 1; }\nint g(void)\n{\n    int q = f\n    ();\n    return q;\n}\n", "f", 4,
         false},
        {"member of this", "struct T { int v; int g(); };\nint T::g()\n{\n    return v\n    ;\n}\n", "T/v", 4, true},
        {"member call", "struct T { int m(); };\nint f(T* t)\n{\n    return t->m\n    ();\n}\n", "T/m", 4, true},
    };
    for (const Case& use : cases) {
        for (const char* file : {"t.c", "t.cpp"}) {
            bool is_c = file[3] == '\0';
            if (is_c && use.cplusplus_only)
                continue;
            SCOPED_TRACE(std::string(use.context) + " in " + file);
            write(file, use.source);
            COMPILEWITHOPTIONS(is_c ? "-P- -R" : "-P -R", "none");
            script = {"refs " + std::string(use.name)};
            answers.clear();
            EXPECT_EQ(COMPILEANDBROWSE(0, 0, file), 0);
            EXPECT_THAT(answers, (Lines{"1: " + std::string(file) + ":" + std::to_string(use.line)}));
        }
    }
}

// A tag that ends its line is used on that line, though the declarator that follows begins the next.
TEST_F(Browser, ATagThatEndsItsLineIsUsedOnIt)
{
    const struct {
        const char* source;
        const char* tag;
        std::vector<int> lines; // of its uses
    } cases[] = {
        {"enum color { red, green };\nstatic enum color\npick(void) { return green; }\n", "color", {2}},
        {"struct point { int x; };\nstatic struct point\norigin(void) { struct point p = { 0 }; return p; }\n",
         "point",
         {2, 3}},
        {"union cell { int i; };\nint size(union cell\n *c);\n", "cell", {2}},
    };
    for (const auto& each : cases) {
        for (const char* file : {"t.c", "t.cpp"}) {
            SCOPED_TRACE(std::string(each.tag) + " in " + file);
            write(file, each.source);
            COMPILEWITHOPTIONS(file[3] == '\0' ? "-P- -R" : "-P -R", "none");
            script = {"refs " + std::string(each.tag)};
            answers.clear();
            EXPECT_EQ(COMPILEANDBROWSE(0, 0, file), 0);
            std::string expected = std::to_string(each.lines.size()) + ":";
            for (int line : each.lines)
                expected += " " + std::string(file) + ":" + std::to_string(line);
            EXPECT_THAT(answers, (Lines{expected}));
        }
    }
}

// The image codecs of Debian's libstb-dev, browsed: every position that a declaration or a reference has is a line
// that names the symbol.
constexpr const char* codec_program = "#include <stdio.h>\n"
                                      "#define STBI_NO_STDIO\n#define STBI_NO_SIMD\n#define STBI_NO_THREAD_LOCALS\n"
                                      "#define STB_IMAGE_IMPLEMENTATION\n#include \"stb_image.h\"\n"
                                      "#define STBI_WRITE_NO_STDIO\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n"
                                      "#include \"stb_image_write.h\"\n"
                                      "static unsigned char picture[12], file[256];\nstatic int file_size;\n"
                                      "static void append(void*, void* data, int size)\n"
                                      "{ memcpy(file + file_size, data, size); file_size += size; }\n"
                                      "int main()\n{\n    int w, h, n;\n"
                                      "    stbi_write_png_to_func(append, 0, 2, 2, 3, picture, 6);\n"
                                      "    stbi_image_free(stbi_load_from_memory(file, file_size, &w, &h, &n, 3));\n"
                                      "    return 0;\n}\n";

TEST_F(Browser, PositionsOfARealProgramNameTheirSymbols)
{
    write("images.cpp", codec_program);
    std::map<std::string, std::vector<std::string>> sources;
    auto line_of = [&](const char* file, int line) -> std::string {
        auto [entry, is_new] = sources.try_emplace(file);
        if (is_new) {
            std::string path = file;
            std::replace(path.begin(), path.end(), '\\', '/');
            std::ifstream stream(path);
            for (std::string text; std::getline(stream, text);)
                entry->second.push_back(text);
        }
        return line >= 1 && line <= static_cast<int>(entry->second.size()) ? entry->second[line - 1] : "";
    };

    int declarations = 0, references = 0;
    std::vector<std::string> wrong;
    inside_callback = [&](KibitzRecord*) {
        // A name may come from a macro that the line uses.
        std::vector<std::pair<std::string, std::string>> macros;
        std::vector<uintptr_t> macro_handles(BROWSERGETSYMBOLS(nullptr, 0x100000, 0));
        BROWSERGETSYMBOLS(macro_handles.data(), 0x100000, 0);
        for (uintptr_t macro : macro_handles) {
            char text[255];
            BROWSERGETSYMBOLTEXT(0, text, macro);
            std::string definition = text;
            size_t equals = definition.find(" = ");
            if (equals != std::string::npos)
                macros.emplace_back(definition.substr(0, equals), definition.substr(equals + 3));
        }
        std::function<bool(const std::string&, const std::string&, int)> names =
            [&](const std::string& line, const std::string& name, int depth) {
                if (line.find(name) != std::string::npos)
                    return true;
                for (const auto& [macro, body] : macros)
                    if (depth < 6 && line.find(macro) != std::string::npos && names(body, name, depth + 1))
                        return true;
                return false;
            };
        // The object that an initializer initializes is noted on each line of the initializer.
        auto in_own_initializer = [&](uintptr_t handle, const char* file, int line) {
            BrowserLocation where{};
            BROWSERFINDDECLARATION(0, handle, &where);
            if (where.file_index == 0 || std::string(BROWSERFILEINDEXTONAME(where.file_index)) != file)
                return false;
            for (int current = where.line; current < line; ++current)
                if (line_of(file, current).find(';') != std::string::npos)
                    return false;
            return line >= where.line;
        };
        auto check = [&](uintptr_t handle, const BrowserLocation& place, const char* what) {
            char name[255];
            BROWSERGETSYMBOLTEXT(0, name, handle);
            std::string simple = name[0] == '~' ? name + 1 : name;
            const char* file = BROWSERFILEINDEXTONAME(place.file_index);
            bool is_reference = what[0] == 'r';
            if (!file || !(names(line_of(file, place.line), simple, 0) ||
                           (is_reference && in_own_initializer(handle, file, place.line))))
                wrong.push_back(std::string(what) + " " + name + " at " + (file ? file : "?") + ":" +
                                std::to_string(place.line));
        };
        auto visit = [&](uintptr_t handle) {
            BrowserLocation where{};
            BROWSERFINDDECLARATION(0, handle, &where);
            if (where.file_index != 0) {
                ++declarations;
                check(handle, where, "declaration");
            }
            std::vector<BrowserLocation> places(BROWSERGETREFERENCES(nullptr, handle));
            EXPECT_EQ(BROWSERGETREFERENCES(places.data(), handle), static_cast<int>(places.size()));
            for (const BrowserLocation& place : places) {
                ++references;
                check(handle, place, "reference");
            }
        };
        std::vector<uintptr_t> symbols(BROWSERGETSYMBOLS(nullptr, 0, 0));
        ASSERT_EQ(BROWSERGETSYMBOLS(symbols.data(), 0x10, 0), static_cast<int>(symbols.size()));
        ASSERT_EQ(BROWSERGETSYMBOLS(symbols.data(), 0x10, 0), 0);
        for (uintptr_t symbol : symbols) {
            visit(symbol);
            std::vector<uintptr_t> members(BROWSERGETSYMBOLS(nullptr, 0xC00, symbol));
            ASSERT_EQ(BROWSERGETSYMBOLS(members.data(), 0xC00, symbol), static_cast<int>(members.size()));
            for (uintptr_t member : members)
                visit(member);
        }
    };
    std::string include_path = built_file("include") + ";/usr/include/stb";
    std::strcpy(INCLUDE_PATH, include_path.c_str());
    COMPILEWITHOPTIONS("-P -R", "none");
    EXPECT_EQ(COMPILEANDBROWSE(0, 0, "images.cpp"), 0);
    EXPECT_GT(declarations, 300);
    EXPECT_GT(references, 1000);
    EXPECT_THAT(wrong, testing::IsEmpty());
}

} // namespace
} // namespace qz::test

// A program compiled with a precompiled header has the debug information of the same program compiled without one:
// every global, every typedef and tag, and every parameter and local of every function reads as the same type, down
// to the members of each class and the targets of each pointer, in the build that writes the header set and in the
// one that loads it. The headers are the run-time's own and a few that hold the shapes a header's types take.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "platform/debug_format.h"
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qz::test {
namespace {

using namespace debuginfo;
using debug_format::Leaf;

// Types that a module names but that none of the header's symbols reaches: a pointer that only a macro or a cast
// spells, a pointer to a pointer that only a function body makes, an array of a struct that a sizeof alone names, a
// pointer to a const struct that no declaration of the header has.
constexpr std::string_view shapes_header = R"(#ifndef SHAPES_H
#define SHAPES_H
struct Point { int x, y; };
struct Line { struct Point from, to; };
struct Tree { struct Tree *left, *right; struct Line *lines; int count; };
typedef struct Point Point;
typedef const struct Point ConstPoint;
typedef volatile struct Line Wire[2];
typedef union Cell { int number; struct Point *where; char text[8]; } Cell;
enum Mode { quiet, loud = 4 };
struct Hidden;
struct Hidden *open_hidden(void);
#define AS_LINE(p) ((struct Line *)(p))
int measure(struct Line *line);
#endif
)";

constexpr std::string_view more_header = R"(#ifndef MORE_H
#define MORE_H
#include "shapes.h"
struct Hidden { int secret; };
struct Grid { struct Point cells[4][3]; enum Mode mode; };
typedef struct Grid *GridHandle;
extern struct Grid grids[2];
struct Point *(*finder)(struct Grid (*)[2], const struct Line *const *);
#endif
)";

constexpr std::string_view program = R"(#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include "more.h"
#pragma hdrstop

struct Grid grids[2];
struct Point corner = { 1, 2 };
const struct Point *fixed = &corner;
struct Point ring[5];
Cell cell;
int8_t small;
ConstPoint *constant_point;
Wire wire;
WNDCLASSA window_class;
PSMALL_RECT frame;
LPSYSTEMTIME when;
MSG message_queue[3];
ULARGE_INTEGER large;
CONSOLE_SCREEN_BUFFER_INFO console;
FILE *stream;
CRITICAL_SECTION guard;
struct Hidden hidden = { 9 };

struct Hidden *open_hidden(void) { return &hidden; }
int measure(struct Line *line) { return line->to.x - line->from.x; }

static int sum(struct Tree *tree, const struct Line *line, struct Point (*pair)[2], GridHandle grid, enum Mode mode)
{
    struct Point *first = &(*pair)[0];
    struct Point **corners = &first;
    struct Line *cast = AS_LINE(line);
    struct Tree *const *branch = &tree;
    volatile struct Point *moving = &corner;
    struct Point (*rows)[4][3] = &grid->cells;
    struct Point (*row)[3] = grid->cells;
    int total = tree ? tree->count : 0;
    total += (*corners)->y + (*branch)->count + (*rows)[1][2].x + row[3][0].y + cast->to.y + (*pair)[1].x + grid->cells[2][1].y + mode + moving->x;
    return total;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM first, LPARAM second)
{
    MSG queued;
    POINT where;
    POINT *at = &queued.pt;
    const MSG *sent = &queued;
    PFILETIME stamp = 0;
    memset(&queued, 0, sizeof queued);
    where.x = at->x + sent->time;
    where.y = (LONG)message + (stamp != 0);
    return DefWindowProcA(window, message, first, second) + where.x;
}

int main(void)
{
    struct Point pair[2] = { { 1, 2 }, { 3, 4 } };
    struct Line line = { { 0, 0 }, { 5, 6 } };
    struct Tree tree = { 0, 0, 0, 1 };
    char buffer[32];
    struct Point *many = malloc(sizeof(struct Point[3]));
    tree.lines = &line;
    stream = stdout;
    frame = 0;
    finder = 0;
    sprintf(buffer, "%d", sum(&tree, &line, &pair, &grids[1], loud) + measure(&line) + open_hidden()->secret);
    free(many);
    return strlen(buffer) == 0;
}
)";

// The text of each type the debugger reads, with the members of each class that a text names kept apart, so that
// a difference shows where it lies.
class TypeTexts {
public:
    explicit TypeTexts(DebugReader& reader) : reader_(reader) {}

    std::string text(TypeIndex index, int depth = 0)
    {
        if (index == 0)
            return "no type";
        if (!reader_.debug_type_is_record(index))
            return "basic " + std::to_string(index & 0xFFFF);
        if (depth > 12)
            return "...";
        ++compared_;
        const uint16_t leaf = reader_.debug_type_leaf(index);
        switch (static_cast<Leaf>(leaf)) {
        case Leaf::modifier:
            return "modified " + std::to_string(reader_.debug_type_record(index).u16(4)) + " " +
                   text(reader_.debug_type_modified(index), depth + 1);
        case Leaf::pointer:
            return "pointer " + std::to_string(reader_.debug_type_pointer_mode(index)) + "/" +
                   std::to_string(reader_.debug_type_pointer_cv(index)) + " to " +
                   text(reader_.debug_type_pointee(index), depth + 1);
        case Leaf::array:
            return "array of " + std::to_string(reader_.debug_type_array_size(index)) + " bytes of " +
                   text(reader_.debug_type_array_element(index), depth + 1);
        case Leaf::procedure: return procedure_text(index, depth);
        case Leaf::member_function: return method_text(index, depth);
        case Leaf::class_type:
        case Leaf::structure:
        case Leaf::union_type:
        case Leaf::enumeration: return aggregate_text(index, leaf, depth);
        default: return "leaf " + std::to_string(leaf);
        }
    }

    const std::map<std::string, std::string>& aggregates() const { return aggregates_; }
    size_t compared() const { return compared_; }

private:
    std::string procedure_text(TypeIndex index, int depth)
    {
        std::string result = "function " + std::to_string(reader_.debug_type_call_flag(index)) + " (";
        for (TypeIndex argument : reader_.argument_types(reader_.debug_type_proc_arguments(index)))
            result += text(argument, depth + 1) + ", ";
        return result + ") returning " + text(reader_.debug_type_proc_return(index), depth + 1);
    }

    std::string method_text(TypeIndex index, int depth)
    {
        std::string result = "method of " + text(reader_.debug_type_method_class(index), depth + 1) + " this " +
                             text(reader_.debug_type_method_this(index), depth + 1) + " (";
        for (TypeIndex argument : reader_.argument_types(reader_.debug_type_method_arguments(index)))
            result += text(argument, depth + 1) + ", ";
        return result + ") returning " + text(reader_.debug_type_method_return(index), depth + 1);
    }

    // A named class stands for its members, which are described once; an unnamed one is described where it is used.
    std::string aggregate_text(TypeIndex index, uint16_t leaf, int depth)
    {
        const TypeIndex definition = reader_.debug_type_definition(index);
        const std::string name = reader_.debug_name_display(reader_.debug_type_name(definition));
        const std::string head = "aggregate " + std::to_string(leaf) + " " + name;
        if (!name.empty() && !aggregates_.try_emplace(head).second)
            return head;
        std::string members = "size " + std::to_string(reader_.debug_type_aggregate_size(definition)) + " {";
        for (const DebugSymbol& member : reader_.field_entries(definition))
            members += " " + reader_.debug_name_display(member.name) + "@" + std::to_string(member.value) + ": " +
                       text(member.type, depth + 1) + ";";
        members += " }";
        if (name.empty())
            return head + members;
        aggregates_[head] = members;
        return head;
    }

    DebugReader& reader_;
    std::map<std::string, std::string> aggregates_;
    size_t compared_ = 0;
};

// What the debugger sees of an executable, by the name of each thing: "global x", "typedef T", "f: local y".
std::map<std::string, std::string> what_the_debugger_sees(const std::string& image, size_t* type_count)
{
    DebugReader reader;
    int status = -1;
    const int slot = reader.loadModule(image, 0, nullptr, nullptr, 0x400000, -1, &status);
    EXPECT_GE(slot, 0);
    EXPECT_EQ(status, 0);
    if (slot < 0 || status != 0)
        return {};
    reader.select_debug_module(slot);
    TypeTexts types(reader);
    std::map<std::string, std::string> seen;
    for (const DebugSymbol* symbol : reader.global_list())
        seen["global " + reader.debug_name_display(symbol->name)] = types.text(symbol->type);
    for (const DebugSymbol* symbol : reader.global_typedefs())
        seen["typedef " + reader.debug_name_display(symbol->name)] = types.text(symbol->type);
    for (const auto& unit : reader.current_module()->units) {
        reader.read_unit_symbols(*unit);
        for (const auto& procedure : unit->procedures) {
            const std::string name = reader.debug_name_display(procedure->name);
            seen["function " + name] = types.text(procedure->type);
            for (const DebugSymbol& local : reader.procedure_locals(*procedure, true))
                seen[name + ": " + reader.debug_name_display(local.name)] = types.text(local.type);
            std::vector<const BlockNode*> blocks{procedure->tree.get()};
            while (!blocks.empty()) {
                const BlockNode* block = blocks.back();
                blocks.pop_back();
                if (!block)
                    continue;
                for (const auto& inner : block->children) {
                    blocks.push_back(inner.get());
                    for (const DebugSymbol& local : reader.block_locals(*inner, true))
                        seen[name + ": block " + std::to_string(inner->start - procedure->start) + ": " +
                             reader.debug_name_display(local.name)] = types.text(local.type);
                }
            }
        }
    }
    for (const auto& [name, members] : types.aggregates())
        seen[name] = members;
    *type_count = types.compared();
    return seen;
}

// The names whose texts differ, or that one side lacks, each with both texts.
std::string differences(const std::map<std::string, std::string>& without,
                        const std::map<std::string, std::string>& with)
{
    std::set<std::string> names;
    for (const auto& entries : {without, with})
        for (const auto& [name, text] : entries)
            names.insert(name);
    std::string report;
    for (const std::string& name : names) {
        const auto plain = without.find(name), set = with.find(name);
        const std::string plain_text = plain == without.end() ? "(missing)" : plain->second;
        const std::string set_text = set == with.end() ? "(missing)" : set->second;
        if (plain_text != set_text)
            report += name + "\n  without: " + plain_text + "\n  with:    " + set_text + "\n";
    }
    return report;
}

// A program whose own records name no type of the headers: it only calls functions. The headers' typedefs and tags
// still reach the image, from the type file alone.
constexpr std::string_view calls_only = R"(#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "shapes.h"
#pragma hdrstop

int main(void)
{
    return GetTickCount() == 0 && puts("") == 0;
}
)";

// A module compiled without the header set, linked with one compiled with it.
constexpr std::string_view other_module = R"(#include "shapes.h"

int length(struct Line *line) { return line->to.x - line->from.x; }
)";

struct Program {
    std::string_view main_source;
    bool has_other_module;
};

// A second module is compiled on its own, always without the set, and linked with m.c.
std::string build_command(const Program& program, std::string_view header_set)
{
    const std::string main_module = "qzc32 -q -v " + std::string(header_set);
    if (!program.has_other_module)
        return main_module + " m.c";
    return main_module + " -c m.c && qzc32 -q -v -c other.c && qzc32 -q -v m.obj other.obj";
}

// Builds the program without the set, then with the build that writes it and with the one that loads it, in folders
// of their own, and expects the debugger to see the same in all three. Gives what it sees without the set.
std::map<std::string, std::string> expect_as_without_header_set(const Program& program)
{
    Workspace workspace;
    for (const std::string folder : {"plain/", "set/"}) {
        workspace.write(folder + "m.c", program.main_source);
        workspace.write(folder + "other.c", other_module);
        workspace.write(folder + "shapes.h", shapes_header);
        workspace.write(folder + "more.h", more_header);
    }
    const Outcome plain = workspace.run("cd plain && " + build_command(program, ""));
    EXPECT_EQ(plain.status, 0) << plain.output;
    size_t type_count = 0;
    const auto without = what_the_debugger_sees(workspace.path("plain/m.exe"), &type_count);

    for (const std::string build : {"writes", "loads"}) {
        const Outcome built = workspace.run("cd set && " + build_command(program, "-H=x.csm"));
        EXPECT_EQ(built.status, 0) << built.output;
        EXPECT_TRUE(workspace.has("set/x.#00")) << "no type file beside the header set";
        EXPECT_EQ(built.output.find("Loaded pre-compiled headers.") != std::string::npos, build == "loads")
            << built.output;
        size_t with_count = 0;
        const auto with = what_the_debugger_sees(workspace.path("set/m.exe"), &with_count);
        EXPECT_EQ(differences(without, with), "") << "in the build that " << build << " the header set, of "
                                                  << without.size() << " names and " << type_count << " types";
    }
    return without;
}

TEST(HeaderSetTypes, EveryTypeReadsAsWithoutTheHeaderSet)
{
    const auto without = expect_as_without_header_set({program, false});
    EXPECT_GT(without.size(), 150u);
    ASSERT_TRUE(without.contains("sum: tree") && without.contains("global finder"));
    EXPECT_EQ(without.at("sum: tree"), "pointer 0/0 to aggregate 5 Tree");
    EXPECT_NE(without.at("global finder").find("(pointer 0/0 to array of 200 bytes of aggregate 5 Grid, "),
              std::string::npos);
}

// Here the typedefs and tags come only from the type file, whether or not the program has a module without the set.
TEST(HeaderSetTypes, HeaderTypesThatNoRecordNamesAreSeenAsWithoutTheHeaderSet)
{
    for (const bool has_other_module : {false, true}) {
        SCOPED_TRACE(has_other_module ? "with a module compiled without the set" : "alone");
        const auto without = expect_as_without_header_set({calls_only, has_other_module});
        EXPECT_GT(without.size(), 100u);
        EXPECT_TRUE(without.contains("typedef SYSTEMTIME") && without.contains("aggregate 5 Tree"));
        EXPECT_EQ(without.contains("length: line"), has_other_module);
    }
}

} // namespace
} // namespace qz::test

// The text forms write a tree in infix order. The dump turns it on its side: a node's right operand stands above its
// line and its left operand below, each indented one step further.
#include "compiler/expr/tree/printer.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/names/type_text.h"

#include <algorithm>

namespace qz {
namespace {

struct DumpState {
    std::FILE* stream = nullptr;
};

DumpState dump_state;
const StateRegion dump_state_region{dump_state};

class TextPrinter {
public:
    explicit TextPrinter(ExprTextForm form) : form_{form} {}

    std::string text;

    void print(const ExprNode* node)
    {
        if (!node)
            return;
        check_stack_depth();
        if (node->is_leaf()) {
            print_leaf(node);
        } else if (node->kind == O_CALL_MFUN) {
            print(node->left);
            print_symbol(node->symbol);
            print(node->right);
        } else if (node->kind == O_MEM_FUNC || node->kind == O_CLOSURE) {
            print(node->right);
            print_symbol(node->symbol);
        } else if (node->right) {
            print(node->left);
            text += expr_operator_text(node->kind);
            print(node->right);
        } else {
            print_symbol(node->symbol);
            text += expr_operator_text(node->kind);
            print(node->left);
        }
    }

private:
    void print_symbol(const SymbolRecord* symbol)
    {
        if (symbol && symbol->name)
            text += form_ == ExprTextForm::mangled ? mangle_symbol(symbol) : symbol_qualified_name(symbol);
    }

    void print_leaf(const ExprNode* leaf)
    {
        if (leaf->is_integer_constant())
            text += std::to_string(leaf->kind == O_ICON ? static_cast<int32_t>(leaf->value) : leaf->value);
        else if (is_variable_kind(leaf->kind) || leaf->kind == O_MEMPTR_CON)
            print_symbol(leaf->symbol);
    }

    ExprTextForm form_;
};

class TreeDumper {
public:
    explicit TreeDumper(std::FILE* stream) : out_{stream} {}

    void dump(const ExprNode* node, int depth)
    {
        check_stack_depth();
        if (!node) {
            std::fprintf(out_, "[%08x]   0000   %*s<NULL>\n", 0, indent_width * depth, "");
            return;
        }
        // The nodes that wrap an expression show it above them.
        bool left_first = node->kind == O_CALL_MFUN || node->kind == O_CAST_MPTR || node->kind == O_DTC_EXPR ||
                          node->kind == O_DEST_LST;
        if (const ExprNode* above = left_first ? node->left : node->right; above && node->kind != O_PROPERTY)
            dump(above, depth + 1);
        write_heading(node, depth);
        write_details(node);
        std::fputc('\n', out_);
        if (const ExprNode* below = left_first ? node->right : node->left; below && node->kind != O_PROPERTY)
            dump(below, depth + 1);
    }

private:
    static constexpr int indent_width = 3;
    static constexpr int type_column = 40;

    static unsigned address_of(const void* record)
    {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(record));
    }

    void write_heading(const ExprNode* node, int depth)
    {
        bool is_dispatch = node->flags.has(NodeFlag::dispatch_call);
        const char* mark = node->flags.has(NodeFlag::this_argument) ? "T " : is_dispatch ? "V " : "  ";
        std::string name = std::string{expr_kind_name(node->kind)} + ' ';
        if (std::string_view text = expr_operator_text(node->kind); !text.empty())
            name += '\'' + std::string{text} + "' ";

        std::fprintf(out_, "[%08x]   %04x %s%*s%-*s[type=%s] ", address_of(node),
                     static_cast<uint16_t>(node->flags.bits()), mark, indent_width * depth, "",
                     std::max(0, type_column - indent_width * depth), name.c_str(), expr_type_text(node).c_str());
        if (node->is_constructed_temporary()) {
            std::fprintf(out_, "{tx=%x} ", address_of(node->temporary));
        } else if (is_dispatch) {
            if (node->dispatch.class_type)
                std::fprintf(out_, "{class='%s'} ", type_text(node->dispatch.class_type).c_str());
            if (node->dispatch.function_type)
                std::fprintf(out_, " {func='%s'}", type_text(node->dispatch.function_type).c_str());
        }
    }

    void write_variable(const ExprNode* leaf)
    {
        const SymbolRecord* symbol = leaf->symbol;
        if (!symbol) {
            std::fprintf(out_, "<temp ref> #%u", leaf->temp_index);
            return;
        }
        std::fprintf(out_, "'%s'", (leaf->kind == O_ID ? symbol_text(symbol) : identifier_text(symbol->name)).c_str());
        if (leaf->offset != 0)
            std::fprintf(out_, " + %d", leaf->offset);
        if (symbol->name == predefined_names.unnamed || symbol->name == predefined_names.temporary)
            std::fprintf(out_, " [%x]", address_of(symbol));
    }

    void write_member_pointer(const ExprNode* constant)
    {
        const MemberPointerConstant& words = constant->member_pointer;
        if (!constant->symbol)
            std::fprintf(out_, " [%d", words.offset);
        else
            std::fprintf(out_, "'%s' ", symbol_text(constant->symbol).c_str());
        if (constant->symbol && constant->symbol->is_function())
            std::fprintf(out_, " [%d,%d,%d", words.offset, words.virtual_index, words.vptr_offset);
        std::fputc(']', out_);
    }

    void write_details(const ExprNode* node)
    {
        const SymbolRecord* symbol = node->symbol;
        std::string full_name = symbol ? symbol_text(symbol) : "";
        switch (node->kind) {
        case O_ID:
        case O_AUTO:
        case O_PARAM: write_variable(node); break;
        case O_ICON: std::fprintf(out_, "constant = %d", static_cast<int32_t>(node->value)); break;
        case O_LCON:
            std::fprintf(out_, "constant = %d%08d", static_cast<int32_t>(node->value >> 32),
                         static_cast<int32_t>(node->value));
            break;
        case O_FCON: std::fprintf(out_, "constant = %lg", static_cast<double>(node->real())); break;
        case O_MEMPTR_CON: write_member_pointer(node); break;
        case O_CALL_MFUN:
            std::fprintf(out_, "[virt=[%d]+%d] '%s'", node->vptr_offset, symbol->virtual_index - 1, full_name.c_str());
            break;
        case O_FLD: std::fprintf(out_, " [bitsize=%d,bitoffs=%d]", node->bit_width, node->bit_offset); break;
        case O_PARAM_CPP:
            if (symbol)
                std::fprintf(out_, "arg = '%s'[%x]", identifier_text(symbol->name).c_str(), address_of(symbol));
            else
                std::fprintf(out_, "arg = temp[%u]", node->temp_index);
            break;
        case O_MEM_FUNC: std::fprintf(out_, "[symbol = '%s']", full_name.c_str()); break;
        case O_CLOSURE: std::fputs(symbol ? ("[sym = '" + full_name + "']").c_str() : "[NULL]", out_); break;
        case O_PROPERTY: std::fprintf(out_, "'%s'", identifier_text(symbol->name).c_str()); break;
        case O_CAST_MPTR:
            std::fprintf(out_, "[thisAdj = %x,VBoffs = %x]", node->member_pointer_cast.this_adjustment,
                         node->member_pointer_cast.vbase_offset);
            break;
        case O_DTC_EXPR: std::fprintf(out_, "[count=%d,flags=%u]", node->dtor.count, node->dtor.flags.bits()); break;
        case O_DEST_LST:
            std::fprintf(out_, "[list=%x,last=%x]", address_of(node->cleanups.first), address_of(node->cleanups.last));
            break;
        default: break;
        }
    }

    std::FILE* out_;
};

} // namespace

std::string expr_text(const ExprNode* tree, ExprTextForm form)
{
    TextPrinter printer{form};
    printer.print(tree);
    return std::move(printer.text);
}

void dump_expression(const ExprNode* tree)
{
    std::FILE* stream = dump_state.stream ? dump_state.stream : stdout;
    std::fprintf(stream, "Expression at %s(%u): \n", FILENAME ? FILENAME : "", lexer.current_line);
    TreeDumper{stream}.dump(tree, 1);
    std::fputc('\n', stream);
    std::fflush(stream);
    dump_state.stream = nullptr;
}

std::FILE* open_expr_dump(const char* file_name)
{
    return dump_state.stream = std::fopen(file_name, "w");
}

void close_expr_dump()
{
    if (std::FILE* stream = std::exchange(dump_state.stream, nullptr))
        std::fclose(stream);
}

} // namespace qz

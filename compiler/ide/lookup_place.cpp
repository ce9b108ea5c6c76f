// The place where the names of an expression are looked up, chosen from a file and line or from the current
// instruction, and the scopes and variables that the kernel lists at a place.
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/evaluator.h"
#include "compiler/ide/inspector/inspector_record.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

// A line may have code in several procedures (the instances of a template, say): the one whose frame lies innermost
// on the stack is meant, frame 1 at once; when none is active, the first code of a procedure, else the line's first.
DbEval32::LineCode DbEval32::innermost_active_line_code(int32_t file, int32_t line, int32_t module)
{
    std::vector<uint32_t> codes;
    reader_.findLineCodesIter(file, line, module, [&](uint32_t code) {
        codes.push_back(code);
        return 0u;
    });
    LineCode best{codes.empty() ? 0 : codes.front(), 0};
    bool has_procedure = false;
    for (uint32_t code : codes) {
        ProcedureEntry* procedure = reader_.module_for_address(code) ? reader_.procedure_for_address(code) : nullptr;
        if (!procedure)
            continue;
        const int32_t frame = procedure_frame_number(*procedure);
        if (!has_procedure || (frame && (!best.frame || frame < best.frame)))
            best = {code, frame};
        has_procedure = true;
        if (best.frame == 1)
            break;
    }
    return best;
}

// The unit that a file of the current module belongs to.
const debuginfo::CompileUnitRecord* DbEval32::unit_of_file(int32_t file)
{
    const DebugModule* current = reader_.current_module();
    if (!current || file <= 0 || size_t(file) >= current->files.size())
        return nullptr;
    return current->files[size_t(file)].unit;
}

// Whether the procedure that runs holds the line between its first and its last line, in that file: a line of it
// whose code belongs to another procedure (a local class's member, say), or that has no code, then means it.
bool DbEval32::running_procedure_holds_line(int32_t file, int32_t line, const debuginfo::CompileUnitRecord* unit)
{
    const uint32_t current = register_word(eip_offset);
    if (!reader_.module_for_address(current))
        return false;
    const ProcedureEntry* procedure = reader_.procedure_for_address(current);
    if (!procedure || (unit && procedure->unit != unit))
        return false;
    uint32_t start = 0, length = 0;
    const debuginfo::SourcePosition first = reader_.findSourceLine(procedure->start, &start, &length);
    debuginfo::SourcePosition last = reader_.findSourceLine(procedure->end, &start, &length);
    if (last.line == 0 && procedure->end > procedure->start)
        last = reader_.findSourceLine(procedure->end - 1, &start, &length);
    return first.file == file && last.file == file && first.line <= line && line <= last.line;
}

void DbEval32::set_eval_context(int32_t file, int32_t line, int32_t module)
{
    cplusplus_mode = cplusplus = true;
    function_body.this_symbol = nullptr;
    function_override = nullptr;
    unit_override.clear();
    procedure_ = nullptr;
    block_ = nullptr;
    frame_selection_ = 0;
    active_frame_found_ = false;
    if (!readable())
        return;
    if (module >= 0 && module < 255)
        reader_.select_debug_module(module);
    uint32_t address = register_word(eip_offset);
    int32_t frame = 1;
    if (file || line) {
        const LineCode found = innermost_active_line_code(file, line, module);
        address = found.code;
        frame = found.frame;
        if (frame != 1) {
            const ProcedureEntry* chosen =
                address && reader_.module_for_address(address) ? reader_.procedure_for_address(address) : nullptr;
            const debuginfo::CompileUnitRecord* unit = chosen ? chosen->unit : unit_of_file(file);
            if (running_procedure_holds_line(file, line, unit)) {
                address = register_word(eip_offset);
                frame = 1;
            }
        }
    }
    if (!address || !reader_.module_for_address(address))
        return;
    ProcedureEntry* procedure = reader_.procedure_for_address(address);
    if (!procedure)
        return;
    procedure_ = procedure;
    active_frame_found_ = frame != 0;
    block_ = reader_.innermost_block(address, *procedure);
    // The expression is read in the language of the unit that the place belongs to.
    if (procedure->unit)
        cplusplus_mode = cplusplus =
            procedure->unit->language == static_cast<uint8_t>(debug_format::SourceLanguage::cplusplus);
    // In a member function `this`, and members named without it, mean the object that the function runs for.
    if (cplusplus_mode && block_)
        if (auto self = reader_.lookup_in_procedure_scopes(*block_, LookupKey::ordinary, "this"))
            if (SymbolRecord* symbol = make_frame_symbol(*self, procedure_);
                symbol->type->is_pointer() && symbol->type->base && symbol->type->base->is_class())
                function_body.this_symbol = symbol;
}

// ---- Scopes and their variables

namespace {

constexpr uint32_t block_scope = 1, unit_scope = 2, global_scope = 4;

} // namespace

uint32_t DbEval32::scope_handle(const void* scope)
{
    for (size_t i = 0; i < scope_handles_.size(); ++i)
        if (scope_handles_[i] == scope)
            return uint32_t(i + 1);
    scope_handles_.push_back(scope);
    return uint32_t(scope_handles_.size());
}

int32_t DbEval32::getScopes(int32_t file, int32_t line, int32_t module, int32_t unit_index, int32_t all,
                            uint32_t client, DbEvalScopeCallback callback)
{
    begin_once();
    int32_t reported = get_scopes(file, line, module, unit_index, all, client, callback);
    leave();
    return reported;
}

int32_t DbEval32::get_scopes(int32_t file, int32_t line, int32_t module, int32_t unit_index, int32_t all,
                             uint32_t client, DbEvalScopeCallback callback)
{
    int32_t reported = 0;
    const bool place_given = file || line || module != -1 || unit_index;
    const bool invalid = (module == -1 && (file || line)) || (unit_index && (file || line || module == -1));
    if (!callback || invalid || !readable())
        return 0;
    run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(place_given ? file : 0, place_given ? line : 0, place_given ? module : 255);
        auto report = [&](uint32_t count, uint32_t kind, uint32_t handle) {
            if (count == 0)
                return true;
            const uint32_t record[3] = {count, kind, handle};
            ++reported;
            return callback(client, record) != 0;
        };
        DebugModule* current = reader_.current_module();
        if (!current)
            return 0;
        if (!unit_index && all == 1 && !report(uint32_t(reader_.global_list().size()), global_scope, 0))
            return 0;
        if (all == 1) {
            CompileUnitRecord* unit = nullptr;
            if (unit_index)
                unit = size_t(unit_index) <= current->units.size() ? current->units[size_t(unit_index - 1)].get()
                                                                   : nullptr;
            else if (procedure_)
                unit = procedure_->unit;
            if (unit_index && !unit)
                return 0;
            if (unit && !report(uint32_t(reader_.unit_symbols(*unit).size()), unit_scope, scope_handle(unit)))
                return 0;
        }
        for (BlockNode* block = block_; block; block = block->parent) {
            if (!report(uint32_t(reader_.block_locals(*block, true).size()), block_scope, scope_handle(block)))
                break;
            if (all != 1)
                break;
        }
        return 0;
    });
    return reported;
}

int32_t DbEval32::getVariableInfo(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                                  uint32_t client, DbEvalVariableCallback callback)
{
    begin_once();
    int32_t reported = get_variable_info(scope, frame_offset, first, display_flags, client, callback);
    leave();
    return reported;
}

int32_t DbEval32::get_variable_info(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                                    uint32_t client, DbEvalVariableCallback callback)
{
    int32_t reported = 0;
    if (!scope || !callback || !readable())
        return 0;
    run_request([&]() -> int32_t {
        begin_text_parse("");
        const uint32_t kind = scope[1], handle = scope[2];
        const void* target = handle && handle <= scope_handles_.size() ? scope_handles_[handle - 1] : nullptr;
        std::vector<DebugSymbol> symbols;
        const ProcedureEntry* procedure = nullptr;
        const Frame* frame = nullptr;
        bool place_runs = false;
        if (kind == global_scope) {
            for (const DebugSymbol* symbol : reader_.global_list())
                symbols.push_back(*symbol);
        } else if (kind == unit_scope && target) {
            symbols = reader_.unit_symbols(*static_cast<CompileUnitRecord*>(const_cast<void*>(target)));
        } else if (kind == block_scope && target) {
            const auto* block = static_cast<const BlockNode*>(target);
            set_eval_context(int32_t(scope[3]), int32_t(scope[4]), int32_t(scope[5]));
            symbols = reader_.block_locals(*block, true);
            for (const BlockNode* outer = block; outer && !procedure; outer = outer->parent)
                procedure = outer->procedure;
            frame_selection_ = frame_offset < 1 ? -frame_offset : 0;
            // A place whose procedure was not found on the stack has no values of its locals.
            place_runs =
                procedure_ == procedure ? active_frame_found_ : procedure && procedure_frame_number(*procedure) != 0;
            frame = place_runs ? frame_of_procedure(procedure) : nullptr;
        } else {
            return 0;
        }
        const bool no_address = display_flags & 1, no_texts = display_flags & 3;
        for (size_t i = first > 0 ? size_t(first - 1) : 0; i < symbols.size(); ++i) {
            const DebugSymbol& symbol = symbols[i];
            const bool is_type = symbol.has(symbol_flag::type_name);
            uint32_t kind_flags = kind == global_scope ? 8 : kind == unit_scope ? 16 : 1;
            uint32_t frame_flag = 1;
            Location where{LocationKind::target, symbol.value};
            if (is_type) {
                kind_flags = 128;
                where = {};
            } else if (kind == block_scope) {
                ImportedSymbol local{symbol, procedure, reader_.current_slot(), true};
                where = frame ? variable_location(local, frame) : Location{LocationKind::unavailable, 0};
                const bool outer = frame && frame != frame_at(0);
                kind_flags = where.kind == LocationKind::register_block ? (outer ? 32 : 4)
                             : where.kind == LocationKind::target       ? 1
                                                                        : 64;
                frame_flag = place_runs ? 1 : 0;
            }
            std::string type_text_value, value_text_value;
            if (!no_texts && !is_type) {
                constexpr uint32_t type_text_room = 256;
                TypeRecord* type = import_debug_type(symbol.type);
                type_text_value = debug_type_string(symbol.type, type_text_room);
                value_text_value = where.kind == LocationKind::target || where.kind == LocationKind::register_block
                                       ? inspector_value_text(type, where, InspectorTextMode::item, 0)
                                       : "????";
            }
            const uint32_t address = no_address || where.kind == LocationKind::none ? 0 : where.value;
            const std::string name = reader_.debug_name_display(symbol.name);
            ++reported;
            if (!callback(client, frame_flag, kind_flags, address, type_text_value.c_str(), value_text_value.c_str(),
                          name.c_str()))
                break;
        }
        return 0;
    });
    return reported;
}

} // namespace qz::ide

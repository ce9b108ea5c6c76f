#include "compiler/ide/evaluator.h"

#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/driver/compile_driver.h"
#include "compiler/core/driver/unit_driver.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/class_type.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "platform/debug_format.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace {

// The services of the whole library: the kernel announces its object before every operation.
DbEval32ClntOps* library_services = nullptr;

// clang-format off
constexpr int8_t register_offsets[34] = {
    -1, 0, 8, 12, 4, 1, 9, 13, 5, 0, 8, 12, 4, -1, -1, 16, 20,
    0, 8, 12, 4, 28, 24, 16, 20, 46, 40, 44, 42, 48, 50, -1, 36, 32,
};
// clang-format on

constexpr uint32_t eax_offset = 0, ebx_offset = 4, esi_offset = 16, edi_offset = 20, ebp_offset = 24, esp_offset = 28,
                   eip_offset = 32;

namespace format_flag {
constexpr uint32_t chars = 0x01, decimal = 0x02, memory = 0x04, pointer = 0x08, record = 0x10, string = 0x20,
                   hex = 0x40;
}

constexpr int deepest_structure = 3;
constexpr int members_shown = 15;

} // namespace

int register_block_offset(uint32_t number)
{
    return number < std::size(register_offsets) ? register_offsets[number] : -1;
}

uint32_t register_number_at(uint32_t offset, uint32_t size)
{
    for (uint32_t number = 1; number < std::size(register_offsets); ++number) {
        if ((number <= 8 && size != 1) || (number >= 9 && number <= 16 && size != 2))
            continue;
        if (register_offsets[number] == static_cast<int>(offset))
            return number;
    }
    return 0;
}

DbEval32::DbEval32(DbEval32ClntOps* services) : services_(services)
{
    reader_.services.read_memory = [this](uint32_t address, std::span<uint8_t> bytes) {
        return services_ && services_->getDebugMem(address, bytes.data(), uint32_t(bytes.size())) == bytes.size();
    };
    reader_.services.export_address = [this](int slot, std::string_view name) -> uint32_t {
        return services_ ? services_->getExportAddress(slot, std::string(name).c_str(), nullptr) : 0;
    };
}

// ---- The object and its requests

void DbEval32::setServices(DbEval32ClntOps* services)
{
    library_services = services;
    services_ = services;
}

int32_t DbEval32::enterContext()
{
    evaluator = this;
    switch_state_context(context_);
    return 1;
}

void DbEval32::leave()
{
    switch_state_context(nullptr);
}

void DbEval32::destroy()
{
    if (context_) {
        enterContext();
        end_session();
        leave();
        close_eval_context(context_);
    }
    if (evaluator == this)
        evaluator = nullptr;
    setServices(nullptr);
    delete this;
}

// Runs one request in evaluator mode on the guarded stack. Messages end it with 1, fatal ones with -1, a hardware
// fault with 666.
int32_t DbEval32::run_request(const std::function<int32_t()>& work)
{
    std::fenv_t floating_point;
    std::fegetenv(&floating_point);
    std::fesetenv(FE_DFL_ENV);
    evaluator = this;
    compiler_state = CompilerState::evaluating;
    SymbolRecord* outer_this = function_body.this_symbol; // a suspended compile's, if any
    function_body.this_symbol = nullptr;
    int32_t status = 0;
    auto fault = run_on_guarded_stack([&] {
        try {
            status = work();
        } catch (const Recovery& recovery) {
            jump_in_progress = false;
            status = recovery.code == RecoveryCode::evaluation_abandoned ? 1 : -1;
        } catch (const std::bad_alloc&) {
            status = -1;
        }
    });
    if (fault)
        status = 666;
    compiler_state = CompilerState::idle;
    function_body.this_symbol = outer_this;
    format_flags_ = precision_ = repeat_count_ = 0;
    structure_depth_ = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&floating_point);
    return status;
}

void DbEval32::begin_session()
{
    if (session_count_++ != 0)
        return;
    cplusplus = true;
    compiler_state = CompilerState::evaluating;
    init_front_end();
    init_expr_node_pools();
    eval_symbols_ready = true;
    compiler_state = CompilerState::idle;
}

void DbEval32::end_session()
{
    if (session_count_ == 0 || --session_count_ != 0)
        return;
    imported_.clear();
    imported_types_.clear();
    scope_handles_.clear();
    imported_by_key_.clear();
    reader_.unload_all();
    release_unit_memory();
    free_compile_arena();
    eval_symbols_ready = false;
}

bool DbEval32::begin_evaluation()
{
    if (calling_)
        return false;
    reset_frame_cache();
    return ++nesting_count_ >= 1;
}

void DbEval32::end_evaluation()
{
    if (nesting_count_ == 0 || --nesting_count_ != 0)
        return;
    release_call_stack();
    reset_frame_cache();
}

// What calls of the last request reserved is given back before the next one, so that repeated calls find room.
void DbEval32::release_call_stack()
{
    if (reserved_stack_ && services_)
        services_->releaseStackSpace(reserved_stack_);
    reserved_stack_ = 0;
    temporaries_.clear();
}

// Opens this object's level of evaluation once, and only when it really opened one.
void DbEval32::begin_once()
{
    if (!begun_)
        begun_ = begin_evaluation();
    check_frame_cache();
}

void DbEval32::endEvaluation()
{
    if (std::exchange(begun_, false))
        end_evaluation();
    leave();
}

void DbEval32::debuggeeAttached()
{
    target_state_ = 2;
    leave();
}

void DbEval32::debuggeeDetached()
{
    target_state_ = 3;
    leave();
}

void DbEval32::set_message_buffer(char* buffer, uint32_t size)
{
    message_start_ = cursor_ = buffer;
    last_ = size ? buffer + size - 1 : buffer;
    if (buffer && size)
        *buffer = 0;
}

void DbEval32::eval_message_abort(std::string_view text)
{
    stop_offset_ = current_source_offset();
    if (!muted_)
        put(text);
    init_lexer();
    leave_compilation(RecoveryCode::evaluation_abandoned);
}

void DbEval32::eval_fatal_abort(std::string_view text)
{
    if (!muted_)
        for (char c : text)
            if (cursor_ && cursor_ < last_)
                *cursor_++ = c, *cursor_ = 0;
    init_lexer();
    leave_compilation(RecoveryCode::fatal);
}

std::string DbEval32::display_name(const NameRecord* name)
{
    return std::string(name->view());
}

// ---- Modules and source lines, answered by the reader

int32_t DbEval32::loadModule(const char* file_name, uint32_t section_count, const DbEvalSection* sections,
                             uint32_t* entry_address, uint32_t image_base, int32_t host_file,
                             int32_t* no_debug_information)
{
    int status = 0;
    std::vector<SectionDescriptor> kept;
    for (uint32_t i = 0; sections && i < section_count; ++i)
        kept.push_back({sections[i].start, sections[i].size});
    int slot = reader_.loadModule(file_name ? file_name : "", section_count, sections ? kept.data() : nullptr,
                                  entry_address, image_base, host_file, &status);
    if (no_debug_information)
        *no_debug_information = status != 0 || slot < 0;
    if (slot >= 0)
        ++live_modules_;
    imported_types_.clear();
    scope_handles_.clear();
    leave();
    return slot;
}

void DbEval32::releaseModule(int32_t module, int32_t keep)
{
    if (reader_.select_debug_module(module) && live_modules_ > 0)
        --live_modules_;
    reader_.releaseModule(module, keep != 0);
    imported_types_.clear();
    scope_handles_.clear();
    leave();
}

uint32_t DbEval32::findLineCodes(int32_t file, int32_t line, int32_t module, uint32_t* address)
{
    uint32_t result = reader_.findLineCodes(file, line, module, address);
    leave();
    return result;
}

uint32_t DbEval32::findLineCodesIter(int32_t file, int32_t line, int32_t module, DbEvalLineCallback callback)
{
    uint32_t result = reader_.findLineCodesIter(file, line, module, [&](uint32_t a) { return callback(a); });
    leave();
    return result;
}

uint32_t DbEval32::getSrcLines(int32_t file, int32_t first_line, int32_t module, DbEvalLineCallback callback)
{
    uint32_t result = reader_.getSrcLines(file, first_line, module, [&](uint32_t a) { return callback(a); });
    leave();
    return result;
}

DbEvalSourcePos DbEval32::findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size)
{
    debuginfo::SourcePosition position = reader_.findSourceLine(address, code_start, code_size);
    leave();
    return {position.file, position.line, position.module};
}

uint32_t DbEval32::getFileCount(int32_t module)
{
    uint32_t count = reader_.getFileCount(module);
    leave();
    return count;
}

const char* DbEval32::getFileName(int32_t module, int16_t file)
{
    auto name = reader_.getFileName(module, file);
    leave();
    if (!name)
        return nullptr;
    file_name_text_ = *name;
    return file_name_text_.c_str();
}

void DbEval32::setFileName(int32_t module, int16_t file, const char* text)
{
    reader_.setFileName(module, file, text);
    leave();
}

uint32_t DbEval32::getCompUnitCount(int32_t module)
{
    uint32_t count = reader_.getCompUnitCount(module);
    leave();
    return count;
}

uint32_t DbEval32::getCompUnitNames(int32_t module, uint32_t first_unit, DbEvalUnitCallback callback)
{
    uint32_t result = reader_.getCompUnitNames(module, first_unit,
                                               [&](int32_t last, int32_t first, uint32_t unit, std::string_view name) {
                                                   return callback(last, first, unit, std::string(name).c_str());
                                               });
    leave();
    return result;
}

uint32_t DbEval32::getFuncEntryPoints(int32_t module, DbEvalEntryCallback callback)
{
    uint32_t result = reader_.getFuncEntryPoints(
        module, [&](uint32_t address, std::string_view name) { return callback(address, std::string(name).c_str()); });
    leave();
    return result;
}

uint32_t DbEval32::getCompUnitEntryPoints(int32_t module, DbEvalRangeCallback callback)
{
    uint32_t result =
        reader_.getCompUnitEntryPoints(module, [&](uint32_t size, uint32_t start) { return callback(size, start); });
    leave();
    return result;
}

uint32_t DbEval32::getEntryPointInfo(uint32_t start, uint32_t length, DbEvalLineEntryCallback callback)
{
    uint32_t result = reader_.getEntryPointInfo(
        start, length, [&](uint32_t a, int32_t f, int32_t l, int32_t m) { return callback(a, f, l, m); });
    leave();
    return result;
}

uint32_t DbEval32::getSymbolAddress(int32_t module, const char* name)
{
    uint32_t address = name ? reader_.getSymbolAddress(module, name) : 0;
    leave();
    return address;
}

int32_t DbEval32::queryProcedureSymbol(uint32_t address, char* buffer, uint32_t size)
{
    begin_once();
    auto name = reader_.queryProcedureSymbol(address);
    if (name && buffer && size)
        std::snprintf(buffer, size, "%s", name->c_str());
    leave();
    return name ? 1 : 0;
}

int32_t DbEval32::getFileIndex(int32_t module, const char* file_name)
{
    int32_t file = file_name ? reader_.getFileIndex(module, file_name) : 0;
    leave();
    return file;
}

int32_t DbEval32::isClassDerived(const char* class_name, const char* base_name)
{
    int32_t result = class_name && base_name ? reader_.isClassDerived(class_name, base_name) : 8;
    leave();
    return result;
}

int32_t DbEval32::describeSymbol(uint32_t address, char* buffer, uint32_t size)
{
    begin_once();
    int32_t produced = 0;
    if (buffer && size) {
        *buffer = 0;
        int saved = reader_.current_slot();
        if (reader_.module_for_address(address)) {
            if (const DebugSymbol* symbol = reader_.symbol_at_address(address)) {
                const DebugSymbol found = *symbol;
                const uint32_t offset = address - found.value;
                std::string text;
                const int32_t status = run_request([&] {
                    if (offset > 48) {
                        text = format_text("0x%x", {int64_t(address)});
                        return 0;
                    }
                    text = reader_.debug_name_display(found.name);
                    // A decorated name reads with its parameters already.
                    if (found.has(symbol_flag::procedure) && found.type && text.find('(') == text.npos) {
                        TypeRecord* type = import_type(found.type);
                        if (type->is_function())
                            text += parameter_list_text(type);
                    }
                    if (offset) {
                        char tail[24];
                        std::snprintf(tail, sizeof tail, " + 0x%X", offset);
                        text += tail;
                    }
                    return 0;
                });
                if (status == 0)
                    std::snprintf(buffer, size, "%s", text.c_str());
                produced = *buffer != 0;
            }
        }
        reader_.restore_selection(saved);
    }
    leave();
    return produced;
}

// ---- Services

std::array<uint8_t, dbeval_register_block_size> DbEval32::registers()
{
    std::array<uint8_t, dbeval_register_block_size> block{};
    if (services_)
        services_->getRegisters(block.data());
    return block;
}

uint32_t DbEval32::register_word(uint32_t offset)
{
    auto block = registers();
    return platform::load<uint32_t>(&block[offset]);
}

uint32_t DbEval32::read_bytes(uint32_t count, void* buffer, Location where)
{
    switch (where.kind) {
    case LocationKind::target:
        if (!readable() || live_modules_ == 0) {
            std::memset(buffer, 0, count);
            return 0;
        }
        return services_->getDebugMem(where.value, buffer, count);
    case LocationKind::evaluator: {
        std::memset(buffer, 0, count);
        if (where.value >= evaluator_bytes_.size())
            return 0;
        uint32_t n = std::min<uint32_t>(count, uint32_t(evaluator_bytes_.size()) - where.value);
        std::memcpy(buffer, evaluator_bytes_.data() + where.value, n);
        return n;
    }
    case LocationKind::register_block: {
        std::memset(buffer, 0, count);
        if (!readable() || live_modules_ == 0 || where.value >= dbeval_register_block_size)
            return 0;
        auto block = registers();
        uint32_t n = std::min<uint32_t>({count, 4, dbeval_register_block_size - where.value});
        if (where.value == 52)
            n = std::min<uint32_t>(count, 10);
        std::memcpy(buffer, &block[where.value], n);
        return count > 4 && where.value != 52 ? 4 : count;
    }
    default: return count;
    }
}

Location DbEval32::keep_bytes(const void* bytes, uint32_t size)
{
    uint32_t at = uint32_t(evaluator_bytes_.size());
    const auto* first = static_cast<const uint8_t*>(bytes);
    evaluator_bytes_.insert(evaluator_bytes_.end(), first, first + size);
    return {LocationKind::evaluator, at};
}

uint32_t DbEval32::write_bytes(uint32_t count, const void* buffer, Location where)
{
    switch (where.kind) {
    case LocationKind::target: {
        if (!readable() || live_modules_ == 0)
            return 0;
        uint32_t written = services_->setDebugMem(where.value, buffer, count);
        if (written != count)
            report_error(Message::illegal_initialization);
        return written;
    }
    case LocationKind::register_block: {
        if (!readable() || live_modules_ == 0 || where.value >= dbeval_register_block_size)
            return 0;
        auto block = registers();
        // Only the register's own bytes: a write to AH leaves BL alone, one to DS leaves SS alone.
        uint32_t n = std::min<uint32_t>({count, 4, dbeval_register_block_size - where.value});
        std::memcpy(&block[where.value], buffer, n);
        services_->setRegisters(block.data());
        return n;
    }
    default: return count;
    }
}

// ---- Names from the debug information

TypeRecord* DbEval32::import_type(TypeIndex index)
{
    if (auto found = imported_types_.find(index); found != imported_types_.end())
        return found->second;
    imported_types_[index] = int_type(); // a type that refers to itself ends here
    TypeRecord* type = import_type_uncached(index);
    imported_types_[index] = type;
    return type;
}

TypeRecord* DbEval32::import_type_uncached(TypeIndex index)
{
    if (index == 0)
        return int_type();
    if (!reader_.debug_type_is_record(index)) {
        uint32_t pointer_bits = index & primitive_pointer_bits;
        uint32_t basic = index & ~primitive_pointer_bits & 0xFFF;
        TypeRecord* found = nullptr;
        for (size_t kind = 1; kind < type_kind_count && !found; ++kind) {
            TypeRecord* candidate = basic_type(static_cast<TypeKind>(kind));
            if (candidate && candidate->debug_index == basic && candidate->kind != TypeKind::undefined)
                found = candidate;
        }
        // A C unit's plain `char`, which our C types know as `signed char` alone.
        if (!found && basic == type_state.distinct_char_type->debug_index)
            found = type_state.distinct_char_type;
        if (!found)
            found = basic == 3 ? void_type() : int_type();
        return pointer_bits ? make_pointer_type(found) : found;
    }
    switch (static_cast<debug_format::Leaf>(reader_.debug_type_leaf(index))) {
    case debug_format::Leaf::modifier: return import_type(reader_.debug_type_modified(index));
    case debug_format::Leaf::pointer: {
        uint32_t mode = reader_.debug_type_pointer_mode(index);
        TypeRecord* target = import_type(reader_.debug_type_pointee(index));
        return mode & debug_format::pointer_attribute::reference ? make_reference_type(target)
                                                                 : make_pointer_type(target);
    }
    case debug_format::Leaf::array: {
        TypeRecord* element = import_type(reader_.debug_type_array_element(index));
        TypeRecord* array = make_array_type(element, reader_.debug_type_array_count(index));
        return array;
    }
    case debug_format::Leaf::class_type:
    case debug_format::Leaf::structure:
    case debug_format::Leaf::union_type: {
        bool is_union = reader_.debug_type_is_union(index);
        TypeRecord* type = make_struct_type(is_union ? ClassTraits{ClassTrait::is_union} : ClassTraits{});
        type->size = reader_.debug_type_aggregate_size(index);
        type->debug_index = index;
        std::string name = reader_.debug_name_display(reader_.debug_type_name(index));
        type->tag = new_symbol(intern_name(name.empty() ? "struct" : name), nullptr, SymbolKind::tag, type);
        imported_types_[index] = type; // a base that names this class again finds it
        import_bases(type);
        return type;
    }
    case debug_format::Leaf::enumeration: {
        TypeRecord* type = make_enum_type();
        type->base = int_type();
        type->debug_index = index;
        std::string name = reader_.debug_name_display(reader_.debug_type_enum_name(index));
        type->tag = new_symbol(intern_name(name.empty() ? "enum" : name), nullptr, SymbolKind::tag, type);
        return type;
    }
    case debug_format::Leaf::procedure: {
        const uint8_t code = reader_.debug_type_record(index).u8(8);
        using namespace debug_format::calling_convention;
        const uint8_t convention_code = code & ~(variadic | fast_this);
        CallingConvention convention = convention_code == pascal     ? CallingConvention::pascal_call
                                       : convention_code == fastcall ? CallingConvention::fastcall
                                       : convention_code == stdcall  ? CallingConvention::stdcall
                                                                     : CallingConvention::cdecl_call;
        ParameterNode* parameters = nullptr;
        ParameterNode** tail = &parameters;
        for (TypeIndex argument : reader_.argument_types(reader_.debug_type_proc_arguments(index))) {
            *tail = new_parameter(import_type(argument));
            tail = &(*tail)->next;
        }
        FunctionFlags flags = code & variadic ? FunctionFlags{FunctionFlag::variadic} : FunctionFlags{};
        return make_function_type(import_type(reader_.debug_type_proc_return(index)), parameters, convention, flags);
    }
    default: return int_type();
    }
}

// The base list that the front end's member lookup and base conversions walk: a base's offset, or for a virtual base
// the offset of the pointer to it, as the debug information gives them. An indirect virtual base's number is the
// pointer of the class's own only when the class keeps one, else the base's place in a complete object: it is reached
// through the direct base that leads to it instead.
void DbEval32::import_bases(TypeRecord* class_type)
{
    ClassBaseNode** link = &class_type->class_info->bases;
    for (const DebugSymbol& entry : reader_.field_entries(class_type->debug_index, 0, {})) {
        if (entry.member_flags & member_flag::table_pointer)
            continue;
        if (!(entry.member_flags & member_flag::base_class))
            break;
        if (entry.member_flags & member_flag::indirect_virtual_base)
            continue;
        TypeRecord* base = import_type(entry.type);
        if (!base->is_class() || base == class_type)
            continue;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->offset = entry.value;
        node->access = Access::public_access;
        if (entry.member_flags & member_flag::is_virtual) {
            node->flags.set(BaseFlag::is_virtual);
            class_type->class_info->traits.set(ClassTrait::has_virtual_bases);
        }
        *link = node;
        link = &node->next;
    }
    // Every virtual base, direct or inherited, once: dominance between lookups through two paths asks for it.
    ClassBaseNode** virtual_link = &class_type->class_info->virtual_bases;
    auto add_virtual = [&](TypeRecord* base, bool indirect) {
        for (ClassBaseNode* node = class_type->class_info->virtual_bases; node; node = node->next)
            if (node->base == base)
                return;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->flags.set(BaseFlag::is_virtual);
        if (indirect)
            node->flags.set(BaseFlag::indirect);
        node->access = Access::public_access;
        *virtual_link = node;
        virtual_link = &node->next;
    };
    for (ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        if (node->is_virtual())
            add_virtual(node->base, false);
        for (ClassBaseNode* inherited = node->base->virtual_bases(); inherited; inherited = inherited->next)
            add_virtual(inherited->base, true);
    }
}

std::vector<ClassMember> DbEval32::class_data_members(TypeIndex class_type)
{
    constexpr int deepest_bases = 64;
    std::vector<ClassMember> members;
    std::vector<TypeIndex> virtual_bases_seen;
    std::vector<BaseStep> path;
    const std::function<void(TypeIndex, int)> add = [&](TypeIndex type, int depth) {
        if (depth > deepest_bases)
            return;
        std::vector<DebugSymbol> bases;
        for (const DebugSymbol& entry : reader_.field_entries(type, 0, {})) {
            if (entry.member_flags & member_flag::indirect_virtual_base)
                continue; // a direct base leads there
            if (entry.member_flags & member_flag::base_class)
                bases.push_back(entry);
            else if (entry.name && !(entry.member_flags & (member_flag::method_set | member_flag::table_pointer |
                                                           member_flag::is_static | member_flag::property_member)))
                members.push_back({entry, path});
        }
        for (const DebugSymbol& base : bases) {
            const bool is_virtual = base.member_flags & member_flag::is_virtual;
            if (is_virtual) {
                if (std::ranges::find(virtual_bases_seen, base.type) != virtual_bases_seen.end())
                    continue;
                virtual_bases_seen.push_back(base.type);
            }
            path.push_back({base.value, is_virtual});
            add(base.type, depth + 1);
            path.pop_back();
        }
    };
    add(class_type, 0);
    return members;
}

Location DbEval32::member_location(const ClassMember& member, Location object)
{
    for (const BaseStep& step : member.path) {
        object.value += step.offset;
        if (!step.is_virtual)
            continue;
        uint32_t base = 0;
        if (read_bytes(4, &base, object) != 4)
            return {};
        object = {LocationKind::target, base};
    }
    object.value += member.entry.value;
    return object;
}

SymbolRecord* DbEval32::import_symbol(const DebugSymbol& symbol, const ProcedureEntry* procedure)
{
    const std::string key = std::to_string(reader_.current_slot()) + ':' + std::to_string(symbol.record_position) +
                            ':' + std::to_string(symbol.name) + ':' + std::to_string(symbol.value) + ':' +
                            std::to_string(reinterpret_cast<uintptr_t>(procedure));
    if (auto found = imported_by_key_.find(key); found != imported_by_key_.end())
        return found->second;
    std::string name = reader_.debug_name_display(symbol.name);
    TypeRecord* type = symbol.type ? import_type(symbol.type) : int_type();
    SymbolKind kind = procedure ? SymbolKind::automatic : SymbolKind::global;
    if (symbol.has(symbol_flag::type_name))
        kind = SymbolKind::typedef_name;
    else if (symbol.has(symbol_flag::constant))
        kind = SymbolKind::enumerator;
    if (symbol.has(symbol_flag::procedure) && !symbol.type)
        type = make_function_type(int_type(), nullptr, CallingConvention::cdecl_call, FunctionFlag::no_prototype);
    SymbolRecord* record = new_symbol(intern_name(name), nullptr, kind, type);
    record->value = int32_t(symbol.value);
    record->file_index = 0;
    imported_[record] = ImportedSymbol{symbol, procedure, reader_.current_slot(), procedure != nullptr};
    imported_by_key_[key] = record;
    return record;
}

SymbolRecord* DbEval32::register_symbol(NameRecord* name)
{
    const PseudoRegisterEntry* entry = lookup_pseudo_register_name(name->view());
    if (!entry || entry->block_offset < 0)
        return nullptr;
    SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::pseudo_register, basic_type(entry->type));
    symbol->value = entry->block_offset;
    return symbol;
}

SymbolRecord* DbEval32::eval_lookup_name_in_scope(NameSpace space, NameRecord* name, ScopeRecord* scope)
{
    if (scope && scope->is_class())
        return scope->owner_class ? import_debug_member(space, name, scope->owner_class) : nullptr;
    if (SymbolRecord* reg = register_symbol(name))
        return reg;
    if (scope && !scope->is_file())
        return nullptr;
    LookupKey key = space == NameSpace::tag ? LookupKey::tag : LookupKey::ordinary;
    // Without a scope the name is looked up where the program stands; the file scope asks for a global alone.
    for (BlockNode* block = scope ? nullptr : block_; block; block = block->parent) {
        if (auto local = reader_.lookup_in_procedure_scopes(*block, key, name->view()))
            return import_symbol(*local, block->procedure ? block->procedure : procedure_);
    }
    // Inside a member function the members of its class, and of the class's bases, come before the globals.
    if (TypeRecord* this_class = scope ? nullptr : class_of_this())
        if (SymbolRecord* member = lookup_member(this_class, name))
            return member;
    // Then what the unit of that place keeps to itself: its statics and its local functions.
    if (!scope && procedure_ && procedure_->unit)
        if (auto own = reader_.lookup_in_unit(*procedure_->unit, key, name->view()))
            return import_symbol(*own, nullptr);
    if (const DebugSymbol* global = reader_.find_global_symbol(key, name->view()))
        return import_symbol(*global, nullptr);
    if (auto other = reader_.lookup_in_other_modules(1, name->view()))
        return import_symbol(*other, nullptr);
    const PseudoRegisterEntry* entry = lookup_pseudo_register(name->view());
    return entry ? register_symbol(intern_name(entry->name)) : nullptr;
}

SymbolRecord* DbEval32::import_debug_name(NameRecord* name)
{
    if (auto other = reader_.lookup_in_other_modules(1, name->view()))
        return import_symbol(*other, nullptr);
    return nullptr;
}

SymbolRecord* DbEval32::import_debug_member(NameSpace, NameRecord* name, TypeRecord* class_type)
{
    if (!class_type || !class_type->debug_index)
        return nullptr;
    for (const DebugSymbol& entry : reader_.field_entries(class_type->debug_index, 0, {})) {
        if (reader_.debug_name(entry.name) != name->view())
            continue;
        if (entry.member_flags & (member_flag::method_set | member_flag::base_class | member_flag::table_pointer))
            continue;
        TypeRecord* type = import_type(entry.type);
        SymbolRecord* member = new_symbol(name, nullptr, SymbolKind::member, type);
        member->flags.set(SymbolFlag::class_member);
        member->owner = class_type;
        member->access = Access::public_access;
        member->value = int32_t(entry.value);
        member->bit_width = entry.bit_length;
        member->bit_offset = entry.bit_position;
        if (entry.member_flags & member_flag::is_static) {
            member->member_flags.set(MemberFlag::is_static);
            member->kind = SymbolKind::global;
        }
        return member;
    }
    return nullptr;
}

SymbolRecord* DbEval32::eval_lookup_module_global(TypeRecord*, NameRecord*)
{
    return nullptr;
}

// The unit of the current module whose source file has this base name, ignoring case.
CompileUnitRecord* DbEval32::unit_named(std::string_view base_name)
{
    DebugModule* module = reader_.current_module();
    if (!module || base_name.empty())
        return nullptr;
    for (const auto& unit : module->units) {
        std::string name = reader_.debug_name_display(unit->name);
        if (platform::equal_ignoring_case(platform::base_name_of(name), base_name))
            return unit.get();
    }
    return nullptr;
}

bool DbEval32::eval_is_module_name(std::string_view text)
{
    return unit_named(text) != nullptr;
}

// A name of one unit: its own statics first, then the module's globals.
SymbolRecord* DbEval32::eval_lookup_in_named_module(NameRecord* name, std::string_view module_text)
{
    if (CompileUnitRecord* unit = unit_named(module_text)) {
        if (auto symbol = reader_.lookup_in_unit(*unit, LookupKey::ordinary, name->view()))
            return import_symbol(*symbol, nullptr);
    }
    if (const DebugSymbol* global = reader_.find_global_symbol(LookupKey::ordinary, name->view()))
        return import_symbol(*global, nullptr);
    report_error_name(Message::undefined_symbol, name);
    return nullptr;
}

SymbolRecord* DbEval32::eval_lookup_name_at(NameRecord* name, int slot)
{
    int saved = reader_.current_slot();
    reader_.select_debug_module(slot);
    const DebugSymbol* global = reader_.find_global_symbol(LookupKey::ordinary, name->view());
    SymbolRecord* symbol = global ? import_symbol(*global, nullptr) : nullptr;
    reader_.restore_selection(saved);
    return symbol;
}

// The locals of another function: from its innermost block at its active frame outward, else a static local of that
// name in any of its blocks.
SymbolRecord* DbEval32::eval_lookup_function_local(NameRecord* name, ExprNode* function)
{
    auto found = function && function->symbol ? imported_.find(function->symbol) : imported_.end();
    ProcedureEntry* procedure = nullptr;
    if (found != imported_.end() && reader_.module_for_address(found->second.debug.value))
        procedure = reader_.procedure_for_address(found->second.debug.value);
    if (!procedure)
        report_error_name(Message::undefined_symbol, name);
    if (const Frame* frame = frame_of_procedure(procedure)) {
        uint32_t code = frame == frame_at(0) ? frame->code : frame->code - 1;
        for (BlockNode* block = reader_.innermost_block(code, *procedure); block; block = block->parent)
            if (auto local = reader_.lookup_in_procedure_scopes(*block, LookupKey::ordinary, name->view()))
                return import_symbol(*local, procedure);
    }
    for (const DebugSymbol& local : reader_.procedure_locals(*procedure, false))
        if (reader_.debug_name(local.name) == name->view())
            return import_symbol(local, procedure);
    report_error_name(Message::undefined_symbol, name);
    return nullptr;
}

namespace {

// The text of one argument of a scope override: names, dots and numbers up to the next "," or ")".
std::string override_argument()
{
    std::string text;
    for (; !at(TokenCode::comma) && !at(TokenCode::right_paren) && !at(TokenCode::end_of_input); next_token()) {
        if (at(TokenCode::identifier))
            text += current_token.name->view();
        else if (at(TokenCode::dot))
            text += '.';
        else if (at(TokenCode::int_constant))
            text += std::to_string(current_token.integer);
        else if (at(TokenCode::minus))
            text += '-';
        else
            report_error(Message::expression_syntax);
    }
    return text;
}

bool is_plain_file_name(std::string_view text)
{
    return text.find_first_of("/\\:") == text.npos;
}

} // namespace

// __scope(symbol table, thread ID, compilation unit, source filename, line number, function name, frame number)
void DbEval32::parse_eval_scope_override()
{
    static constexpr std::string_view argument_names[] = {"symbol table",    "thread ID",   "compilation unit",
                                                          "source filename", "line number", "function name",
                                                          "frame number"};
    next_token();
    if (!accept(TokenCode::left_paren))
        report_error(Message::missing_in_scope_override, "'('");
    std::array<std::string, 7> arguments;
    bool closed = false;
    for (size_t i = 0; i < arguments.size() && !closed; ++i) {
        arguments[i] = override_argument();
        if (at(TokenCode::right_paren)) {
            closed = true;
        } else if (!at(TokenCode::comma) || i + 1 == arguments.size()) {
            report_error(Message::missing_in_scope_override, arguments[i].empty() ? argument_names[i] : "')'");
        }
        next_token();
    }
    if (!closed)
        report_error(Message::missing_in_scope_override, "')'");
    for (size_t i : {0, 2, 3})
        if (!is_plain_file_name(arguments[i]) || (i == 2 && arguments[i].find('.') != std::string::npos))
            report_error(Message::invalid_scope_override, arguments[i]);
    const std::string& frame_text = arguments[6];
    int frame_skip = 0;
    if (!frame_text.empty()) {
        if (frame_text != "0" && !(frame_text.starts_with('-') && frame_text.size() > 1))
            report_error(Message::missing_in_scope_override, "-frame number");
        frame_skip = frame_text == "0" ? 0 : std::stoi(frame_text.substr(1));
    }
    if (std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.empty(); }))
        return;
    if (!arguments[0].empty() &&
        !platform::equal_ignoring_case(arguments[0],
                                       reader_.current_module()
                                           ? std::string(platform::file_name_of(reader_.current_module()->file_name))
                                           : std::string())) {
        int slot = reader_.find_debug_module(arguments[0]);
        if (slot < 0)
            report_error(Message::invalid_scope_override, arguments[0]);
        reader_.select_debug_module(slot);
    }
    const std::string& function = arguments[5];
    if (!arguments[3].empty()) {
        int32_t file = reader_.getFileIndex(reader_.current_slot(), arguments[3]);
        if (!file)
            report_error(Message::invalid_scope_override, arguments[3]);
        if (arguments[4].empty())
            report_error(Message::missing_in_scope_override, "line number");
        set_eval_context(file, std::stoi(arguments[4]), reader_.current_slot());
        if (!function.empty() && (!procedure_ || reader_.debug_name(procedure_->name) != std::string_view(function)))
            report_error(Message::invalid_scope_override, function);
    } else if (!function.empty()) {
        const DebugSymbol* symbol = reader_.find_global_symbol(LookupKey::ordinary, function);
        if (!symbol || !symbol->has(symbol_flag::procedure))
            report_error(Message::invalid_scope_override, function);
        function_override = make_symbol_leaf(import_symbol(*symbol, nullptr), O_ID);
    } else if (!arguments[2].empty()) {
        if (!frame_text.empty())
            report_error(Message::invalid_scope_override, "frame number");
        unit_override = arguments[2];
        return;
    }
    frame_selection_ = frame_skip;
}

ExprNode* DbEval32::eval_special_subscript(ExprNode*, ExprNode*)
{
    return make_error_node();
}

void DbEval32::eval_literal_put_char(uint8_t c)
{
    if (literal_.size() < literal_limit)
        literal_ += char(c);
}

// A literal of the expression, with those that follow it, becomes an array that lives in the evaluator; the tree
// takes its address. A wide literal is an array of wchar_t.
ExprNode* DbEval32::eval_string_literal()
{
    std::vector<Token> parts;
    for (; at(TokenCode::string_literal); next_token())
        parts.push_back(current_token);
    bool is_wide = std::any_of(parts.begin(), parts.end(), [](const Token& part) { return part.is_wide; });
    std::string bytes;
    for (const Token& part : parts) {
        ScopedValue token{current_token, part};
        append_string_literal(bytes, is_wide ? StringWidth::wide : StringWidth::narrow);
    }
    TypeRecord* element = is_wide ? wide_char_type() : plain_char_type();
    uint32_t unit = is_wide ? 2 : 1;
    if (bytes.size() > literal_limit * unit)
        bytes.resize(literal_limit * unit);
    bytes.append(unit, '\0');
    TypeRecord* array = make_array_type(element, uint32_t(bytes.size() / unit));
    SymbolRecord* literal = new_symbol(intern_name("<string>"), nullptr, SymbolKind::file_static, array);
    literal->file_index = literal_file_index;
    Location where = keep_bytes(bytes.data(), uint32_t(bytes.size()));
    ImportedSymbol record;
    record.debug.value = where.value;
    record.is_literal = true;
    imported_[literal] = record;
    ExprNode* leaf = make_symbol_leaf(literal, O_ID);
    return make_expr_node(O_ADR, make_pointer_type(element), leaf);
}

} // namespace qz::ide

// The modules that the kernel loads into the evaluator and its questions about their lines, files, units and entry
// points, answered by the reader of the debug information; and the text that names the symbol at an address.
#include "compiler/ide/evaluator.h"

#include "compiler/core/target/pseudo_registers.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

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
    imported_members_.clear();
    imported_enumerators_.clear();
    namespaces_.clear();
    scope_handles_.clear();
    leave();
    return slot;
}

void DbEval32::releaseModule(int32_t module, int32_t keep)
{
    release_debug_module(module, keep != 0);
    leave();
}

void DbEval32::release_debug_module(int32_t module, bool keep)
{
    if (reader_.select_debug_module(module) && live_modules_ > 0)
        --live_modules_;
    reader_.releaseModule(module, keep);
    free_debug_import_cache();
}

// What was made of a module's types, members, namespaces and scopes names its records: a module let go or loaded
// anew makes it stale.
void DbEval32::free_debug_import_cache()
{
    imported_types_.clear();
    imported_members_.clear();
    imported_enumerators_.clear();
    namespaces_.clear();
    scope_handles_.clear();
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

std::string conversion_display_name(std::string_view name, std::string_view return_type_text)
{
    constexpr std::string_view kept = "operator<UDC>";
    if (!name.ends_with(kept))
        return std::string(name);
    return std::string(name.substr(0, name.size() - kept.size())) + "operator " + std::string(return_type_text);
}

int32_t DbEval32::describeSymbol(uint32_t address, char* buffer, uint32_t size)
{
    begin_once();
    const int32_t produced = describe_symbol(size, buffer, address);
    leave();
    return produced;
}

// The nearest symbol of a code or data address, by its name and its distance, into the caller's buffer; 1 when text
// was produced. The text of the request that asks for it goes on afterwards where it stood.
int32_t DbEval32::describe_symbol(uint32_t size, char* buffer, uint32_t address)
{
    if (!buffer || !size)
        return 0;
    ValueTextWriter outer = std::move(value_text);
    value_text = {};
    begin_value_text({}, size, buffer);
    const int32_t status = run_request([&] {
        symbol_text_at_address(0, address);
        return 0;
    });
    value_text = std::move(outer);
    return status == 0 && *buffer ? 1 : 0;
}

// The symbol text of an address, through the value-text writer: a slot of an import table, or the stub that jumps
// through one, by what the program imports through it; else the procedure or data at or below the address with the
// parameters of a procedure and the distance
// (" + 0x10"), or the address alone ("0x...") when it lies more than 48 bytes past the symbol's start; else the name
// under which the module exports it, when the module has no debug symbols. `prefix` (0: none) goes before a symbol's
// name. The module selection stays as it was.
void DbEval32::symbol_text_at_address(char prefix, uint32_t address)
{
    constexpr uint32_t farthest_offset = 48;
    struct Restore {
        DebugReader& reader;
        int slot;
        ~Restore() { reader.restore_selection(slot); }
    } restore{reader_, reader_.current_slot()};
    const size_t room = value_text.start ? size_t(value_text.last - value_text.start) + 1 : 0;
    std::optional<std::string> imported = reader_.import_slot_name(room, address);
    if (!imported && reader_.module_for_address(address))
        imported = reader_.import_slot_name(room, address);
    if (imported)
        return value_text_put(*imported);
    if (!reader_.module_for_address(address))
        return;
    if (std::optional<std::string> stub = reader_.import_stub_name(room, address)) {
        if (prefix)
            value_text_put_char(prefix);
        return value_text_put(*stub);
    }
    if (const DebugSymbol* symbol = reader_.symbol_at_address(address)) {
        const DebugSymbol found = *symbol;
        const uint32_t offset = address - found.value;
        if (prefix)
            value_text_put_char(prefix);
        char text[24];
        if (offset > farthest_offset) {
            std::snprintf(text, sizeof text, "0x%X", address);
            return value_text_put(text);
        }
        std::string name = reader_.debug_name_display(found.name);
        // A decorated name reads with its parameters already.
        const TypeIndex type = reader_.debug_type_strip(found.type);
        const uint16_t leaf = reader_.debug_type_leaf(type);
        if (found.has(symbol_flag::procedure) && found.type && name.find('(') == name.npos &&
            (leaf == uint16_t(debug_format::Leaf::procedure) ||
             leaf == uint16_t(debug_format::Leaf::member_function))) {
            name = conversion_display_name(name, debug_type_string(reader_.debug_type_proc_return(type)));
            name += debug_signature_string(type);
        }
        value_text_put(name);
        if (offset) {
            std::snprintf(text, sizeof text, " + 0x%X", offset);
            value_text_put(text);
        }
        return;
    }
    if (!reader_.debug_symbols_loaded() && services_)
        if (const char* exported = host_get_export_name(reader_.current_slot(), address))
            value_text_put(exported);
}

} // namespace qz::ide

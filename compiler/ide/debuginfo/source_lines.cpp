// Where an address lies in the sources, which addresses a line has, and what files and units a module has. Files are
// numbered 1..F across all units in unit order. A line table lists code offsets in ascending order with their lines;
// an entry of line 0 marks code of no line, which the address lookup passes over to the next entry at its offset.
#include "compiler/decl/names/demangler.h"
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/debuginfo/slot_selection.h"
#include "platform/debug_format.h"

#include <algorithm>
#include <set>

namespace qz::debuginfo {
namespace {

constexpr size_t address_cache_size = 12;

std::string_view base_name(std::string_view path)
{
    const size_t separator = path.find_last_of("/\\");
    return separator == path.npos ? path : path.substr(separator + 1);
}

char folded(char c)
{
    return c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Equal characters counted backwards from the end of both texts, the base names first, then their directories.
size_t common_tail(std::string_view a, std::string_view b)
{
    size_t count = 0;
    while (count < a.size() && count < b.size() && folded(a[a.size() - 1 - count]) == folded(b[b.size() - 1 - count]))
        ++count;
    return count;
}

} // namespace

std::string DebugReader::debug_name_display(uint32_t index) const
{
    return display_qualified_name(debug_name(index));
}

std::optional<std::string> DebugReader::debug_name_copy(uint32_t index) const
{
    constexpr size_t buffer_size = 500;
    if (index == 0 || index > debug_name_count())
        return std::nullopt;
    return debug_name_display(index).substr(0, buffer_size - 1);
}

// The line table at a position of a source-module subsection, checked when the module was loaded.
bool DebugReader::read_line_table(uint64_t position)
{
    if (!current_)
        return false;
    if (position != 0 && position == current_->line_table_position)
        return true;
    const auto head = current_->file.read(position, 4);
    if (!head)
        return false;
    const uint16_t count = platform::load<uint16_t>(&(*head)[2]);
    const auto body = current_->file.read(position + 4, 6 * uint64_t{count});
    if (!body)
        return false;
    current_->line_offsets.resize(count);
    current_->line_numbers.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        current_->line_offsets[i] = platform::load<uint32_t>(&(*body)[4 * i]);
        current_->line_numbers[i] = platform::load<uint16_t>(&(*body)[4 * size_t{count} + 2 * i]);
    }
    current_->line_table_position = position;
    return true;
}

CompileUnitRecord* DebugReader::unit_for_address(uint32_t address)
{
    if (!module_for_address(address))
        return nullptr;
    for (auto& unit : current_->units)
        for (const SegmentEntry& segment : unit->segments)
            if (segment.start <= address && address - segment.start < segment.length)
                return unit.get();
    return nullptr;
}

SourcePosition DebugReader::findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size)
{
    const auto answer = [&](SourcePosition position, uint32_t start, uint32_t size) {
        if (code_start)
            *code_start = start;
        if (code_size)
            *code_size = size;
        return position;
    };
    for (size_t i = 0; i < address_cache_.size(); ++i) {
        const AddressCacheEntry entry = address_cache_[i];
        if (entry.range_start <= address && address < entry.range_end) {
            address_cache_.erase(address_cache_.begin() + i);
            address_cache_.insert(address_cache_.begin(), entry);
            return answer(entry.position, entry.code_start, entry.code_size);
        }
    }
    const int saved = current_slot_;
    CompileUnitRecord* unit = unit_for_address(address);
    if (!current_ || !module_for_address(address))
        return answer({0, 0, -1}, 0, 0);
    const int slot = current_slot_;
    const SourcePosition nothing{0, 0, slot};
    const auto restore = [&](SourcePosition position, uint32_t start, uint32_t size) {
        restore_selection(saved);
        return answer(position, start, size);
    };
    if (!unit)
        return restore(nothing, 0, 0);
    for (size_t f = 0; f < unit->files.size(); ++f) {
        const SourceFileRecord& file = unit->files[f];
        for (size_t r = 0; r < file.ranges.size(); ++r) {
            const CodeRange& range = file.ranges[r];
            if (address < range.start || address >= range.end)
                continue;
            if (!read_line_table(file.line_tables[r]))
                return restore(nothing, 0, 0);
            const std::vector<uint32_t>& offsets = current_->line_offsets;
            const std::vector<uint16_t>& lines = current_->line_numbers;
            const uint32_t section = segment_start(range.segment);
            const uint32_t target = address - section;
            auto after = std::upper_bound(offsets.begin(), offsets.end(), target);
            if (after == offsets.begin())
                return restore(nothing, 0, 0);
            size_t entry = after - offsets.begin() - 1;
            while (entry > 0 && offsets[entry - 1] == offsets[entry])
                --entry;
            size_t chosen = entry;
            while (lines[chosen] == 0 && chosen + 1 < offsets.size() && offsets[chosen + 1] == offsets[entry])
                ++chosen;
            size_t next = chosen + 1;
            while (next < offsets.size() && offsets[next] == offsets[chosen])
                ++next;
            const bool is_last = next >= offsets.size();
            const uint32_t start = offsets[chosen] + section;
            const uint32_t end = is_last ? range.end : offsets[next] + section;
            const int32_t line = lines[chosen];
            const SourcePosition position{line != 0 ? int32_t(unit->first_file + f + 1) : 0, line, slot};
            if (!is_last) {
                if (address_cache_.size() == address_cache_size)
                    address_cache_.pop_back();
                address_cache_.insert(address_cache_.begin(), {position, start, end - start, start, end});
            }
            return restore(position, start, end - start);
        }
    }
    return restore(nothing, 0, 0);
}

namespace {

template <class Visit>
uint32_t visit_line(DebugReader& reader, DebugModule& module, const SourceFileRecord& file, int32_t line,
                    const Visit& visit, bool& stop)
{
    uint32_t count = 0;
    for (size_t r = 0; r < file.ranges.size() && !stop; ++r) {
        if (!reader.read_line_table(file.line_tables[r])) {
            stop = true;
            break;
        }
        for (size_t i = 0; i < module.line_offsets.size() && !stop; ++i) {
            if (module.line_numbers[i] != line)
                continue;
            ++count;
            stop = visit(module.line_offsets[i] + reader.segment_start(file.ranges[r].segment));
        }
    }
    return count;
}

} // namespace

uint32_t DebugReader::findLineCodes(int32_t file, int32_t line, int slot, uint32_t* address)
{
    if (file <= 0)
        return 0;
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || size_t(file) >= module->files.size())
        return 0;
    CompileUnitRecord* unit = module->files[file].unit;
    const SourceFileRecord& record = unit->files[file - 1 - unit->first_file];
    current_unit_ = unit;
    bool stop = false;
    return visit_line(
        *this, *module, record, line,
        [&](uint32_t found) {
            if (address)
                *address = found;
            return true;
        },
        stop);
}

uint32_t DebugReader::findLineCodesIter(int32_t file, int32_t line, int slot, const LineCallback& callback)
{
    if (file <= 0)
        return 0;
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || size_t(file) >= module->files.size())
        return 0;
    const int64_t name = std::abs(module->files[file].name);
    if (name == 0)
        return 0;
    uint32_t count = 0;
    bool stop = false;
    for (auto& unit : module->units)
        for (const SourceFileRecord& record : unit->files) {
            if (record.name != name || stop)
                continue;
            current_unit_ = unit.get();
            count += visit_line(
                *this, *module, record, line, [&](uint32_t found) { return callback(found) != 0; }, stop);
        }
    return count;
}

uint32_t DebugReader::getSrcLines(int32_t file, int32_t first_line, int slot, const LineCallback& callback)
{
    if (file <= 0 || first_line <= 0 || slot < 0)
        return 0;
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || !module->has_symbols || size_t(file) >= module->files.size())
        return 0;
    const int64_t name = std::abs(module->files[file].name);
    if (!module->bitmap || module->bitmap->name != name) {
        module->bitmap.reset();
        std::vector<uint16_t> lines;
        for (auto& unit : module->units)
            for (const SourceFileRecord& record : unit->files)
                if (record.name == name && name != 0)
                    for (uint64_t table : record.line_tables)
                        if (read_line_table(table))
                            lines.insert(lines.end(), module->line_numbers.begin(), module->line_numbers.end());
        std::erase(lines, 0);
        if (lines.empty())
            return 0;
        const auto [lowest, highest] = std::ranges::minmax(lines);
        SourceLineBitmap bitmap{name, lowest, highest, std::vector<uint8_t>((highest - lowest) / 8 + 1)};
        for (uint16_t line : lines)
            bitmap.bits[(line - lowest) / 8] |= 0x80 >> ((line - lowest) % 8);
        module->bitmap = std::move(bitmap);
    }
    const SourceLineBitmap& bitmap = *module->bitmap;
    if (bitmap.highest < uint32_t(first_line))
        return 0;
    uint32_t count = 0;
    for (uint32_t line = std::max<uint32_t>(first_line, bitmap.lowest); line <= bitmap.highest; ++line) {
        const uint32_t n = line - bitmap.lowest;
        if (!(bitmap.bits[n / 8] & 0x80 >> n % 8))
            continue;
        ++count;
        if (callback(line) == 0)
            break;
    }
    return count;
}

uint32_t DebugReader::getFileCount(int slot)
{
    SlotSelection selection(*this, slot);
    return selection.module() ? static_cast<uint32_t>(selection.module()->files.size() - 1) : 0;
}

std::optional<std::string> DebugReader::getFileName(int slot, int32_t file)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || file <= 0 || size_t(file) >= module->files.size() || module->files[file].name < 0)
        return std::nullopt;
    FileEntry& entry = module->files[file];
    if (!entry.override_text)
        entry.override_text = std::string(debug_name(static_cast<uint32_t>(entry.name)));
    return entry.override_text;
}

void DebugReader::setFileName(int slot, int32_t file, const char* text)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || file <= 0 || size_t(file) >= module->files.size())
        return;
    FileEntry& entry = module->files[file];
    entry.override_text.reset();
    if (text)
        entry.override_text = text;
    else
        entry.name = -entry.name;
}

int32_t DebugReader::getFileIndex(int slot, std::string_view name, bool exact_only)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module)
        return 0;
    const std::string_view query_base = base_name(name);
    int32_t best = 0;
    size_t best_count = 0;
    for (size_t file = 1; file < module->files.size(); ++file) {
        const FileEntry& entry = module->files[file];
        std::string_view candidate;
        if (entry.override_text)
            candidate = *entry.override_text;
        else if (entry.name > 0)
            candidate = debug_name(static_cast<uint32_t>(entry.name));
        if (candidate.empty() || !equal_ignoring_case(base_name(candidate), query_base))
            continue;
        if (equal_ignoring_case(candidate, name))
            return static_cast<int32_t>(file);
        if (exact_only)
            continue;
        if (const size_t count = common_tail(candidate, name); count >= best_count) {
            best_count = count;
            best = static_cast<int32_t>(file);
        }
    }
    return best;
}

uint32_t DebugReader::getCompUnitCount(int slot)
{
    SlotSelection selection(*this, slot);
    return selection.module() ? static_cast<uint32_t>(selection.module()->units.size()) : 0;
}

uint32_t
DebugReader::getCompUnitNames(int slot, uint32_t first_unit,
                              const std::function<uint32_t(int32_t, int32_t, uint32_t, std::string_view)>& callback)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module || first_unit < 1 || first_unit > module->units.size())
        return 0;
    uint32_t count = 0;
    for (size_t u = first_unit - 1; u < module->units.size(); ++u) {
        const CompileUnitRecord& unit = *module->units[u];
        int32_t first = 0, last = 0;
        if (!unit.files.empty()) {
            first = getFileIndex(slot, debug_name(unit.files[0].name), true);
            if (first == 0)
                first = static_cast<int32_t>(unit.first_file + 1);
            last = first + static_cast<int32_t>(unit.files.size()) - 1;
        }
        ++count;
        if (callback(last, first, static_cast<uint32_t>(u), debug_name_display(unit.name)) == 0)
            break;
    }
    return count;
}

uint32_t DebugReader::getCompUnitEntryPoints(int slot, const std::function<uint32_t(uint32_t, uint32_t)>& callback)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module)
        return 0;
    uint32_t count = 0;
    for (auto& unit : module->units)
        for (const SourceFileRecord& file : unit->files)
            for (const CodeRange& range : file.ranges) {
                ++count;
                if (callback(range.end - range.start, range.start) == 0)
                    return count;
            }
    return count;
}

uint32_t DebugReader::getFuncEntryPoints(int slot, const std::function<uint32_t(uint32_t, std::string_view)>& callback)
{
    SlotSelection selection(*this, slot);
    DebugModule* module = selection.module();
    if (!module)
        return 0;
    uint32_t count = 0;
    if (!module->has_symbols) {
        if (!services.named_exports)
            return 0;
        for (const auto& [name, address] : services.named_exports(slot)) {
            std::string text = name;
            if (text.starts_with('@'))
                if (DemangledName demangled = demangle_name(text, Signature::include, 256); !demangled.text.empty())
                    text = demangled.text;
            callback(address, text);
            ++count;
        }
        return count;
    }
    std::set<uint32_t> global_procedures; // which the units then describe too, when they are their own
    for (DebugSymbol* symbol : module->ordinary) {
        if (!symbol->has(symbol_flag::procedure) || symbol->has(symbol_flag::overload))
            continue;
        global_procedures.insert(symbol->value);
        for (DebugSymbol* overload = symbol; overload; overload = overload->overload_link) {
            resolve_symbol_address(*overload);
            ++count;
            if (callback(overload->value, debug_name_display(overload->name)) == 0)
                return count;
        }
    }
    for (auto& unit : module->units) {
        read_unit_symbols(*unit);
        for (auto& procedure : unit->procedures) {
            if (procedure->kind != uint16_t(debug_format::SymbolRecordKind::local_procedure) ||
                global_procedures.contains(procedure->start))
                continue;
            ++count;
            if (callback(procedure->start, debug_name_display(procedure->name)) == 0)
                return count;
        }
    }
    return count;
}

uint32_t DebugReader::getEntryPointInfo(uint32_t start, uint32_t length,
                                        const std::function<uint32_t(uint32_t, int32_t, int32_t, int32_t)>& callback)
{
    const int saved = current_slot_;
    CompileUnitRecord* unit = unit_for_address(start);
    uint32_t count = 0;
    for (size_t f = 0; unit && f < unit->files.size(); ++f) {
        const SourceFileRecord& file = unit->files[f];
        for (size_t r = 0; r < file.ranges.size(); ++r) {
            const CodeRange& range = file.ranges[r];
            if (start < range.start || start >= range.end)
                continue;
            if (read_line_table(file.line_tables[r])) {
                const uint32_t section = segment_start(range.segment);
                for (size_t i = 0; i < current_->line_offsets.size(); ++i) {
                    const uint32_t address = current_->line_offsets[i] + section;
                    if (current_->line_numbers[i] == 0 || address < start || address - start >= length)
                        continue;
                    ++count;
                    if (callback(address, int32_t(unit->first_file + f + 1), current_->line_numbers[i],
                                 current_slot_) == 0)
                        break;
                }
            }
            restore_selection(saved);
            return count;
        }
    }
    restore_selection(saved);
    return count;
}

} // namespace qz::debuginfo

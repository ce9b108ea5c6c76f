// The answer tables of the completion and browser exports, and the state of the call-backs that they answer in.
#include "compiler/ide/browse/result_tables.h"

#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/symbols/symbol.h"

#include <algorithm>

namespace qz::browse {

BrowseState browse_state;
const StateRegion browse_state_region{browse_state};

namespace {

// The texts by which the host knows the two stand-ins of parameter lists.
constexpr std::string_view ellipsis_text = "...";
constexpr std::string_view no_prototype_text = "<no prototype available>";

SymbolRecord* make_stand_in(std::string_view text)
{
    SymbolRecord* symbol = new_block<SymbolRecord>();
    symbol->name = intern_name(text);
    symbol->flags = SymbolFlag::compiler_made; // never offered by completion
    return symbol;
}

// Two buffers in turn, so that two display names can be compared.
constexpr size_t display_name_size = 255;
char display_names[2][display_name_size];
int next_display_name = 0;

std::string_view class_name_of(const SymbolRecord* member)
{
    const TypeRecord* owner = member->owner;
    if (!owner || !owner->is_class() || !owner->tag || !owner->tag->name)
        return {};
    return owner->tag->name->view();
}

} // namespace

void reset_browse_tables()
{
    browse_state = {};
}

void clear_completion_tables()
{
    BrowseState& state = browse_state;
    state.scoped.clear();
    state.other.clear();
    state.expected_types.clear();
    state.visited_classes.clear();
    state.scope_level = 0;
    state.ellipsis_symbol = state.no_prototype_symbol = nullptr;
}

SymbolRecord* ellipsis_symbol()
{
    SymbolRecord*& symbol = browse_state.ellipsis_symbol;
    return symbol ? symbol : symbol = make_stand_in(ellipsis_text);
}

SymbolRecord* no_prototype_symbol()
{
    SymbolRecord*& symbol = browse_state.no_prototype_symbol;
    return symbol ? symbol : symbol = make_stand_in(no_prototype_text);
}

std::string_view display_name(const SymbolRecord* symbol)
{
    if (!symbol->name)
        return {};
    if (!symbol->has(SymbolFlag::class_member) || symbol->special_kind == SpecialKind::none)
        return symbol->name->view();

    char* buffer = display_names[next_display_name];
    next_display_name ^= 1;
    std::string text;
    switch (symbol->special_kind) {
    case SpecialKind::operator_function: text = "operator " + std::string(symbol->name->view()); break;
    case SpecialKind::conversion: text = "operator "; break;
    case SpecialKind::constructor: text = class_name_of(symbol); break;
    case SpecialKind::destructor: text = "~" + std::string(class_name_of(symbol)); break;
    case SpecialKind::none: break;
    }
    size_t length = std::min(text.size(), display_name_size - 1);
    text.copy(buffer, length);
    buffer[length] = '\0';
    return {buffer, length};
}

bool callback_active(CallBack which)
{
    return which == CallBack::kibitz ? browse_state.kibitz_callback_active : browse_state.host_callback_active;
}

CallBackScope::CallBackScope(CallBack which)
{
    browse_state.host_callback_active = true;
    browse_state.kibitz_callback_active = which == CallBack::kibitz;
}

CallBackScope::~CallBackScope()
{
    browse_state.host_callback_active = browse_state.kibitz_callback_active = false;
}

} // namespace qz::browse

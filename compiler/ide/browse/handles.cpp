// Handles are tagged addresses, checked against the set of those given out since the compile began.
#include "compiler/ide/browse/handles.h"

#include "compiler/ide/browse/result_tables.h"

namespace qz::browse {
namespace {

enum class Tag : Handle { symbol = 0, type = 1, parameter = 2 };
constexpr Handle tag_mask = 3;

Handle issue(const void* record, Tag tag)
{
    if (!record)
        return 0;
    Handle handle = reinterpret_cast<Handle>(record) | static_cast<Handle>(tag);
    browse_state.issued_handles.insert(handle);
    return handle;
}

} // namespace

Handle symbol_handle(SymbolRecord* symbol)
{
    return issue(symbol, Tag::symbol);
}

Handle type_handle(TypeRecord* type)
{
    return issue(type, Tag::type);
}

Handle parameter_handle(ParameterNode* parameter)
{
    return issue(parameter, Tag::parameter);
}

HandleTarget decode_handle(Handle handle)
{
    if (handle == 0 || !browse_state.issued_handles.contains(handle))
        return {};
    void* record = reinterpret_cast<void*>(handle & ~tag_mask);
    switch (static_cast<Tag>(handle & tag_mask)) {
    case Tag::symbol: return {.symbol = static_cast<SymbolRecord*>(record)};
    case Tag::type: return {.type = static_cast<TypeRecord*>(record)};
    case Tag::parameter: return {.parameter = static_cast<ParameterNode*>(record)};
    }
    return {};
}

SymbolRecord* handle_symbol(Handle handle)
{
    return decode_handle(handle).symbol;
}

void accept_record_fields(TypeRecord* type, SymbolRecord* symbol)
{
    type_handle(type);
    symbol_handle(symbol);
}

void forget_handles()
{
    browse_state.issued_handles.clear();
}

} // namespace qz::browse

// The floating constants of a function, which lie behind its code. Equal constants of one type share their place.
#include "compiler/backend/object/segment.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/base/state.h"

#include <map>

namespace qz::backend {
namespace {

using Dwords = std::array<int32_t, 3>;

struct ConstantPool {
    CodeLabel* label = nullptr;
    std::vector<int32_t> dwords;
    std::map<std::pair<int32_t, Dwords>, int32_t> offsets; // by size and contents
};

ConstantPool pool;
const StateRegion pool_region{pool};

Dwords dwords_of(long double value, const BackendType* type)
{
    Dwords dwords = {};
    convert_float_constant(reinterpret_cast<uint8_t*>(dwords.data()), value, type);
    return dwords;
}

} // namespace

Dwords float_constant_dwords(const BackendNode& constant, const BackendType* type)
{
    return dwords_of(*constant.real, type);
}

void reset_constant_pool()
{
    pool.label = nullptr;
    pool.dwords.clear();
    pool.offsets.clear();
}

CodeLabel* constant_pool_label()
{
    if (!pool.label)
        pool.label = new_code_label();
    return pool.label;
}

Operand add_pool_constant(long double value, const BackendType* type)
{
    Dwords dwords = dwords_of(value, type);
    auto [entry, is_new] = pool.offsets.try_emplace({type->size, dwords}, static_cast<int32_t>(pool.dwords.size() * 4));
    if (is_new)
        pool.dwords.insert(pool.dwords.end(), dwords.begin(), dwords.begin() + (type->size + 3) / 4);
    return Operand::at(constant_pool_label(), entry->second, type->size);
}

void emit_constant_pool()
{
    if (!pool.label)
        return;
    place_tail_label(pool.label);
    for (int32_t dword : pool.dwords)
        emit_code_dword(dword);
}

} // namespace qz::backend

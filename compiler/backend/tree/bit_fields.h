// The machine has no bit fields: each is read and written through a container, the smallest unsigned integer in
// memory that holds all of its bits, with shifts and masks.
#pragma once

#include "compiler/backend/tree/node.h"

namespace qz::backend {

class BitField {
public:
    // `unit` is a reference to the storage that `bit_offset` counts from; `type` is the field's declared type.
    BitField(BackendNode* unit, int bit_offset, int width, const BackendType* type);

    // Each of these uses the field up. The value of an update is the field as it is afterwards.
    BackendNode* read();
    BackendNode* in_place(); // zero exactly when the field is
    BackendNode* store(BackendNode* value);
    BackendNode* update(Op operation, BackendNode* operand); // `operation` is one of the 32-bit operators
    BackendNode* step(Op operation);                         // adds or subtracts 1; the value is the one before

private:
    enum class Access : uint8_t { as_declared, incidental };

    uint64_t mask() const { return width_ == 64 ? UINT64_MAX : (uint64_t{1} << width_) - 1; }
    const BackendType* work_type(bool is_signed) const;
    BackendNode* container(Access access = Access::as_declared) const;
    BackendNode* extract(const BackendType* result, Access access) const;
    BackendNode* merge(BackendNode* value) const;
    BackendNode* merge_constant(uint64_t value) const;
    BackendNode* combine(Op operation, BackendNode* operand) const;
    BackendNode* evaluate_first(BackendNode* value);
    BackendNode* after_preparation(BackendNode* value) const;
    void fix_address();

    BackendNode* container_;
    BackendNode* preparation_ = nullptr; // stores to temporaries that must come before everything else
    const BackendType* type_;
    int shift_;
    int width_;
};

} // namespace qz::backend

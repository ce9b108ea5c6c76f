// Reads an initializer, braces and all, against the type of its variable.
#pragma once

#include "compiler/decl/init/guards.h"
#include "compiler/decl/init/static_storage.h"

namespace qz {

// What becomes of the elements.
enum class InitializerUse : uint8_t {
    static_variable, // constants become data, and the rest run-time initialization
    local_image,     // constants become data to be copied from, and the rest assignments after the copy
    local_objects,   // each element of an automatic array is constructed by a statement
};

class InitializerParser {
public:
    InitializerParser(SymbolRecord* variable, InitializerUse use) : variable_(variable), use_(use), run_time_(variable)
    {
    }

    // An array without a bound gets one. `first_value` is the initializer of a scalar, if that has been parsed already,
    // and `mark` the cleanup list before that.
    void parse(ExprNode* first_value = nullptr, CleanupNode* mark = nullptr);

    const InitialData& data() const { return data_; }
    RunTimeInitialization& run_time() { return run_time_; }
    ExprNode* assignments() const { return assignments_; } // for `local_image`; may be null

private:
    // Each step answers false once a syntax error has been reported.
    bool parse_brace_initializer(TypeRecord* type, uint32_t offset);
    bool parse_array(TypeRecord* array, uint32_t offset);
    bool parse_string(TypeRecord* array, uint32_t offset, bool braced);
    bool parse_elements(TypeRecord* array, uint32_t offset, bool braced);
    bool parse_class(TypeRecord* type, uint32_t offset);
    bool parse_members(TypeRecord* type, uint32_t offset, bool braced);
    bool parse_scalar(TypeRecord* type, uint32_t offset);
    bool parse_bit_field_initializer(SymbolRecord* member, uint32_t offset);
    bool skip_excess_initializers();
    bool starts_with_whole_object(TypeRecord* type);
    bool open_brace();
    bool count_closing(bool is_closed);
    bool close_list();
    bool close_single_value();
    void skip_open_lists();
    bool at_string_for(const TypeRecord* array) const;
    ExprNode* take_value(TypeRecord* type);

    void set_bound(TypeRecord* array, uint32_t count);
    void construct_remaining_elements(TypeRecord* array, uint32_t offset, uint32_t given);
    void emit_element_initializer(TypeRecord* type, uint32_t offset, ExprNode* value);
    void add_c_value(TypeRecord* type, uint32_t offset, ExprNode* value);
    void add_constant(TypeRecord* type, uint32_t offset, ExprNode* value);
    void add_dynamic_initializer(uint32_t offset, ExprNode* tree);

    SymbolRecord* variable_;
    InitializerUse use_;
    int depth_ = 0;               // of the object being read; the variable itself has 1
    int open_lists_ = 0;          // braces opened and not yet closed
    ExprNode* pending_ = nullptr; // an expression that has been read before its element was known
    CleanupNode* mark_ = nullptr; // the cleanup list before the expression at hand
    InitialData data_;
    RunTimeInitialization run_time_;
    ExprNode* assignments_ = nullptr;
};

} // namespace qz

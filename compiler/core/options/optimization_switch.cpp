// -O takes a run of letters. Each may follow '-' (off) or '.' (as at the start of the compile).
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switch_handlers.h"

#include <charconv>

namespace qz {
namespace {

enum class Sign { on, off, restore };

// `-O.z` does not take the value back from the snapshot but marks the byte with one of its own; nothing here reads it.
constexpr uint8_t live_ranges_restored = 2;

class Setter {
public:
    explicit Setter(Sign sign) : sign_(sign) {}

    template <class T>
    void operator()(T OptionRecord::*field, std::type_identity_t<T> on = T{1}, std::type_identity_t<T> off = T{}) const
    {
        CONFIG.*field = sign_ == Sign::restore ? option_snapshot.*field : sign_ == Sign::on ? on : off;
    }

private:
    Sign sign_;
};

using O = OptionRecord;

// What -O1 and -O2 agree in, and what only the choice of speed turns on.
void select_level(Setter set, bool for_speed)
{
    for (auto field : {&O::compact_loops, &O::remove_dead_code, &O::global_registers, &O::suppress_reloads,
                       &O::schedule_instructions})
        set(field);
    for (auto field : {&O::global_subexpressions, &O::propagate_copies, &O::move_invariants, &O::induction_variables})
        set(field, for_speed);
    set(&O::live_ranges, for_speed);
    set(&O::local_subexpressions, !for_speed);
    set(&O::speed_weight, for_speed ? full_speed_weight : 0);
    set(&O::optimization, Optimization::on);
    set(&O::standard_stack_frame, false);
    if (for_speed)
        set(&O::inline_intrinsics);
}

void disable_all()
{
    for (auto field : {&O::compact_loops, &O::local_subexpressions, &O::global_subexpressions,
                       &O::reserved_optimization, &O::propagate_copies, &O::move_invariants, &O::induction_variables,
                       &O::remove_dead_code, &O::global_registers, &O::suppress_reloads, &O::inline_intrinsics,
                       &O::standard_stack_frame, &O::schedule_instructions})
        CONFIG.*field = false;
    CONFIG.live_ranges = 0;
    CONFIG.register_variables = RegisterVariables::none;
    CONFIG.optimization = Optimization::disabled;
}

// Subexpressions are shared either within blocks or across them.
void select_subexpressions(Setter set, bool O::*chosen, bool O::*other)
{
    set(chosen);
    if (CONFIG.*chosen)
        CONFIG.*other = false;
}

bool apply_letter(char letter, Sign sign)
{
    Setter set(sign);
    switch (letter) {
    case '1':
    case '2':
    case 'x':
        if (sign != Sign::off)
            select_level(set, letter != '1');
        break;
    case 'd':
        if (sign != Sign::off)
            disable_all();
        break;
    case 'S': set(&O::schedule_instructions); break;
    case 'a': set(&O::assume_no_aliasing); break;
    case 'b': set(&O::remove_dead_code); break;
    case 'e': set(&O::global_registers); break;
    case 'i': set(&O::inline_intrinsics); break;
    case 'l': set(&O::compact_loops); break;
    case 'v': set(&O::induction_variables); break;
    case 'z': CONFIG.live_ranges = sign == Sign::restore ? live_ranges_restored : sign == Sign::on; break;
    case 's': set(&O::speed_weight, 0, full_speed_weight); break;
    case 't': set(&O::speed_weight, full_speed_weight, 0); break;
    case 'c': select_subexpressions(set, &O::local_subexpressions, &O::global_subexpressions); break;
    case 'm': set(&O::move_invariants); return apply_letter('g', sign);
    case 'p': set(&O::propagate_copies); return apply_letter('g', sign);
    case 'g': select_subexpressions(set, &O::global_subexpressions, &O::local_subexpressions); break;
    default: return false;
    }
    if (std::string_view("2xdi").find(letter) != std::string_view::npos)
        intrinsic_options_changed();
    return true;
}

bool set_speed_weight(std::string_view number)
{
    return std::from_chars(number.begin(), number.end(), CONFIG.speed_weight).ec == std::errc();
}

} // namespace

bool set_optimization(std::string_view letters)
{
    do {
        Sign sign = letters.starts_with('-') ? Sign::off : letters.starts_with('.') ? Sign::restore : Sign::on;
        if (sign == Sign::restore && compile_phase == CompilePhase::no_source)
            return false;
        letters.remove_prefix(sign != Sign::on);
        if (letters.empty()) {
            Setter{sign}(&O::optimization, Optimization::on, Optimization::off);
            return true;
        }
        if (sign == Sign::on && (letters.starts_with("s=") || letters.starts_with("t=")))
            return set_speed_weight(letters.substr(2));
        if (!apply_letter(letters.front(), sign))
            return false;
        letters.remove_prefix(1);
    } while (!letters.empty());
    return true;
}

} // namespace qz

#include "compiler/core/options/options.h"

#include "compiler/core/base/state.h"

#include <memory>
#include <string>
#include <vector>

namespace qz {

constinit OptionRecord CONFIG;
constinit OptionRecord option_snapshot;
PragmaOptions pragma_options;
const StateRegion pragma_options_region{pragma_options};
bool exception_variables_external = false;

// The host is built against these positions.
static_assert(sizeof(OptionRecord) == 278);
static_assert(offsetof(OptionRecord, language_level) == 11 && offsetof(OptionRecord, warnings_mode) == 18);
static_assert(offsetof(OptionRecord, debug_info) == 27 && offsetof(OptionRecord, calling_convention) == 46);
static_assert(offsetof(OptionRecord, multithreaded) == 53 && offsetof(OptionRecord, assembly_output) == 62);
static_assert(offsetof(OptionRecord, code_names) == 68 && offsetof(OptionRecord, output_directory) == 124);
static_assert(offsetof(OptionRecord, language) == 148 && offsetof(OptionRecord, option_text) == 168);
static_assert(offsetof(OptionRecord, member_pointer_model) == 181 && offsetof(OptionRecord, exceptions) == 210);
static_assert(offsetof(OptionRecord, batch) == 223 && offsetof(OptionRecord, function_virdefs) == 240);
static_assert(offsetof(OptionRecord, patchable_functions) == 248 && offsetof(OptionRecord, code_page) == 257);
static_assert(offsetof(OptionRecord, replacement_header) == 268);

namespace {

// The handles below first_interned stand for these.
constexpr std::string_view fixed_texts[] = {"", "", "*"};
constexpr uint32_t first_interned = std::size(fixed_texts);

std::vector<std::unique_ptr<const std::string>> interned_texts;

} // namespace

OptionText::OptionText(std::string_view text)
{
    for (handle_ = empty().handle_; handle_ < first_interned + interned_texts.size(); ++handle_)
        if (this->text() == text)
            return;
    interned_texts.push_back(std::make_unique<const std::string>(text));
}

std::string_view OptionText::text() const
{
    if (handle_ < first_interned)
        return fixed_texts[handle_];
    return handle_ - first_interned < interned_texts.size() ? *interned_texts[handle_ - first_interned]
                                                            : fixed_texts[0];
}

} // namespace qz

#include "compiler/core/options/option_contexts.h"

#include "compiler/core/base/header_roots.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/memory/save_region.h"
#include "compiler/core/options/options.h"
#include "platform/bytes.h"

#include <cstring>
#include <vector>

namespace qz {
namespace {

constexpr size_t bucket_count = 128;
constexpr size_t deepest_nesting = 256;
constexpr uint16_t last_serial = 0xFFFF;

struct OptionContext {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::option_context;

    OptionContext* next; // in its bucket
    OptionRecord options;
    WarningStates warnings;
    PragmaOptions pragmas;
    uint16_t serial;
    uint16_t checksum;

    OptionContextId id() const { return uint32_t{serial} << 16 | checksum; }
    void visit_pointers(PointerVisitor& visit) { visit(next); }
};

struct OptionContextState {
    OptionContext* buckets[bucket_count] = {};
    const OptionContext* last_used = nullptr; // the options seldom change, so this is tried first
    uint16_t next_serial = 1;
    std::vector<OptionContextId> stack;
    unsigned refused_pushes = 0;

    void visit_roots(RootVisitor& visit)
    {
        visit.pointers(buckets);
        visit(last_used);
        visit.values(next_serial);
        visit.require(stack.empty());
    }
} contexts;

const StateRegion option_contexts_region{contexts};

// Texts are handles of the process that made them, and a restart through assembly must survive a replay: these fields
// are no part of a context.
void copy_unswitched_fields(OptionRecord& to, const OptionRecord& from)
{
    for (auto names : {&OptionRecord::code_names, &OptionRecord::data_names, &OptionRecord::bss_names,
                       &OptionRecord::far_data_names})
        to.*names = from.*names;
    for (auto text : {&OptionRecord::output_directory, &OptionRecord::object_name, &OptionRecord::library_path,
                      &OptionRecord::include_path, &OptionRecord::host_macros, &OptionRecord::executable_name,
                      &OptionRecord::pch_file_name, &OptionRecord::option_text, &OptionRecord::pch_stop_file,
                      &OptionRecord::replaced_header, &OptionRecord::replacement_header})
        to.*text = from.*text;
    to.assembly_output = from.assembly_output;
    to.compile_via_assembly = from.compile_via_assembly;
}

uint16_t sum_of_words(const void* bytes, size_t size)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += platform::load<uint16_t>(static_cast<const char*>(bytes) + i);
    return sum;
}

bool is_in_force(const OptionContext& context, const OptionRecord& options)
{
    return std::memcmp(&context.options, &options, sizeof options) == 0 && context.warnings == warning_states &&
           context.pragmas == pragma_options;
}

const OptionContext* find_or_add_context(const OptionRecord& options)
{
    uint16_t checksum = sum_of_words(&options, sizeof options) + sum_of_words(&warning_states, sizeof warning_states) +
                        pragma_options.anon_struct + pragma_options.args_used;
    OptionContext** link = &contexts.buckets[checksum % bucket_count];
    for (; *link; link = &(*link)->next)
        if ((*link)->checksum == checksum && is_in_force(**link, options))
            return *link;
    if (contexts.next_serial == last_serial)
        report_error(Message::too_many_option_contexts);
    return *link = new_saved<OptionContext>(nullptr, options, warning_states, pragma_options, contexts.next_serial++,
                                            checksum);
}

const OptionContext* find_option_context(OptionContextId id)
{
    const OptionContext* context = contexts.buckets[id % bucket_count];
    while (context && context->id() != id)
        context = context->next;
    return context;
}

} // namespace

OptionContextId current_option_context()
{
    constexpr OptionRecord defaults;
    OptionRecord options = CONFIG;
    copy_unswitched_fields(options, defaults);
    if (!contexts.last_used || !is_in_force(*contexts.last_used, options))
        contexts.last_used = find_or_add_context(options);
    return contexts.last_used->id();
}

void load_option_context(OptionContextId id)
{
    const OptionContext* context = find_option_context(id);
    if (!context)
        return;
    OptionRecord options = context->options;
    copy_unswitched_fields(options, CONFIG);
    CONFIG = options;
    warning_states = context->warnings;
    pragma_options = context->pragmas;
}

void push_option_context(OptionContextId id)
{
    if (contexts.stack.size() == deepest_nesting) {
        ++contexts.refused_pushes;
        report_error(Message::option_replay_too_deep);
        return;
    }
    contexts.stack.push_back(current_option_context());
    load_option_context(id);
}

void pop_option_context()
{
    if (contexts.refused_pushes > 0) {
        --contexts.refused_pushes;
    } else if (!contexts.stack.empty()) {
        load_option_context(contexts.stack.back());
        contexts.stack.pop_back();
    }
}

} // namespace qz

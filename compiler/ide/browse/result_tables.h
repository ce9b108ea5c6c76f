// The tables in which the completion and browser exports gather their answers between a counting call and the
// fetching call that follows it, the flags that say whether the host is inside one of the compiler's call-backs, and
// the guard that every export runs under. Everything here lasts for one compile.
#pragma once

#include "compiler/core/base/compilation.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/ide/browse/handles.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qz {
struct IncludedFile;
}

namespace qz::browse {

// A list grows by this many entries at a time and is never shrunk before the next compile.
inline constexpr size_t list_growth = 4096;

template <class Entry>
class ResultList {
public:
    void push(const Entry& entry)
    {
        if (entries_.size() == entries_.capacity())
            entries_.reserve(entries_.capacity() + list_growth);
        entries_.push_back(entry);
    }

    void clear() { entries_.clear(); }
    void release() { std::vector<Entry>().swap(entries_); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// Offered only because something reachable from it fits: an element of an array, a member of a class.
enum class Reach : uint8_t { direct = 0, indirect = 1 };

struct ScopedEntry {
    SymbolRecord* symbol;
    uint32_t level; // 1 the innermost block
    Reach reach;
};

struct OtherEntry {
    Handle handle;
    Reach reach;
};

// Which list the browser remembered: for which scope, with which filter.
struct BrowserKey {
    Handle scope = 0;
    uint32_t flags = 0;
    bool parameter_order = false;
    bool valid = false;
};

struct BrowseState {
    // Set only while the host runs IDEENABLEBROWSER or IDEENABLEKIBITZING, and IDEENABLEKIBITZING alone.
    bool host_callback_active = false;
    bool kibitz_callback_active = false;
    // An export that is running; a call from within it gets the default answer.
    bool kibitz_export_running = false;
    bool browser_export_running = false;

    std::unordered_set<Handle> issued_handles;

    ResultList<ScopedEntry> scoped;
    ResultList<OtherEntry> other;
    ResultList<TypeRecord*> expected_types;
    ResultList<TypeRecord*> visited_classes;
    uint32_t scope_level = 0;
    KibitzRecord cached_request;
    bool has_cached_request = false;

    ResultList<Handle> browser_list;
    BrowserKey browser_key;

    SymbolRecord* ellipsis_symbol = nullptr;
    SymbolRecord* no_prototype_symbol = nullptr;
    // The stand-ins of the files of the include tree that have been listed.
    std::unordered_map<const SymbolRecord*, const IncludedFile*> included_files;
};

extern BrowseState browse_state;

// Empties every table and forgets the pseudo-symbols and the flags; a new compile begins with it.
void reset_browse_tables();

// The completion tables alone, before a new answer is computed.
void clear_completion_tables();

// The include-tree file that a stand-in listed by the browser stands for; null for any other symbol.
const IncludedFile* included_file_of(const SymbolRecord* symbol);

// The symbols that stand in parameter lists for "..." and for a function without a prototype.
SymbolRecord* ellipsis_symbol();
SymbolRecord* no_prototype_symbol();

// The name that a member is shown and compared by: "operator +", the class's name for a constructor, "~" and the
// class's name for a destructor. Two such names can be held at once; each is valid until the next but one call.
std::string_view display_name(const SymbolRecord* symbol);

// True while the host is inside a call-back, in the completion one if `kibitz` is asked for.
enum class CallBack : uint8_t { any, kibitz };
bool callback_active(CallBack which);

// Runs an export's work: outside a call-back, from within another export of the family, or when the work fails in any
// way, the result is `fallback`. Nothing escapes to the host.
template <class Result, class Work>
Result run_export(CallBack which, bool& running, Result fallback, Work&& work)
{
    if (!callback_active(which) || running)
        return fallback;
    running = true;
    Result result = fallback;
    try {
        auto code = catch_recovery([&] { result = work(); });
        if (code)
            result = fallback;
    } catch (...) {
        result = fallback;
    }
    running = false;
    return result;
}

// While the host runs one of the call-backs.
class CallBackScope {
public:
    explicit CallBackScope(CallBack which);
    ~CallBackScope();
    CallBackScope(const CallBackScope&) = delete;
    CallBackScope& operator=(const CallBackScope&) = delete;
};

} // namespace qz::browse

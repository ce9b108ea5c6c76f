// The session's cross-process stepping map: stepping operations that go on in another process, found again by their
// transaction number, and the source files whose debug information stepping ignores because a tool generated them.
// A generated header "x.hh" brings its companions with it: the source made from it, the client or server half of a
// "_c"/"_s" pair, and "mbuf.h".
#pragma once

#include "compiler/core/base/flags.h"
#include "debugger/win32src/dbkcontainers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::dbk {

class EvHndlr;
class ProcView;
class ThreadView;

// What a look at the list of generated files does with a name: look for it, append it, or both.
enum class GeneratedList : uint32_t { SEARCH = 0x1, ADD = 0x2 };
QZ_FLAGS(GeneratedList);

class CrossProcStepMap {
public:
    // The extension of C++ source files that a generated header's source takes.
    static constexpr std::string_view cppSourceExtension = "cpp";
    // Set in the transaction numbers that the map gives itself, so that they never meet an ORB request id.
    static constexpr uint32_t ownNumberBit = 0x80000000u;

    // The step that started in `process` on `thread`. An item lives no longer than its process and thread: their
    // ends drop it. The handler may end before; it is looked for among its process's handlers before use.
    struct MapItem final : VecElem {
        ProcView* process = nullptr;
        ThreadView* thread = nullptr;
        EvHndlr* handler = nullptr;
        uint32_t words[3] = {}; // the stepping handlers' own
        uint32_t transaction = 0;
        uint32_t key() const override { return transaction; }
    };
    struct GeneratedSourceFile {
        std::string name; // without its directory
    };

    // An item under a transaction number that the programs give it (an ORB request id), in place of one of the
    // same number.
    MapItem* addItem(ProcView* process, ThreadView* thread, EvHndlr* handler, uint32_t transaction);
    // An item under a new transaction number of the map's own, marked by ownNumberBit.
    MapItem* addItem(ProcView* process, ThreadView* thread, EvHndlr* handler);
    void delItem(uint32_t transaction);
    // Drops the items that started in the process, or on the thread.
    void dropProcess(const ProcView* process);
    void dropThread(const ThreadView* thread);
    MapItem* findItem(uint32_t transaction) const { return static_cast<MapItem*>(items_.find(transaction)); }
    size_t itemCount() const { return items_.count(); }

    // With SEARCH, whether the list holds the file, by name without directory and regardless of case; without it,
    // true. With ADD the name is appended even when it is there already.
    bool isAGeneratedSourceFile(std::string_view path, Flags<GeneratedList> use);
    // Whether a file of this name is generated: one already listed, or a header ending in "hh", which adds its
    // companions to the list.
    bool isGeneratedName(std::string_view path);
    size_t generatedCount() const { return generated_.count(); }

private:
    void dropWhere(bool (*matches)(const MapItem& item, const void* owner), const void* owner);

    VecBase items_{{8, false, true, true}};
    uint32_t counter_ = 0; // of the numbers the map gives
    List<GeneratedSourceFile> generated_;
};

} // namespace qz::dbk

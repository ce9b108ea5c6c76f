// Modules of a debuggee.
//
// A PEFile is one image mapped in the debuggee: its name, base and size, its segments and its export table, all read
// from the debuggee's memory through the process, with every offset checked against the image's size. Its kind of
// debug information comes from a side file beside the image ("rsm", "kcp", "zds") or from a ".debug" section; each
// module becomes a link unit (linkunit.h) of the evaluator of that kind.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qz::dbk {

class ProcView;
class ILinkUnit;

class AddrBreakHndlr;
class PEFile;

// One code page of a module: whether it is kept from being run, the pieces of source line ranges that lie in it
// (its fragments) and the breakpoints at the line starts of those pieces.
struct PageInfo {
    enum class Coverage : uint8_t { NONE = 1, PARTIAL = 2 };
    struct Frag {
        uint32_t start;
        uint32_t length;
    };

    bool isAccessProtected = false;
    bool fragsSet = false; // the fragment breakpoints are inserted
    uint32_t start = 0;
    Coverage coverage = Coverage::NONE;
    uint32_t oldProtect = 0; // what the page had before it was protected
    std::vector<Frag> frags;
    std::vector<AddrBreakHndlr*> fragBkPts;

    size_t nFrags() const { return frags.size(); }
    void addFrag(uint32_t fragStart, uint32_t length);
};

class PEFile {
public:
    struct TextSegment {
        uint32_t start;
        uint32_t length;
    };
    struct Segment {
        uint32_t start;
        uint32_t size;
        bool code;
    };
    // An export with a name, at its address in the debuggee (a forwarder resolved).
    struct NamedExport {
        std::string name;
        uint32_t address;
    };
    struct Export {
        std::string name; // empty for an export by ordinal alone
        uint32_t address; // relative to the image base
        bool forwarder;   // the address is that of a forwarder text
    };

    PEFile(ProcView* process, uint32_t imageBase, std::string path);
    // Its owner tells the module's link units first, which outlive it only as units without a module.
    ~PEFile();
    PEFile(const PEFile&) = delete;
    PEFile& operator=(const PEFile&) = delete;

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    uint32_t imageBase() const { return imageBase_; }
    uint32_t imageSize() const { return imageSize_; }
    uint32_t entryPoint() const { return entryPoint_; }
    uint16_t subsystem() const { return subsystem_; }
    DbkEval debugInfoKind() const { return debugInfoKind_; }
    void setDebugInfoKind(DbkEval kind) { debugInfoKind_ = kind; }
    const std::vector<TextSegment>& textSegments() const { return text_; }
    // The kept sections: those without a leading dot, ".text", ".CODE", ".tls", ".data" and any with code.
    const std::vector<Segment>& segments() const { return segments_; }
    uint32_t ordinalBase() const
    {
        readExports();
        return ordinalBase_;
    }
    const std::vector<Export>& exports() const
    {
        readExports();
        return exports_;
    }

    // The address of an export in the debuggee, forwarders resolved; 0 when there is none.
    uint32_t findExport(const std::string& name) const;
    // The named exports in the order of the module's name table, forwarders resolved and unresolvable ones left out.
    std::vector<NamedExport> namedExports() const;
    // The named export that starts exactly at the address.
    std::optional<NamedExport> exportAt(uint32_t address) const;
    // The named export nearest below or at the address in the same code segment: the function the address lies in,
    // for a module that tells no more of its code than its exports.
    std::optional<NamedExport> exportContaining(uint32_t address) const;
    // Visits the named exports in name order until `visit` answers false; returns one more than the position at
    // which it stopped, the count + 1 when it ran through, and 0 when the module's headers could not be read.
    uint32_t visitExports(const std::function<bool(const std::string& name, uint32_t address)>& visit) const;
    bool contains(uint32_t address) const { return address >= imageBase_ && address - imageBase_ < imageSize_; }
    // The segments that a program's start block names in place of those of its section table.
    void useSegments(std::span<const Segment> segments);

    std::vector<ILinkUnit*> linkUnits; // one per evaluator that took the module

    // The code pages of the module as source protection sees them, one record per page of every text segment, in
    // segment order; made once, on first use (the process's buildPageInfo). While a run or step waits for the first
    // source line, the pages with fragments are kept from being run, and the first time a thread faults on one the page
    // is let go with a breakpoint at each line start of its fragments.
    std::vector<PageInfo> pageInfoVec;
    bool pageInfoBuilt = false;
    bool isProtected = false; // the module's pages are protected as the process's toggleAccessProtect last set them
    std::vector<uint32_t> sourceLineStarts; // of the first link unit with source, ascending, kept with the records

    bool isPageProtected(uint32_t address) const;
    // The record of the page that holds the address, or none.
    PageInfo* pageInfoAt(uint32_t address);
    const PageInfo* pageInfoAt(uint32_t address) const;

private:
    void readHeaders();
    void readExports() const;
    std::string nameWithoutPath() const;
    void readSection(const uint8_t* header);
    uint32_t resolve(const Export& entry) const;
    bool read(uint32_t offset, void* buffer, uint32_t size) const;

    ProcView* process_;
    uint32_t imageBase_;
    std::string path_;
    std::string name_;
    uint32_t imageSize_ = 0;
    uint32_t entryPoint_ = 0;
    uint16_t subsystem_ = 0;
    uint16_t characteristics_ = 0;
    uint32_t exportNameRva_ = 0;
    DbkEval debugInfoKind_ = DbkEval::ASM;
    std::vector<TextSegment> text_;
    std::vector<Segment> segments_;
    bool headersRead_ = false;
    uint32_t exportRva_ = 0, exportSize_ = 0;
    mutable std::mutex exportsMutex_;
    mutable bool exportsRead_ = false;
    mutable uint32_t ordinalBase_ = 1;
    mutable std::vector<Export> exports_;
    mutable std::vector<uint32_t> nameOrder_; // export numbers in the order of the name table
};

// Resolves a forwarder text "MODULE.Name" or "MODULE.#5" (or "MODULE.5") against the process's modules.
uint32_t resolveForwarder(const ProcView* process, const std::string& text);

// The kind of debug information of an image from the side files beside it: "rsm" and "kcp" OSTREL, "zds" QZC,
// none ASM.
DbkEval findDbgSyms(const std::string& path);

} // namespace qz::dbk

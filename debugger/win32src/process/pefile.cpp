// Modules: headers, segments, exports and the kind of their debug information.
#include "debugger/win32src/process/pefile.h"

#include "debugger/win32src/process/pages.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "support/pe_format.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

namespace qz::dbk {
namespace {

constexpr uint32_t code_section = 0x00000020;
constexpr uint32_t largest_export_count = 65536;
constexpr size_t longest_name = 254; // the characters of a module name

uint32_t word32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t word16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool names_module(const std::string& moduleName, const std::string& part)
{
    // "KERNEL32" names KERNEL32.DLL: the part is the name without its extension, or the whole name.
    const size_t dot = moduleName.find_last_of('.');
    const std::string stem = dot == std::string::npos ? moduleName : moduleName.substr(0, dot);
    return strcasecmp(stem.c_str(), part.c_str()) == 0 || strcasecmp(moduleName.c_str(), part.c_str()) == 0;
}

// Sections kept as segments besides those with code: any whose name has no leading dot, and these.
constexpr const char* kept_section_names[] = {"text", "CODE", "tls", "data"};

bool keeps_section(const std::string& name, bool code)
{
    if (code || name.empty() || name[0] != '.')
        return true;
    return std::ranges::any_of(kept_section_names,
                               [&](const char* kept) { return strcasecmp(name.c_str() + 1, kept) == 0; });
}

} // namespace

DbkEval findDbgSyms(const std::string& path)
{
    dbkTrace("findDbgSyms(%s)", path.c_str());
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return DbkEval::ASM;
    static constexpr struct {
        const char* extension;
        DbkEval kind;
        const char* text;
    } side_files[] = {
        {"rsm", DbkEval::OSTREL, "OSTREL"}, {"kcp", DbkEval::OSTREL, "OSTREL"}, {"zds", DbkEval::QZC, "QZC"}};
    for (const auto& side : side_files) {
        const std::string candidate = path.substr(0, dot + 1) + side.extension;
        struct stat status = {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            dbkTrace("findDbgSyms: %s: found %s symbols", candidate.c_str(), side.text);
            return side.kind;
        }
    }
    return DbkEval::ASM;
}

PEFile::PEFile(ProcView* process, uint32_t imageBase, std::string path)
    : process_(process), imageBase_(imageBase), path_(std::move(path)), name_(base_name(path_))
{
    if (name_.size() > longest_name)
        name_.resize(longest_name);
    dbkTrace("PEfile::PEfile HF 0x%x base 0x%x fullName %s", 0u, imageBase_, path_.c_str());
    if (!path_.empty())
        debugInfoKind_ = findDbgSyms(path_);
    readHeaders();
    if (name_.empty())
        name_ = nameWithoutPath();
}

// The name that the export directory gives, else the program's own name for an image that is not a DLL, else a
// numbered stand-in; "UNKNOWN" when not even the headers can be read. It ends inside the 254 characters of the field
// whatever the debuggee's bytes hold.
std::string PEFile::nameWithoutPath() const
{
    constexpr uint16_t dll_image = 0x2000;
    static std::atomic<int> unknown_modules{0};
    std::string text;
    char byte = 0;
    for (uint32_t at = 0; exportNameRva_ && text.size() < longest_name && read(exportNameRva_ + at, &byte, 1) && byte;
         ++at)
        text.push_back(byte);
    if (!text.empty())
        return text;
    if (!headersRead_)
        return "UNKNOWN";
    if (!(characteristics_ & dll_image)) {
        const std::string program = base_name(process_->programPath());
        return program.empty() ? "UNKNOWN" : program.substr(0, longest_name);
    }
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "UNKNOWN_MODULE_%d", ++unknown_modules);
    return numbered;
}

PEFile::~PEFile()
{
    dbkTrace("PEFile::~PEFile");
}

bool PEFile::read(uint32_t offset, void* buffer, uint32_t size) const
{
    if (imageSize_ != 0 && (offset > imageSize_ || size > imageSize_ - offset))
        return false;
    uint32_t got = 0, error = 0;
    return process_->readMemoryNoPatch(imageBase_ + offset, size, static_cast<uint8_t*>(buffer), &got, &error) &&
           got == size;
}

// Every offset of the headers and the export directory is checked against the image, so that a damaged image
// leaves the module without exports rather than send reads astray.
void PEFile::readHeaders()
{
    uint8_t dos[64];
    if (!read(0, dos, sizeof dos) || word16(dos) != pe::dos_signature)
        return;
    const uint32_t nt = word32(dos + offsetof(pe::DosHeader, headers_offset));
    uint8_t headers[248];
    if (nt > 0x10000 || !read(nt, headers, sizeof headers) || word32(headers) != pe::pe_signature)
        return;
    const uint8_t* optional = headers + 24;
    entryPoint_ = word32(optional + 16);
    imageSize_ = word32(optional + 56);
    subsystem_ = word16(optional + 68);
    const uint16_t sections = word16(headers + 6);
    const uint16_t optionalSize = word16(headers + 20);
    characteristics_ = word16(headers + 22);
    headersRead_ = true;
    for (uint16_t i = 0; i < sections && i < 96; ++i) {
        uint8_t section[40];
        if (!read(nt + 24 + optionalSize + 40u * i, section, sizeof section)) {
            segments_.clear();
            text_.clear();
            break;
        }
        readSection(section);
    }
    exportRva_ = word32(optional + 96);
    exportSize_ = word32(optional + 100);
    uint8_t directory[40];
    if (exportRva_ != 0 && read(exportRva_, directory, sizeof directory))
        exportNameRva_ = word32(directory + 12);
}

// The export tables are read on first use; a read that falls short leaves them unread, to be tried again.
void PEFile::readExports() const
{
    std::lock_guard lock(exportsMutex_);
    if (exportsRead_ || !headersRead_)
        return;
    uint8_t directory[40];
    if (exportRva_ == 0 || !read(exportRva_, directory, sizeof directory)) {
        exportsRead_ = exportRva_ == 0;
        return;
    }
    const uint32_t functions = std::min(word32(directory + 20), largest_export_count);
    const uint32_t names = std::min(word32(directory + 24), functions);
    std::vector<uint32_t> addresses(functions), nameRvas(names);
    std::vector<uint16_t> ordinals(names);
    if ((functions && !read(word32(directory + 28), addresses.data(), functions * 4)) ||
        (names && !read(word32(directory + 32), nameRvas.data(), names * 4)) ||
        (names && !read(word32(directory + 36), ordinals.data(), names * 2)))
        return;
    dbkTrace("ExpSymTab::doInit(%s)", name_.c_str());
    ordinalBase_ = word32(directory + 16);
    exports_.assign(functions, {});
    nameOrder_.clear();
    for (uint32_t i = 0; i < functions; ++i)
        exports_[i] = {{}, addresses[i], addresses[i] >= exportRva_ && addresses[i] - exportRva_ < exportSize_};
    for (uint32_t i = 0; i < names; ++i) {
        if (ordinals[i] >= functions)
            continue;
        char text[256] = {};
        for (uint32_t at = 0; at + 1 < sizeof text; ++at)
            if (!read(nameRvas[i] + at, text + at, 1) || text[at] == 0)
                break;
        if (exports_[ordinals[i]].name.empty() && text[0]) {
            exports_[ordinals[i]].name = text;
            nameOrder_.push_back(ordinals[i]);
        }
    }
    exportsRead_ = true;
}

// A section header: name (8 bytes), virtual size, virtual address, raw size, ..., characteristics at 36.
void PEFile::readSection(const uint8_t* header)
{
    char nameBytes[9] = {};
    std::memcpy(nameBytes, header, 8);
    const std::string name = nameBytes;
    const bool code = (word32(header + 36) & code_section) != 0;
    if (strncasecmp(name.c_str(), ".debug", 6) == 0 && debugInfoKind_ == DbkEval::ASM)
        debugInfoKind_ = DbkEval::QZC;
    if (!keeps_section(name, code))
        return;
    const uint32_t start = imageBase_ + word32(header + 12);
    const uint32_t size = std::max(word32(header + 8), word32(header + 16));
    dbkTrace("Virtual flat address of segment #%2u ('%8s') = 0x%08X-> 0x%08X\r\n",
             static_cast<unsigned>(segments_.size()), name.c_str(), start, start + size);
    segments_.push_back({start, size, code});
    if (code)
        text_.push_back({start, size});
}

void PEFile::useSegments(std::span<const Segment> segments)
{
    segments_.assign(segments.begin(), segments.end());
    text_.clear();
    for (const Segment& segment : segments_)
        if (segment.code)
            text_.push_back({segment.start, segment.size});
}

uint32_t PEFile::resolve(const Export& entry) const
{
    if (!entry.forwarder)
        return imageBase_ + entry.address;
    std::string text;
    char byte = 0;
    for (uint32_t at = 0; text.size() < 512 && read(entry.address + at, &byte, 1) && byte; ++at)
        text.push_back(byte);
    return resolveForwarder(process_, text);
}

uint32_t PEFile::findExport(const std::string& name) const
{
    readExports();
    for (const Export& entry : exports_)
        if (entry.name == name)
            return resolve(entry);
    return 0;
}

std::vector<PEFile::NamedExport> PEFile::namedExports() const
{
    readExports();
    std::vector<NamedExport> list;
    for (const uint32_t number : nameOrder_) {
        const Export& entry = exports_[number];
        if (const uint32_t address = resolve(entry))
            list.push_back({entry.name, address});
    }
    return list;
}

std::optional<PEFile::NamedExport> PEFile::exportAt(uint32_t address) const
{
    readExports();
    for (const uint32_t number : nameOrder_) {
        const Export& entry = exports_[number];
        if (!entry.forwarder && imageBase_ + entry.address == address)
            return NamedExport{entry.name, address};
    }
    return std::nullopt;
}

std::optional<PEFile::NamedExport> PEFile::exportContaining(uint32_t address) const
{
    const auto segment = std::ranges::find_if(segments_, [&](const Segment& candidate) {
        return candidate.code && address >= candidate.start && address - candidate.start < candidate.size;
    });
    if (segment == segments_.end())
        return std::nullopt;
    readExports();
    std::optional<NamedExport> nearest;
    for (const uint32_t number : nameOrder_) {
        const Export& entry = exports_[number];
        const uint32_t start = imageBase_ + entry.address;
        if (entry.forwarder || start > address || start < segment->start)
            continue;
        if (!nearest || start > nearest->address)
            nearest = NamedExport{entry.name, start};
    }
    return nearest;
}

uint32_t PEFile::visitExports(const std::function<bool(const std::string&, uint32_t)>& visit) const
{
    if (!headersRead_)
        return 0;
    const std::vector<NamedExport> list = namedExports();
    for (size_t i = 0; i < list.size(); ++i)
        if (!visit(list[i].name, list[i].address))
            return static_cast<uint32_t>(i + 1);
    return static_cast<uint32_t>(list.size() + 1);
}

uint32_t resolveForwarder(const ProcView* process, const std::string& text)
{
    // The text is the program's, which anything may have written: one without the dot forwards nowhere.
    const size_t dot = text.find_last_of('.');
    if (dot == std::string::npos) {
        dbkTrace("invalid forwarder %s", text.substr(0, 64).c_str());
        return 0;
    }
    const std::string modulePart = text.substr(0, dot);
    std::string symbol = text.substr(dot + 1);
    for (PEFile* module : process->modules()) {
        if (!names_module(module->name(), modulePart))
            continue;
        const bool hashed = !symbol.empty() && symbol[0] == '#';
        const std::string digits = hashed ? symbol.substr(1) : symbol;
        if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            const unsigned long ordinal = std::stoul(digits);
            if (ordinal < module->ordinalBase() || ordinal - module->ordinalBase() >= module->exports().size())
                return 0;
            const PEFile::Export& entry = module->exports()[ordinal - module->ordinalBase()];
            return entry.forwarder ? 0 : module->imageBase() + entry.address;
        }
        return module->findExport(symbol);
    }
    return 0;
}

// ---- the pages of the module

PageInfo* PEFile::pageInfoAt(uint32_t address)
{
    const uint32_t page = page_of(address);
    const auto found = std::ranges::find(pageInfoVec, page, &PageInfo::start);
    return found == pageInfoVec.end() ? nullptr : &*found;
}

const PageInfo* PEFile::pageInfoAt(uint32_t address) const
{
    return const_cast<PEFile*>(this)->pageInfoAt(address);
}

// Any fault address of the program is asked about, data ones too: an address in no code page is in no protected one,
// while every address of a text segment has its page's record.
bool PEFile::isPageProtected(uint32_t address) const
{
    if (pageInfoVec.empty())
        return false;
    const PageInfo* page = pageInfoAt(address);
    const bool inText = std::ranges::any_of(text_, [&](const TextSegment& object) {
        return address >= object.start && address - object.start < object.length;
    });
    dbkCheck(page != nullptr || !inText, "(pi != &pageInfoVec[nPages])");
    return page && page->isAccessProtected;
}

void PageInfo::addFrag(uint32_t fragStart, uint32_t length)
{
    frags.push_back({fragStart, length});
    coverage = Coverage::PARTIAL;
    dbkTrace("PageInfo::addFrag 0x%x-0x%x len %d", fragStart, fragStart + length, static_cast<int>(length));
}

} // namespace qz::dbk

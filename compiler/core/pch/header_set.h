// A header set as it lies in its area of the file: a fixed record, the lists by which a later compile tells whether the
// set still applies, the image of the SAVE region, what else the compile needs to go on from there, and a checksum.
#pragma once

#include "compiler/backend/debug/debug_types.h"
#include "compiler/core/pch/image.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/pch/pch_file.h"

#include <array>

namespace qz {

struct MacroEntry {
    static constexpr uint8_t object_like = 0xFF;

    std::string name;
    uint8_t parameter_count = object_like;
    std::string replacement;

    bool operator==(const MacroEntry&) const = default;
};

// The options that shape the records of a header, as they were at the start of the compile.
struct OptionSnapshot {
    std::array<uint8_t, 32> bytes{};
    uint16_t further_switches = 0;

    bool operator==(const OptionSnapshot&) const = default;
};

OptionSnapshot snapshot_header_options();

struct HeaderSet {
    OptionSnapshot options;
    bool needs_assembler = false;
    bool anon_struct = true;
    uint8_t alignment = 0;
    backend::ExternalTypeFile external_types;

    std::vector<MacroEntry> macros; // those defined before the first directive
    std::vector<IncludedFileStamp> included_files;
    std::vector<IncludeLookup> include_lookups; // in the order of the directives
    platform::Bytes roots;
    std::vector<PragmaEffect> pragma_effects;
    platform::Bytes string_pool;
    std::vector<std::string> source_files; // by id

    uint32_t image_offset = 0; // in the file
    uint32_t image_size = 0;
    uint64_t image_checksum = 0;
};

uint64_t checksum(platform::ByteSpan bytes, uint64_t seed = 0);

// `identity` goes into the checksum, so a set can never be taken for that of other directives.
// Reading checks everything but the image, which is left in the file.
std::optional<HeaderSet> read_header_set(const PchFile& file, FileArea area, uint64_t identity);
bool write_header_set(PchFile& file, PchFile::Key key, uint64_t identity, HeaderSet& set, platform::ByteSpan image);

// Feeds the set's image to the unpacker. False when its checksum turns out to be wrong.
bool read_packed_image(const PchFile& file, const HeaderSet& set, ImageUnpacker& unpacker);

// The name in the record, even of a set that is stale.
std::string external_file_of(const PchFile& file, FileArea area);

void invalidate_header_set(const PchFile& file, FileArea area);

} // namespace qz

// Every switch of the compiler lives in one record, CONFIG. The host reads and writes it, option contexts checksum it
// and precompiled headers store it, so its layout is fixed; the comments give each field's offset and switch.
#pragma once

#include "compiler/core/base/flags.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz {

#pragma pack(push, 1)

// A handle to a text that lasts as long as the process. Equal texts have equal handles; the default is "no text".
class OptionText {
public:
    constexpr OptionText() = default;
    explicit OptionText(std::string_view text);

    static constexpr OptionText empty() { return from_handle(1); }
    static constexpr OptionText default_name() { return from_handle(2); } // "*"

    constexpr explicit operator bool() const { return handle_ != 0; }
    std::string_view text() const; // empty for "no text"; a zero follows it
    constexpr bool operator==(const OptionText&) const = default;

private:
    static constexpr OptionText from_handle(uint32_t handle)
    {
        OptionText text;
        text.handle_ = handle;
        return text;
    }

    uint32_t handle_ = 0;
};

enum class MemoryModel : uint8_t { flat = 1, medium = 2, compact = 3, large = 4, huge = 5 };
enum class Processor : uint8_t { i386 = 3, i486 = 4, pentium = 5, pentium_pro = 6 };
enum class FloatingPoint : uint8_t { none = 0, emulated = 1, native = 3 };
enum class LanguageLevel : uint8_t { extended = 0, ansi = 1, unix_v = 2, kernighan_ritchie = 3 };
enum class WarningsMode : uint8_t { off = 0, selected = 1, all = 2 };
enum class Optimization : uint8_t { off = 0, on = 1, disabled = 2 };
enum class DefaultConvention : uint8_t { cdecl_call = 0, pascal_call = 1, fastcall = 2, stdcall = 3 };
enum class RegisterVariables : uint8_t { none = 0, automatic = 1, declared = 2 };
enum class VirtualTables : uint8_t { local = 0, external = 1, exported = 2, virdef = 3 };
enum class PrecompiledHeaders : uint8_t { off = 0, generate_and_use = 2, use_only = 4 };
enum class TargetKind : uint8_t { console = 0, windows = 1, dll = 2, windows_explicit = 3, dll_explicit = 5 };
enum class ConsoleForm : uint8_t { program = 1, dll = 2, dll_explicit = 3 };
enum class MemberPointerModel : uint8_t { smallest = 0, single = 1, multiple = 2, general = 3 };
enum class TemplateGeneration : uint8_t { define = 0, external = 1, list = 2 };
enum class StringPlacement : uint8_t { data = 0, code = 1, far_data = 2 };
enum class ForeignLibrary : uint8_t { none = 0, version_3 = 3, version_4 = 4 };

enum class LanguageFlag : uint8_t { cplusplus = 1, cplusplus_file_seen = 2 };
QZ_FLAGS(LanguageFlag);
enum class BatchFlag : uint8_t { warnings_fail = 1, stop_after_warnings = 2, stop_after_errors = 4 };
QZ_FLAGS(BatchFlag);
enum class TargetFlag : uint8_t { class_library = 1, runtime_dll = 2, package = 4 };
QZ_FLAGS(TargetFlag);

struct SegmentNaming {
    OptionText segment = OptionText::default_name();
    OptionText group = OptionText::default_name();
    OptionText class_name = OptionText::default_name();

    bool operator==(const SegmentNaming&) const = default;
};

constexpr uint8_t longest_identifier = 250;
constexpr uint8_t full_speed_weight = 100;

struct OptionRecord {
    uint8_t reserved_0 = 0;
    MemoryModel memory_model = MemoryModel::flat;         // 1
    Processor processor = Processor::i386;                // 2 -3 -4 -5 -6
    bool runtime_variable_references = false;             // 3
    uint8_t alignment = 8;                                // 4 -a; 0 means 1
    FloatingPoint floating_point = FloatingPoint::native; // 5 -f
    bool fast_floating_point = true;                      // 6 -ff
    uint8_t reserved_7[4] = {1};
    LanguageLevel language_level = LanguageLevel::extended; // 11 -A -AU -AK -AT
    bool unsigned_char = false;                             // 12 -K
    bool nested_comments = false;                           // 13 -C
    uint8_t reserved_14 = 0;
    bool convert_wide_literals = true; // 15
    uint8_t reserved_16[2] = {};
    WarningsMode warnings_mode = WarningsMode::selected; // 18
    uint8_t error_limit = 25;                            // 19 -j; 0 is no limit
    uint8_t warning_limit = 100;                         // 20 -g; 0 is no limit
    uint8_t identifier_length = 0;                       // 21 -i; 0 means the longest
    bool compile_only = false;                           // 22 -c
    uint8_t reserved_23 = 0;
    bool link_map = false;                                                // 24 -M
    bool no_dependencies = false;                                         // 25 -X
    bool stack_check = false;                                             // 26 -N
    bool debug_info = true;                                               // 27 -v
    bool line_numbers = false;                                            // 28 -y
    uint8_t speed_weight = 0;                                             // 29 -G -Os -Ot
    Optimization optimization = Optimization::off;                        // 30 -O -Od
    bool remove_dead_code = true;                                         // 31 -Ob
    bool local_subexpressions = false;                                    // 32 -Oc
    bool global_registers = false;                                        // 33 -Oe
    uint8_t live_ranges = 0;                                              // 34 -Oz
    bool global_subexpressions = false;                                   // 35 -Og
    bool reserved_optimization = false;                                   // 36
    bool compact_loops = false;                                           // 37 -Ol
    bool move_invariants = false;                                         // 38 -Om
    bool induction_variables = false;                                     // 39 -Ov
    bool assume_no_aliasing = false;                                      // 40 -Oa
    bool propagate_copies = false;                                        // 41 -Op
    bool inline_intrinsics = false;                                       // 42 -Oi
    bool schedule_instructions = false;                                   // 43 -OS
    bool this_in_register = false;                                        // 44
    bool suppress_reloads = false;                                        // 45 -Z
    DefaultConvention calling_convention = DefaultConvention::cdecl_call; // 46 -pc -p -pr -ps
    bool standard_stack_frame = true;                                     // 47 -k
    RegisterVariables register_variables = RegisterVariables::automatic;  // 48 -r -rd
    bool merge_strings = false;                                           // 49 -d
    uint8_t reserved_50[3] = {};
    bool multithreaded = false; // 53 -tWM
    uint8_t reserved_54[8] = {};
    bool assembly_output = false;      // 62 -S
    bool compile_via_assembly = false; // 63 -B
    bool underscores = true;           // 64 -u
    uint8_t reserved_65[3] = {};
    SegmentNaming code_names;     // 68 -zC -zP -zA
    SegmentNaming data_names;     // 80 -zR -zS -zT
    SegmentNaming bss_names;      // 92 -zD -zG -zB
    SegmentNaming far_data_names; // 104
    OptionText reserved_116[2] = {OptionText::default_name(), OptionText::default_name()};
    OptionText output_directory;                                      // 124 -n
    OptionText object_name;                                           // 128 -o
    OptionText library_path;                                          // 132
    OptionText include_path;                                          // 136
    OptionText host_macros;                                           // 140
    OptionText executable_name;                                       // 144 -e
    Flags<LanguageFlag> language;                                     // 148 -P
    VirtualTables virtual_tables = VirtualTables::virdef;             // 149 -Vs -V0 -V1 -V
    bool int_sized_enums = true;                                      // 150 -b
    PrecompiledHeaders precompiled_headers = PrecompiledHeaders::off; // 151 -H -Hu
    OptionText pch_file_name;                                         // 152 -H=
    uint8_t reserved_156[8] = {};
    int32_t reserved_164 = -1;
    OptionText option_text;                       // 168 the project override
    bool inline_expansion = false;                // 172 -vi
    TargetKind target_kind = TargetKind::console; // 173 -tW
    uint8_t reserved_174[7] = {1, 0, 0, 0, 0, 255, 127};
    MemberPointerModel member_pointer_model = MemberPointerModel::general; // 181 -Vmd -Vms -Vmm -Vmv
    bool honour_member_pointer_precision = false;                          // 182 -Vmp
    bool old_virtual_base_layout = false;                                  // 183 -Vv
    bool old_virtual_base_pointers = false;                                // 184
    bool this_first_in_pascal = false;                                     // 185 -Vp
    bool no_constructor_displacements = false;                             // 186 -Vc
    bool class_arguments_by_reference = false;                             // 187 -Va
    bool virtual_table_pointer_last = false;                               // 188 -Vt
    TemplateGeneration template_generation = TemplateGeneration::define;   // 189 -Jgd -Jgx -Jgi
    bool expand_all_template_members = false;                              // 190 -Ja
    bool browser_info = false;                                             // 191 -R
    bool profile_calls = false;                                            // 192 (-vg)
    bool profile_entries = false;                                          // 193 -vs
    uint8_t reserved_194[16] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1};
    bool exceptions = true;                                   // 210 -x
    StringPlacement string_placement = StringPlacement::data; // 211 -dc -df
    OptionText pch_stop_file;                                 // 212 -Hh= -H"
    bool cache_pch = false;                                   // 216 -Hc
    ConsoleForm console_form = ConsoleForm::program;          // 217 -tWC -tWCD -tWCDE
    bool dpmi_target = false;                                 // 218
    uint8_t reserved_219[4] = {};
    Flags<BatchFlag> batch;                 // 223 -w! -gb -jb
    bool destructor_cleanup = true;         // 224 -xd
    bool static_destructor_cleanup = false; // 225 -xds
    bool throw_locations = false;           // 226 -xp
    bool fast_exception_prologs = false;    // 227 -xf
    bool rtti = true;                       // 228 -RT
    uint8_t reserved_229[2] = {};
    bool slow_exception_epilogs = false; // 231 -xs
    uint8_t reserved_232 = 0;
    bool empty_bases_take_no_space = false; // 233 -Ve
    bool check_frames = false;              // 234 -vGd
    bool check_this = false;                // 235 -vGt
    bool check_pointers = false;            // 236 -vGc
    bool fdiv_check = false;                // 237 -fp
    uint8_t reserved_238[2] = {};
    bool function_virdefs = true;             // 240 -V?
    bool unmangled_conventions = false;       // 241 -VC
    bool old_for_scope = false;               // 242 -Vd
    bool empty_members_take_no_space = false; // 243 -Vx
    uint8_t reserved_244[4] = {};
    bool patchable_functions = false;                      // 248 -vp
    bool segment_per_function = false;                     // 249 -vo
    ForeignLibrary foreign_library = ForeignLibrary::none; // 250 -VF
    bool decorated_exports = false;                        // 251 -vu
    bool protect_cached_pch = true;                        // 252 -Hs
    bool external_type_file = true;                        // 253 -He
    bool global_destructor_count = false;                  // 254 -xdg
    bool expose_runtime_variables = false;                 // 255 -V!
    bool ignore_base_alignment = false;                    // 256 -Vl
    uint32_t code_page = 0;                                // 257 -CP; 0 is the system's
    bool unicode = false;                                  // 261 -tWU
    bool search_includer_directories = true;               // 262 -VI
    Flags<TargetFlag> target_flags;                        // 263 -tWV -tWR -tWP
    OptionText replaced_header;                            // 264 -Hr
    OptionText replacement_header;                         // 268 -Hr
    bool short_long_double_alignment = false; // 272 set by `#pragma ostrelheader`: `long double` aligns on 2
    uint8_t reserved_273[5] = {};

    bool is_ansi() const { return language_level == LanguageLevel::ansi; }
    bool has_extensions() const { return language_level == LanguageLevel::extended; }
    bool is_cplusplus() const { return language.has(LanguageFlag::cplusplus); }
    bool has_memory_checks() const { return check_frames || check_this || check_pointers; }
    bool is_windows_dll() const { return target_kind == TargetKind::dll || target_kind == TargetKind::dll_explicit; }
    bool is_console_dll() const
    {
        return console_form == ConsoleForm::dll || console_form == ConsoleForm::dll_explicit;
    }
    bool is_dll() const { return is_windows_dll() || is_console_dll(); }
    bool operator==(const OptionRecord&) const = default;
};

#pragma pack(pop)

extern "C" [[gnu::visibility("default")]] OptionRecord CONFIG;

// CONFIG as it was when the compile began.
extern OptionRecord option_snapshot;

// Options that are not part of the record.
struct PragmaOptions {
    bool anon_struct = true;
    bool args_used = false; // `#pragma argsused` stands before the next function
    bool operator==(const PragmaOptions&) const = default;
};

extern PragmaOptions pragma_options;

// -xv: `__exception_info` and `__exception_code` are plain variables.
extern bool exception_variables_external;

} // namespace qz

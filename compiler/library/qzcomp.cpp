// The compiler as the IDE's library: its exports, and the host interface carried out by the library qzcide.
#include "compiler/library/qzcomp.h"

#include "compiler/core/base/host.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/driver/compile_driver.h"
#include "compiler/core/options/options.h"
#include "compiler/ide/browse/browser.h"
#include "compiler/ide/browse/handles.h"
#include "compiler/ide/browse/result_tables.h"
#include "platform/process.h"
#include "support/qzcide/qzcide.h"

using namespace qz;

const char* ASMFILENAME = nullptr;
const char* OBJFILENAME = nullptr;
const char* ASMOPTIONS = nullptr;
int32_t COMPMESSAGES = 0;
const int32_t FIRSTERROR = static_cast<int32_t>(first_error);
const int32_t FIRSTWARNING = static_cast<int32_t>(first_warning);
const int32_t WARNINGCOUNT = warning_count;
const int32_t ERRBREAK = static_cast<int32_t>(Message::user_break);

namespace {

class LibraryHost final : public Host, public CompileClient {
public:
    LibraryHost() { host = this; }

    int32_t compile(CompileMode mode, const char* file_name);
    void request_break() { break_requested_ = compiler_state == CompilerState::compiling; }

    // The host keeps this text alive and may change it, so it is read anew for each compile.
    const char* option_text = nullptr;

private:
    bool is_console() const override { return false; }
    HostFile open_file(const std::string& name) override { return UI_OPEN(name.c_str()); }
    bool out_of_handles() override { return ERRNO == ide::too_many_open_files; }
    HostFile create_file(const std::string& name) override { return UI_CREATE(name.c_str()); }
    int32_t read_file(HostFile file, void* buffer, uint32_t size) override { return UI_READ(size, buffer, file); }
    bool write_file(HostFile file, const void* data, uint32_t size) override
    {
        return UI_WRITE(file, data, size) == static_cast<int>(size);
    }
    bool seek_file(HostFile file, uint32_t position) override { return UI_SEEK(file, position) == 0; }
    bool close_file(HostFile file) override { return UI_CLOSE(file) == 0; }
    void delete_file(const std::string& name) override { UI_DELETE(name.c_str()); }
    uint32_t file_age(const std::string& name) override { return UI_GETAGE(name.c_str()); }
    void post_message(const std::string& text) override { UI_POSTMESSAGE(text.c_str()); }
    void mark_new_file(const std::string& name) override { MARKNEWFILE(name.c_str()); }
    void note_file_change() override { NEWFILEFLAG = 1; }
    void post_dependency(const std::string& name, uint32_t age) override { POSTDEPENDENTFILENAME(name.c_str(), age); }
    void post_segment_info(const std::string& class_name, int kind, uint32_t size, int lines) override;
    void show_diagnostic(const Diagnostic& diagnostic) override;
    void update_line_count() override;
    void check_for_break() override;

    void supply_host_options() override;
    void unit_ready_for_browsing() override;
    void completion_ready() override;

    void honour_break();

    bool break_requested_ = false;
    CompileOutcome outcome_; // the exported names point into it
} library;

int32_t LibraryHost::compile(CompileMode mode, const char* file_name)
{
    // There is one set of globals: a call-back cannot start another compile.
    if (compiler_state == CompilerState::compiling || !file_name)
        return static_cast<int32_t>(CompileResult::fatal);
    if (mode != CompileMode::kibitz)
        kibitz = {};
    if (option_text)
        CONFIG.option_text = OptionText(option_text);
    break_requested_ = false;
    browse::reset_browse_tables();
    browse::forget_file_names();
    ScopedValue current_mode(compile_mode, mode);
    outcome_ = compile_entry(file_name, *this);

    COMPMESSAGES = outcome_.message_count;
    ASMFILENAME = outcome_.assembly_file.c_str();
    OBJFILENAME = outcome_.object_stem.c_str();
    ASMOPTIONS = outcome_.assembler_options.c_str();
    return static_cast<int32_t>(outcome_.result);
}

// A break takes effect only here, so that no jump crosses the host's frames.
void LibraryHost::honour_break()
{
    if (std::exchange(break_requested_, false) && !diagnostics.fatal_reported)
        report_fatal(Message::user_break);
}

void LibraryHost::post_segment_info(const std::string& class_name, int kind, uint32_t size, int lines)
{
    POSTSEGMENTINFO(class_name.c_str(), kind, size, lines);
}

void LibraryHost::show_diagnostic(const Diagnostic& diagnostic)
{
    COMPILERMESSAGE(
        diagnostic.column, diagnostic.line, diagnostic.function.empty() ? nullptr : diagnostic.function.c_str(),
        static_cast<int>(diagnostic.severity), static_cast<int>(diagnostic.number), diagnostic.text.c_str());
}

void LibraryHost::update_line_count()
{
    if (UI_ALLOWCOMPILERUPDATE && !in_evaluator())
        UPDATELINECOUNT(0);
    honour_break();
}

void LibraryHost::check_for_break()
{
    BREAKCHECK();
    honour_break();
}

void LibraryHost::supply_host_options()
{
    auto naming = [](const char* segment, const char* group, const char* class_name) {
        return SegmentNaming{OptionText(segment), OptionText(group), OptionText(class_name)};
    };
    CONFIG.code_names = naming(CODE_SEG_NAME, CODE_GROUP_NAME, CODE_CLASS_NAME);
    CONFIG.data_names = naming(DATA_SEG_NAME, DATA_GROUP_NAME, DATA_CLASS_NAME);
    CONFIG.bss_names = naming(BSS_SEG_NAME, BSS_GROUP_NAME, BSS_CLASS_NAME);
    CONFIG.far_data_names = naming(FAR_SEG_NAME, FAR_GROUP_NAME, FAR_CLASS_NAME);
    CONFIG.output_directory = OptionText(OUTPUT_PATH);
    CONFIG.library_path = OptionText(LIB_PATH);
    CONFIG.include_path = OptionText(INCLUDE_PATH);
    CONFIG.host_macros = OptionText(MACRO_DATA_STR);
}

void LibraryHost::unit_ready_for_browsing()
{
    browse::keep_file_names();
    browse::CallBackScope scope(browse::CallBack::any);
    IDEENABLEBROWSER();
}

// A host without code completion lacks the function.
void LibraryHost::completion_ready()
{
    void* function = platform::find_loaded_function("libqzcide.so", "IDEENABLEKIBITZING");
    if (!function)
        return;
    browse::keep_file_names();
    browse::accept_record_fields(kibitz.type, kibitz.symbol);
    browse::CallBackScope scope(browse::CallBack::kibitz);
    reinterpret_cast<decltype(&IDEENABLEKIBITZING)>(function)(kibitz.kind == KibitzKind::none ? nullptr : &kibitz);
}

} // namespace

int32_t COMPILE(const char* file_name)
{
    return library.compile(CompileMode::compile, file_name);
}

int32_t COMPILEWITHOPTIONS(const char* option_text, const char* file_name)
{
    library.option_text = option_text;
    CONFIG.option_text = {};
    return COMPILE(file_name);
}

int32_t COMPILEANDBROWSE(int32_t, int32_t, const char* file_name)
{
    return library.compile(CompileMode::browse, file_name);
}

int32_t COMPILEANDKIBITZ(int32_t column, int32_t line, const char* kibitz_file_name, const char* file_name)
{
    kibitz = {.file_id = -1, .line = line, .column = column, .flags = KibitzFlag::requested};
    std::string_view(kibitz_file_name ? kibitz_file_name : "").copy(kibitz.file_name, sizeof kibitz.file_name - 1);
    return library.compile(CompileMode::kibitz, file_name);
}

void BREAKCOMPILE()
{
    library.request_break();
}

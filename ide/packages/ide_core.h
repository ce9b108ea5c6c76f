// The IDE core package as the main program uses it: settings, environment options, the debugger, projects and
// modules, the desktop, the palette, experts, and the windows and dialogs that the program opens. Each keeps real
// state where the program reads it back; every other call is recorded in the call log.
#pragma once

#include "ide/ocl/comctrls.h"
#include "ide/ocl/forms.h"
#include "ide/ocl/streams.h"
#include "ide/packages/call_log.h"
#include "platform/registry.h"

#include <functional>
#include <map>
#include <optional>

namespace ide::packages {

using namespace ocl;

// Resource strings of the core package.
namespace strings {
extern const std::string sIDECaption, sLoadedState, sCompiledState, sRunningState, sStoppingState, sStoppedState,
    bsRegular, bsCaching, bsBuilding, bsBuilt, sDanger, sStackOverflowException, sUndeleteText, sUndoText,
    sCancelFindInFiles, sStartFindInFiles, sViewModule, sViewForm, SViewAsText, SViewAsForm, sProjectBuildItem,
    sNoProjectLoaded, sProjectInformationItem, sInvalidTemplateComponent, sCompTemplate, SCannotHideMenuBar,
    sCannotProcessDDE, sNoHostApplication, sCantCompileWhileDebugging, sSourceModified, sCantRunUnitDLL, sErrorExecCom,
    sRegisteredComServer, sUnregisteredComServer, sSourcePositionUnavailable, sDoubleStopMessage, sTerminateDebugging,
    sNoProcessCaption, sModuleAddModuleDlgCaption, sLogViewException, sExceptionRaised, sViewCPUCaption,
    sProgramsWebPage, sHomePage, ProjectCompileAllMenuCaption;
} // namespace strings

extern std::string ProductBaseName;
extern std::string StartupDir;
extern std::string fnAppHelpFile;
extern std::string rkBaseRegKey;
extern std::string HexDisplayPrefix;
extern std::string ProjectExtension;
extern bool DebugAgeCache, BuildStats, Preloading;
// Whether code completion shows the errors of its compile ("ShowCodeHintErrors" of section "Compiling").
extern bool ShowCodeHintErrors;
// The class of the environment options dialog that Tools|Environment Options opens; empty when none is registered.
extern std::string DefaultOptionsDialogType;

// The compiler's stop-watch: how long its last make took. `FormatStopWatch` gives the reading as the IDE shows
// it, right-aligned in a field of its own ("    0.42 s").
struct TStopWatch {
    double seconds = 0;
};
extern TStopWatch CompilerStopWatch;
std::string FormatStopWatch(const TStopWatch& watch);
// The values of the IDE's version information ("ProductName", "FileVersion").
std::string version_value(std::string_view name);

// The IDE's settings store: sections of named values under the IDE's base key in the registry.
class TAppIniFile {
public:
    explicit TAppIniFile(std::string base_key);
    int read_integer(std::string_view section, std::string_view name, int default_value) const;
    void write_integer(std::string_view section, std::string_view name, int value);
    bool read_bool(std::string_view section, std::string_view name, bool default_value) const;
    void write_bool(std::string_view section, std::string_view name, bool value);
    std::string read_string(std::string_view section, std::string_view name, std::string_view default_value) const;
    void write_string(std::string_view section, std::string_view name, std::string_view value);
    // Reads a binary value into the stream (emptied first); the stream stays empty when there is none.
    void read_binary_stream(std::string_view section, std::string_view name, TMemoryStream& stream) const;
    void write_binary_stream(std::string_view section, std::string_view name, const TMemoryStream& stream);
    bool value_exists(std::string_view section, std::string_view name) const;
    // Removes the value; one that is not there is no error.
    void delete_value(std::string_view section, std::string_view name);
    const std::string& base_key() const { return base_key_; }

private:
    std::optional<qz::platform::RegistryValue> read(std::string_view section, std::string_view name) const;
    void write(std::string_view section, std::string_view name, const qz::platform::RegistryValue& value);
    std::string base_key_;
};
extern TAppIniFile* AppIniFile;

class TEnvironmentOptions : public TComponent {
public:
    explicit TEnvironmentOptions(TComponent* owner);
    std::string_view class_name() const override { return "TEnvironmentOptions"; }
    std::map<std::string, bool, std::less<>> booleans; // "SaveDesktop", "SaveBeforeRun", "MinimizeOnRun", ...
    bool option(std::string_view name) const;
    std::string desktop_section() const { return "Main Window"; }
    std::string library_search_path = "$(KSB)\\Lib";
    std::vector<TNotifyEvent> on_change;
    void modified();
    void edit(std::string_view dialog);
    void save();
    void save_histories() { log_call("EnvironmentOptions.HistoryManager.Save"); }
    // The designer options that the component library reads, 16 bytes.
    std::uint8_t designer_options[16] = {1, 1, 8, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};
extern TEnvironmentOptions* EnvironmentOptions;

class TEditorActionLists : public TComponent {
public:
    explicit TEditorActionLists(TComponent* owner) : TComponent(owner) {}
    std::string_view class_name() const override { return "TEditorActionLists"; }
};
extern TEditorActionLists* EditorActionLists;

// One program under the debugger.
struct TDebugProcess {
    int id = 0;
    std::string exe_name;
    class TProject* project = nullptr;
};

struct SourcePosition {
    std::string file;
    int line = 0;
};

// The states of the debugged program, each of which the debugger announces through its event of that number.
enum ProcessState : int {
    no_process = 0,
    compiled = 1,
    running = 2,
    stopping = 3,
    stopped = 4,
    paused = 5,
    paused_too = 6,
    terminated = 7,
    exception_stop = 8,
};

// How the editor shows the position where the program stopped: as a source line, or as the line of an
// instruction step.
enum class ShowMode : int { source_line = 3, instruction_step = 67 };

// How a run or step goes on.
enum RunMode : int {
    run_plain = 0,
    start_for_trace = 1,
    start_for_step = 2,
    run_to_cursor = 3,
    trace_into = 4,
    step_over = 5,
    trace_to_source = 8,
    run_until_return = 10,
};

class TDebugger {
public:
    ProcessState process_state = no_process;
    std::vector<TDebugProcess> processes;
    int current_process = -1; // index into processes
    bool has_process() const { return current_process >= 0 && current_process < int(processes.size()); }
    TDebugProcess* current() { return has_process() ? &processes[std::size_t(current_process)] : nullptr; }
    bool integrated_debugging = true;
    bool log_exceptions = false, view_cpu_on_exception = true;
    bool flag_r = false;       // attached to a program that the IDE did not start
    int second_state_byte = 0; // K: 4 when that program waits to be resumed
    bool second_flag = false;  // a reset is pending without a process
    bool evaluating = false, stepping = false, instruction_stepping = false, resetting = false;
    std::optional<SourcePosition> source_position;
    bool stopped_at_address_breakpoint = false;
    std::vector<std::string> source_breakpoints, address_breakpoints, module_breakpoints;
    std::string exception_name, exception_message;
    std::uint32_t exception_address = 0;

    std::function<void()> events[exception_stop + 1]; // by process state; no_process has none
    std::function<void()> on_update;
    std::function<bool(const std::string&)> file_exists_query;
    std::function<std::string()> debug_source_path_query;

    // Runs or steps: the program starts when there is none and the state follows the request.
    void run(void* debug_interface, RunMode mode, int line, const std::string& file, const std::string& parameters,
             const std::string& host);
    void stop(bool forced);
    bool reset(bool all, bool both);
    bool reset_all();
    void load(const std::string& program, const std::string& parameters, const std::string& remote_host);
    void attach(int process_id, const std::string& remote_host);
    // Moves to a state and raises its event, as the debugger does when the program under test changes.
    void set_state(ProcessState state);
    void show_fault() { log_call("Debugger.ShowFault"); }
    void evaluator_dialog() { log_call("Debugger.EvaluateModify"); }
    void initialize_evaluator() { log_call("Debugger.InitEvaluator"); }
};
extern TDebugger* Debugger;

// The bits of a project's or module's state flags.
enum ProjectFlag : std::uint8_t {
    flag_compiled = 1,
    flag_sources_changed = 2,
    flag_make_required = 8,
    flag_debugged = 16,
    flag_dont_ask = 32,
};

// A module of the IDE: an open source file, maybe with a form.
class TModule {
public:
    std::string file_name;
    std::uint8_t state_flags = 0;
    bool modified = false, save_blocked = false, has_form = false, can_toggle = true, is_unit = true;
    // When the file on the disk was last written, as the module last saw it; 0 when there is no such file.
    std::int64_t file_age = 0;
    void validate() { log_call("Module.Validate " + file_name); }
};

// A project: its options, state flags and modules.
class TProject {
public:
    std::string name, file_name, target_file;
    std::uint8_t state_flags = 0; // ProjectFlag bits
    int module_target = 1;        // 1 program, 3 library ...
    bool untitled = false, source_valid = true, can_add = true, can_remove = true;
    bool sources_modified = false; // what the build interface reports
    bool make_succeeds = true;
    bool close_agrees = true;
    bool is_active_library = false;
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> units, forms;
    bool option_bool(std::string_view name) const;
    std::string option_text(std::string_view name) const;
    bool make();
    bool save_prompt() const { return close_agrees; }
};

class TProjectGroup {
public:
    std::vector<std::unique_ptr<TProject>> projects;
    TProject* active = nullptr;
    std::string file_name = "ProjectGroup1.bpg";
    bool untitled = true;
    bool close_agrees = true;
    int project_count() const { return int(projects.size()); }
    void compile_active(int, int) { log_call("Workspace.CompileActive"); }
    void compile_all() { log_call("Workspace.CompileAll"); }
    void build_all() { log_call("Workspace.BuildAll"); }
    void activate(TProject* project);
    TProject* add_new_project(const std::string& name);
};
extern TProjectGroup* Workspace;
extern TProject* DefProject;
// Loose projects: open but in no group.
extern std::vector<TProject*> LooseProjects;

struct TModuleList {
    std::vector<std::unique_ptr<TModule>> modules;
    TModule* active = nullptr;
    std::function<void()> source_modified_hook, reset_source_modified_hook, update_module_display_hook;
    bool any_modified() const;
    bool save_all();
    void free_modules();
    // Compares each module's file with the disk: a file written since the module last saw it makes the module's
    // source modified, and the source-modified hook runs.
    void check_file_dates();
};
// When a file was last written; 0 when it does not exist.
std::int64_t file_age_of(const std::string& name);
extern TModuleList* Modules;

// The open dialog's filters, as the core package makes them for the modules that are open: one entry for each kind
// of file that it opens, each a caption and its patterns. The one who asks for the list frees it.
class TOpenFilterList {
public:
    struct Entry {
        std::string caption, patterns; // "C++ and C files (*.cpp;*.c;*.h;*.hpp)", "*.cpp;*.c;*.h;*.hpp"
    };
    std::vector<Entry> entries;
    // As a file dialog's filter: caption|patterns|caption|patterns.
    std::string filter() const;
    // The extensions (".cpp") of the entry with this index, counted from 1.
    std::vector<std::string> extensions(int index) const;
    // Opens the file as the entry with this index opens its kind.
    TModule* open(const std::string& name, int index) const;
};
std::unique_ptr<TOpenFilterList> CreateOpenFilterList(const TModuleList& modules);

// The open procedure of the core package and what it opened.
TModule* OpenFile(const std::string& name, bool flag, bool show);
void DefaultOpenProc(const std::string& name, bool flag);

// The top edit window and its cursor.
struct TEditorServices {
    std::optional<SourcePosition> top_file_position;
    bool edit_window_exists = false, editor_is_edit_control = true, can_open_view = true;
    bool find_in_files_running = false;
    void show_position(const SourcePosition& position, ShowMode mode);
    void clear_execution_marker() { log_call("Editor.ClearExecutionMarker"); }
};
extern TEditorServices* Editors;

// The component palette: pages of component buttons.
class TPalette : public TCustomControl {
public:
    explicit TPalette(TComponent* owner);
    std::string_view class_name() const override { return "TPalette"; }
    TSpeedButton* selector = nullptr;
    int selected = -1; // the selected tool on the current page, -1 none
    bool show_hints = true;
    std::vector<std::string> components() const;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    void adjust_width();
    // Each component's button hints its name; with hints off the palette shows none.
    std::string hint_at(int x, int y) const override;
    void process_hint(std::string& hint, bool& can_show, THintInfo& info);
};

class TPaletteManager {
public:
    struct Page {
        std::string caption;
        std::vector<std::string> components;
    };
    std::vector<Page> pages;
    TPalette* palette = nullptr;
    TTabControl* tab_control = nullptr;
    void set_controls(TPalette* palette, TTabControl* tab_control);
    void load_layout();
    void save_layout() { log_call("PaletteManager.SaveLayout"); }
    void tab_changed();
    int current_page() const;
    void add_template(const std::string& name, const std::string& page);
};
extern TPaletteManager* PaletteManager;

class TExpertServices {
public:
    void load_wizards() { log_call("ExpertServices.LoadWizards"); }
    void load_experts() { log_call("ExpertServices.LoadExperts"); }
    void rebuild_menu(TMenuItem* after);
    bool file_notification(int code, const std::string& file);
    bool cancel_close = false;
    int add_wizard()
    {
        log_call("ExpertServices.AddWizard");
        return ++wizards;
    }
    int wizards = 0;
};
extern TExpertServices* ExpertServices;

// The IDE-services interface the program hands over (its operations are the program's).
extern void* VestrioIDE;

extern std::vector<std::function<void(TCustomForm*)>> MainFormCreated;
extern std::vector<std::function<void(TCustomForm*)>> MainFormShown;

// The desktop: the form classes it restores and the window states it keeps.
void RegisterDesktopFormClass(std::string_view class_name, std::string_view section, std::string_view third);
bool desktop_class_registered(std::string_view class_name);
void BeginDesktopUpdate();
void EndDesktopUpdate();
int desktop_update_depth();

// A form of the desktop: its place is saved with the desktop under its section.
class TDesktopForm : public TForm {
public:
    explicit TDesktopForm(TComponent* owner) : TForm(owner) {}
    std::string_view class_name() const override { return "TDesktopForm"; }
    bool is_desktop_form() const override { return true; }
    std::string desktop_section;
    virtual void FormCreate(TObject* sender);
    virtual void FormDestroy(TObject* sender);
    int edit_state() const { return edit_state_bits; }
    void edit_action(int command) { log_call("DesktopForm.EditAction " + std::to_string(command)); }
    int edit_state_bits = 0;
    void save_window_state(TAppIniFile& settings, bool flag);
    // Restores the saved place; false when none is saved.
    bool load_window_state(const TAppIniFile& settings);
};

class TMainWorkForm : public TDesktopForm {
public:
    explicit TMainWorkForm(TComponent* owner) : TDesktopForm(owner) {}
    std::string_view class_name() const override { return "TMainWorkForm"; }
};

// Loads the global desktop; true when it supplied the main window's place.
bool LoadDesktop(TDesktopForm* main_window);
void SaveDesktop(TDesktopForm* main_window);

// Windows of the core package that the main window creates; none shows itself. Here each stands in for the
// package's window: shown, it is a small captioned window that says what it stands for, with a button that closes it.
class TIDEWindow : public TDesktopForm {
public:
    TIDEWindow(TComponent* owner, std::string kind);
    std::string_view class_name() const override { return "TIDEWindow"; }
    std::string kind;
    // What the window is called on the screen: "Object Inspector" for "PropertyInspector".
    static std::string title_of(std::string_view kind);
    void set_visible(bool visible) override;
    void focus();
    void refresh() { log_call(kind + ".Refresh"); }
    void clear() { log_call(kind + ".Clear"); }

private:
    int width_hint_ = 0; // the client width that the stand-in's text needs
};

// The customize dialog keeps the program's call-backs while it is open, so that whoever works it can use them.
struct TCustomizeDialog {
    std::function<TComponent*(TBasicAction* action)> create_button;
    std::function<void(TControl* bar)> redock_bar;
    std::function<void(TControl* bar, bool visible)> set_bar_visible;
    std::function<std::string(TCustomAction* action, bool full)> describe_action;
    std::vector<TControl*> bars;
    bool open = false;
};
extern TCustomizeDialog CustomizeDialog;
void ShowCustomizeDialog(TActionList* actions, const std::vector<TControl*>& bars, int highest);

// The component library: its interface is the library's, the program only calls it.
class TComponentLibrary {
public:
    bool loaded = true;
    bool form_designer = false;
    bool controls_locked = false;
    std::string selection_class = "TButton";
    bool selection_can_template = true;
    int edit_state = 0;
    std::vector<int> design_forms;
    bool edit(int command);
    void message_filter(TMessage& message, bool& handled);
    void options_changed() { log_call("CompLib.OptionsChanged"); }
    void report_error(const std::string& text) { log_call("CompLib.Error " + text); }
    void set_lock(bool locked);
    void hide_designers() { log_call("CompLib.HideDesigners"); }
    void show_designers() { log_call("CompLib.ShowDesigners"); }
    void project_closed() { log_call("CompLib.ProjectClosed"); }
    // The picture of the form being designed as it shows on the screen, and the screen's pixels per inch.
    host::Bitmap form_image(int& pixels_per_inch) const;
};
extern TComponentLibrary* CompLib;

// The printer: one page of a size and a resolution; a print job records what was drawn where.
struct TPrinter {
    int page_width = 4800, page_height = 6600, pixels_per_inch = 600;
    bool printing = false;
    struct Drawn {
        Rect place;
        int width = 0, height = 0; // of the picture
    };
    std::vector<Drawn> drawn;
    void begin_doc();
    void end_doc();
    void stretch_draw(const Rect& place, const host::Bitmap& picture);
};
TPrinter& Printer();
TComponentLibrary* InitLibrary(void* ide);

// Dialogs of the core package: the answerer decides their result (default: Cancel) and may fill their fields.
struct DialogRequest {
    std::string name;
    std::map<std::string, std::string> fields;
    int result = mrCancel;
};
using DialogAnswerer = std::function<void(DialogRequest& request)>;
void set_dialog_answerer(DialogAnswerer answerer);
int run_dialog(DialogRequest& request);

// The IDE keyboard manager binds its keys to the items of a registered menu.
void RegisterMenu(TMainMenu* menu);
void UnregisterMenu(TMainMenu* menu);

// Starts the core package's services in the order the program asks, and ends them.
void StartService(std::string_view name);
void EndService(std::string_view name);

// Sets up every package global for one run of the program, and clears them.
void initialize_packages();
void finalize_packages();

} // namespace ide::packages

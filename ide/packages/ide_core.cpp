// The core package's plain implementation.
#include "ide/packages/ide_core.h"

#include "ide/packages/closed_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace ide::packages {

namespace strings {
const std::string sIDECaption = "%s";
const std::string sLoadedState = "";
const std::string sCompiledState = "";
const std::string sRunningState = "Running";
const std::string sStoppingState = "Stopping";
const std::string sStoppedState = "Stopped";
const std::string bsRegular = "";
const std::string bsCaching = "Caching";
const std::string bsBuilding = "Building";
const std::string bsBuilt = "Built in %s";
const std::string sDanger = "Danger";
const std::string sStackOverflowException =
    "A stack overflow happened inside %s. Save your work and restart it: it may be unstable now";
const std::string sUndeleteText = "&Undelete";
const std::string sUndoText = "&Undo";
const std::string sCancelFindInFiles = "Cancel Fin&d in Files";
const std::string sStartFindInFiles = "Fin&d in Files...";
const std::string sViewModule = "View Unit";
const std::string sViewForm = "View Form";
const std::string SViewAsText = "&View as Text";
const std::string SViewAsForm = "&View as Form";
const std::string sProjectBuildItem = "&Build %s";
const std::string sNoProjectLoaded = "(no project)";
const std::string sProjectInformationItem = "&Information for %s...";
const std::string sInvalidTemplateComponent = "The selection %s cannot become a component template";
const std::string sCompTemplate = "Template";
const std::string SCannotHideMenuBar = "The menu bar cannot be hidden";
const std::string sCannotProcessDDE = "Cannot process the DDE command: %s";
const std::string sNoHostApplication =
    "A library or package cannot run alone. Name a host application under Run|Parameters";
const std::string sCantCompileWhileDebugging = "The program is being debugged. End the debugging to compile?";
const std::string sSourceModified = "The sources have changed. Rebuild?";
const std::string sCantRunUnitDLL = "Only a program can run";
const std::string sErrorExecCom = "Cannot run %s (error %d)";
const std::string sRegisteredComServer = "Registered the server %s";
const std::string sUnregisteredComServer = "Unregistered the server %s";
const std::string sSourcePositionUnavailable = "The execution point has no source position";
const std::string sDoubleStopMessage = "The program does not stop. Reset it? %s will end it";
const std::string sTerminateDebugging = "This ends the debugging session. Go on?";
const std::string sNoProcessCaption = "(no process)";
const std::string sModuleAddModuleDlgCaption = "Add Module";
const std::string sLogViewException = "Exception at %s%s: %s %s, process %d";
const std::string sExceptionRaised = "Project %s raised the exception %s with the message '%s'.";
const std::string sViewCPUCaption = "View CPU";
const std::string sProgramsWebPage = "programs.mornett.example";
const std::string sHomePage = "www.mornett.example";
const std::string ProjectCompileAllMenuCaption = "Compil&e All Projects";
} // namespace strings

std::string ProductBaseName = "Ksb";
std::string StartupDir;
std::string fnAppHelpFile = "ksb4.hlp";
std::string rkBaseRegKey = "Software\\Mornett\\Ksb\\4.0";
std::string HexDisplayPrefix = "$";
std::string ProjectExtension = ".bpr";
bool DebugAgeCache = true, BuildStats = true, Preloading = false;
bool ShowCodeHintErrors = true;
std::string DefaultOptionsDialogType = "TEnvironmentOptionsDialog";
TStopWatch CompilerStopWatch;

std::string FormatStopWatch(const TStopWatch& watch)
{
    char text[32];
    std::snprintf(text, sizeof text, "%8.2f s", watch.seconds);
    return text;
}

std::string version_value(std::string_view name)
{
    if (name == "ProductName")
        return "Ksb C++ 4";
    if (name == "FileVersion")
        return "4.0.0.1";
    return "";
}

TAppIniFile* AppIniFile = nullptr;
TEnvironmentOptions* EnvironmentOptions = nullptr;
TEditorActionLists* EditorActionLists = nullptr;
TDebugger* Debugger = nullptr;
TProjectGroup* Workspace = nullptr;
TProject* DefProject = nullptr;
std::vector<TProject*> LooseProjects;
TModuleList* Modules = nullptr;
TEditorServices* Editors = nullptr;
TPaletteManager* PaletteManager = nullptr;
TExpertServices* ExpertServices = nullptr;
void* VestrioIDE = nullptr;
std::vector<std::function<void(TCustomForm*)>> MainFormCreated;
std::vector<std::function<void(TCustomForm*)>> MainFormShown;
TCustomizeDialog CustomizeDialog;
TComponentLibrary* CompLib = nullptr;

namespace registry = qz::platform;

TAppIniFile::TAppIniFile(std::string base_key) : base_key_(std::move(base_key)) {}

std::optional<registry::RegistryValue> TAppIniFile::read(std::string_view section, std::string_view name) const
{
    registry::RegistryKey key;
    std::string path = base_key_ + "\\" + std::string(section);
    if (registry::open_key(registry::Hive::current_user, path, registry::KeyAccess::read, key) !=
        registry::RegistryStatus::ok)
        return std::nullopt;
    registry::RegistryValue value;
    if (registry::read_value(key, name, value) != registry::RegistryStatus::ok)
        return std::nullopt;
    return value;
}

void TAppIniFile::write(std::string_view section, std::string_view name, const registry::RegistryValue& value)
{
    registry::RegistryKey key;
    std::string path = base_key_ + "\\" + std::string(section);
    if (registry::create_key(registry::Hive::current_user, path, key) != registry::RegistryStatus::ok ||
        registry::write_value(key, name, value) != registry::RegistryStatus::ok)
        throw Exception("Cannot write the setting " + std::string(name) + " of " + std::string(section));
}

int TAppIniFile::read_integer(std::string_view section, std::string_view name, int default_value) const
{
    auto value = read(section, name);
    if (!value)
        return default_value;
    if (value->type == registry::ValueType::number)
        return int(value->number);
    if (value->type == registry::ValueType::string) {
        try {
            return std::stoi(value->text);
        } catch (const std::exception&) {
            return default_value;
        }
    }
    return default_value;
}

void TAppIniFile::write_integer(std::string_view section, std::string_view name, int value)
{
    write(section, name, registry::RegistryValue::of_number(std::uint32_t(value)));
}

bool TAppIniFile::read_bool(std::string_view section, std::string_view name, bool default_value) const
{
    return read_integer(section, name, default_value ? 1 : 0) != 0;
}

void TAppIniFile::write_bool(std::string_view section, std::string_view name, bool value)
{
    write_integer(section, name, value ? 1 : 0);
}

std::string TAppIniFile::read_string(std::string_view section, std::string_view name,
                                     std::string_view default_value) const
{
    auto value = read(section, name);
    if (!value || value->type != registry::ValueType::string)
        return std::string(default_value);
    return value->text;
}

void TAppIniFile::write_string(std::string_view section, std::string_view name, std::string_view value)
{
    write(section, name, registry::RegistryValue::of_string(std::string(value)));
}

void TAppIniFile::read_binary_stream(std::string_view section, std::string_view name, TMemoryStream& stream) const
{
    stream.clear();
    auto value = read(section, name);
    if (!value || value->type != registry::ValueType::binary)
        return;
    stream.write(value->binary.data(), value->binary.size());
    stream.set_position(0);
}

void TAppIniFile::write_binary_stream(std::string_view section, std::string_view name, const TMemoryStream& stream)
{
    registry::Bytes bytes(stream.bytes().begin(), stream.bytes().end());
    write(section, name, registry::RegistryValue::of_binary(std::move(bytes)));
}

bool TAppIniFile::value_exists(std::string_view section, std::string_view name) const
{
    return read(section, name).has_value();
}

void TAppIniFile::delete_value(std::string_view section, std::string_view name)
{
    registry::RegistryKey key;
    std::string path = base_key_ + "\\" + std::string(section);
    registry::RegistryStatus status =
        registry::open_key(registry::Hive::current_user, path, registry::KeyAccess::write, key);
    if (status == registry::RegistryStatus::ok)
        status = registry::delete_value(key, name);
    if (status != registry::RegistryStatus::ok && status != registry::RegistryStatus::not_found)
        throw Exception("Cannot remove the setting " + std::string(name) + " of " + std::string(section));
}

TEnvironmentOptions::TEnvironmentOptions(TComponent* owner) : TComponent(owner)
{
    booleans = {{"SaveDesktop", true},        {"SaveBeforeRun", false},         {"MinimizeOnRun", false},
                {"HideDesignersOnRun", true}, {"FullExceptionMessages", false}, {"PaletteHints", true},
                {"ToolbarHints", true}};
    // What the options saved last time, in the section that `save` writes.
    if (AppIniFile)
        for (auto& [name, value] : booleans)
            value = AppIniFile->read_bool("Environment", name, value);
    log_call("EnvironmentOptions.Create");
}

bool TEnvironmentOptions::option(std::string_view name) const
{
    auto found = booleans.find(name);
    return found != booleans.end() && found->second;
}

void TEnvironmentOptions::modified()
{
    log_call("EnvironmentOptions.Modified");
    for (auto& handler : std::vector<TNotifyEvent>(on_change))
        handler(this);
}

void TEnvironmentOptions::edit(std::string_view dialog)
{
    log_call("EnvironmentOptions.Edit " + std::string(dialog));
}

void TEnvironmentOptions::save()
{
    log_call("EnvironmentOptions.Save");
    if (AppIniFile)
        for (auto& [name, value] : booleans)
            AppIniFile->write_bool("Environment", name, value);
}

void TDebugger::set_state(ProcessState state)
{
    process_state = state;
    if (state >= compiled && state <= exception_stop && events[state])
        events[state]();
}

void TDebugger::run(void*, RunMode mode, int line, const std::string& file, const std::string& parameters,
                    const std::string& host)
{
    log_call("Debugger.Run mode=" + std::to_string(mode) + " line=" + std::to_string(line) + " file=" + file +
             " params=" + parameters + " host=" + host);
    if (!has_process()) {
        TDebugProcess process;
        process.id = 1000 + int(processes.size());
        process.project = Workspace ? Workspace->active : nullptr;
        process.exe_name = process.project ? process.project->target_file : "Project1.exe";
        processes.push_back(process);
        current_process = int(processes.size()) - 1;
    }
    stepping = mode != run_plain && mode != run_to_cursor;
    set_state(running);
}

void TDebugger::stop(bool forced)
{
    log_call(std::string("Debugger.Stop forced=") + (forced ? "1" : "0"));
    set_state(stopping);
}

bool TDebugger::reset(bool all, bool both)
{
    log_call(std::string("Debugger.Reset all=") + (all ? "1" : "0") + " both=" + (both ? "1" : "0"));
    if (has_process()) {
        processes.erase(processes.begin() + current_process);
        current_process = processes.empty() ? -1 : 0;
        set_state(terminated);
    }
    process_state = processes.empty() ? no_process : process_state;
    return true;
}

bool TDebugger::reset_all()
{
    log_call("Debugger.ResetAll");
    bool had = !processes.empty();
    processes.clear();
    current_process = -1;
    if (had)
        set_state(terminated);
    process_state = no_process;
    return true;
}

void TDebugger::load(const std::string& program, const std::string& parameters, const std::string& remote_host)
{
    log_call("Debugger.Load " + program + " params=" + parameters + " remote=" + remote_host);
}

void TDebugger::attach(int process_id, const std::string& remote_host)
{
    log_call("Debugger.Attach " + std::to_string(process_id) + " remote=" + remote_host);
}

bool TProject::option_bool(std::string_view name) const
{
    auto found = options.find(name);
    return found != options.end() && (found->second == "1" || found->second == "true");
}

std::string TProject::option_text(std::string_view name) const
{
    auto found = options.find(name);
    return found == options.end() ? "" : found->second;
}

// The compiler's stop-watch times every make, whether it succeeds or not.
bool TProject::make()
{
    auto started = std::chrono::steady_clock::now();
    log_call("Project.Make " + name);
    if (make_succeeds) {
        state_flags = std::uint8_t((state_flags | flag_compiled) & ~(flag_sources_changed | flag_make_required));
        sources_modified = false;
    }
    CompilerStopWatch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return make_succeeds;
}

void TProjectGroup::activate(TProject* project)
{
    log_call("Workspace.Activate " + (project ? project->name : std::string()));
    active = project;
}

TProject* TProjectGroup::add_new_project(const std::string& name)
{
    auto project = std::make_unique<TProject>();
    project->name = name;
    project->file_name = name + ProjectExtension;
    project->target_file = name + ".exe";
    project->untitled = true;
    projects.push_back(std::move(project));
    active = projects.back().get();
    return active;
}

bool TModuleList::any_modified() const
{
    return std::any_of(modules.begin(), modules.end(), [](auto& module) { return module->modified; });
}

bool TModuleList::save_all()
{
    log_call("Modules.SaveAll");
    for (auto& module : modules)
        module->modified = false;
    return true;
}

void TModuleList::free_modules()
{
    log_call("Modules.Free");
    if (ClosedFiles)
        for (auto& module : modules)
            ClosedFiles->add(ClosedHistory::files, module->file_name);
    modules.clear();
    active = nullptr;
}

TModule* OpenFile(const std::string& name, bool flag, bool show)
{
    log_call("OpenFile " + name + (flag ? " 1" : " 0") + (show ? " 1" : " 0"));
    if (!Modules)
        return nullptr;
    if (ClosedFiles)
        ClosedFiles->remove(name);
    auto module = std::make_unique<TModule>();
    module->file_name = name;
    module->file_age = file_age_of(name);
    Modules->modules.push_back(std::move(module));
    Modules->active = Modules->modules.back().get();
    return Modules->active;
}

std::unique_ptr<TOpenFilterList> CreateOpenFilterList(const TModuleList& modules)
{
    auto list = std::make_unique<TOpenFilterList>();
    list->entries = {
        {"Project groups and projects (*.bpg;*.bpr)", "*.bpg;*.bpr"},
        {"C++ and C files (*.cpp;*.c;*.h;*.hpp)", "*.cpp;*.c;*.h;*.hpp"},
        {"Forms (*.dfm)", "*.dfm"},
    };
    // The kinds of the open modules that no entry covers yet.
    for (const auto& module : modules.modules) {
        std::string extension = std::filesystem::path(module->file_name).extension().string();
        if (extension.size() < 2)
            continue;
        std::string pattern = "*" + extension;
        bool covered =
            std::any_of(list->entries.begin(), list->entries.end(), [&](const TOpenFilterList::Entry& entry) {
                return (";" + entry.patterns + ";").find(";" + pattern + ";") != std::string::npos;
            });
        if (!covered)
            list->entries.push_back(
                {"Files like " + std::filesystem::path(module->file_name).filename().string() + " (" + pattern + ")",
                 pattern});
    }
    list->entries.push_back({"Any file (*.*)", "*.*"});
    return list;
}

std::string TOpenFilterList::filter() const
{
    std::string text;
    for (const Entry& entry : entries)
        text += (text.empty() ? "" : "|") + entry.caption + "|" + entry.patterns;
    return text;
}

std::vector<std::string> TOpenFilterList::extensions(int index) const
{
    std::vector<std::string> found;
    if (index < 1 || index > int(entries.size()))
        return found;
    std::string patterns = entries[std::size_t(index - 1)].patterns + ";";
    for (std::size_t start = 0, end; (end = patterns.find(';', start)) != std::string::npos; start = end + 1) {
        std::string one = patterns.substr(start, end - start);
        if (one.starts_with("*.") && one.size() > 2 && one != "*.*")
            found.push_back(one.substr(1));
    }
    return found;
}

TModule* TOpenFilterList::open(const std::string& name, int index) const
{
    log_call("OpenFilter.Open " + name + " " + std::to_string(index));
    return OpenFile(name, true, true);
}

std::int64_t file_age_of(const std::string& name)
{
    std::error_code error;
    auto written = std::filesystem::last_write_time(name, error);
    return error ? 0 : std::int64_t(written.time_since_epoch().count());
}

void TModuleList::check_file_dates()
{
    log_call("Modules.CheckFileDates");
    bool changed = false;
    for (auto& module : modules) {
        std::int64_t age = file_age_of(module->file_name);
        if (age == 0 || age == module->file_age)
            continue;
        module->file_age = age;
        module->modified = true;
        changed = true;
    }
    if (changed && source_modified_hook)
        source_modified_hook();
}

void DefaultOpenProc(const std::string& name, bool flag)
{
    log_call("DefaultOpenProc " + name + (flag ? " 1" : " 0"));
    OpenFile(name, flag, true);
}

void TEditorServices::show_position(const SourcePosition& position, ShowMode mode)
{
    log_call("Editor.Show " + position.file + ":" + std::to_string(position.line) +
             " mode=" + std::to_string(int(mode)));
}

TPalette::TPalette(TComponent* owner) : TCustomControl(owner)
{
    height_ = 28;
}

std::vector<std::string> TPalette::components() const
{
    if (!PaletteManager)
        return {};
    int page = PaletteManager->current_page();
    if (page < 0 || page >= int(PaletteManager->pages.size()))
        return {};
    return PaletteManager->pages[std::size_t(page)].components;
}

void TPalette::adjust_width()
{
    int width = std::max(int(components().size()) * 28, 28);
    if (width != width_)
        place(left_, top_, width, height_);
}

void TPalette::paint(host::Canvas& canvas)
{
    constexpr host::ColorRef face = host::rgb(212, 208, 200);
    canvas.fill_rect({0, 0, width_, height_}, face);
    auto names = components();
    TFont small;
    small.height = -9;
    small.bold = true;
    canvas.set_font(&small.handle(), host::rgb(0, 0, 0));
    for (int i = 0; i < int(names.size()); ++i) {
        Rect button{i * 28, 0, i * 28 + 28, 28};
        if (i == selected)
            canvas.edge(button, false);
        // Each component shows the first letters of its class in a coloured tile.
        std::uint32_t hash = 0;
        for (char c : names[std::size_t(i)])
            hash = hash * 31 + std::uint8_t(c);
        host::ColorRef tile =
            host::rgb(int(96 + hash % 128), int(96 + (hash >> 8) % 128), int(96 + (hash >> 16) % 128));
        Rect inner{button.left + 4, 4, button.right - 4, 24};
        canvas.fill_rect(inner, tile);
        canvas.frame_rect(inner, host::rgb(64, 64, 64));
        std::string letters = names[std::size_t(i)].substr(1, 2);
        canvas.text_rect(inner, letters, host::TextAlign::center);
    }
}

void TPalette::mouse_down(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_down(button, x, y);
    if (button != TMouseButton::mbLeft)
        return;
    int index = x / 28;
    selected = index < int(components().size()) ? index : -1;
    if (selector)
        selector->down = selected < 0;
    invalidate();
}

std::string TPalette::hint_at(int x, int) const
{
    auto names = components();
    int index = x / 28;
    if (x < 0 || index >= int(names.size()))
        return "";
    // The class without the type letter that begins it: "TButton" hints "Button".
    const std::string& name = names[std::size_t(index)];
    return name.size() > 1 && name[0] == 'T' ? name.substr(1) : name;
}

void TPalette::process_hint(std::string&, bool& can_show, THintInfo& info)
{
    if (info.hint_control == this)
        can_show = show_hints;
}

void TPaletteManager::set_controls(TPalette* new_palette, TTabControl* new_tab_control)
{
    log_call("PaletteManager.SetControls");
    palette = new_palette;
    tab_control = new_tab_control;
}

void TPaletteManager::load_layout()
{
    log_call("PaletteManager.LoadLayout");
    pages = {
        {"Standard",
         {"TFrame", "TMainMenu", "TPopupMenu", "TLabel", "TEdit", "TMemo", "TButton", "TCheckBox", "TRadioButton",
          "TListBox", "TComboBox", "TScrollBar", "TGroupBox", "TRadioGroup", "TPanel", "TActionList"}},
        {"Additional",
         {"TBitBtn", "TSpeedButton", "TMaskEdit", "TStringGrid", "TDrawGrid", "TImage", "TShape", "TBevel",
          "TScrollBox", "TCheckListBox", "TSplitter", "TStaticText", "TControlBar", "TChart"}},
        {"Win32",
         {"TTabControl", "TPageControl", "TImageList", "TRichEdit", "TTrackBar", "TProgressBar", "TUpDown", "THotKey",
          "TAnimate", "TDateTimePicker", "TTreeView", "TListView", "THeaderControl", "TStatusBar", "TToolBar",
          "TCoolBar", "TPageScroller"}},
        {"System", {"TTimer", "TPaintBox", "TMediaPlayer", "TOleContainer", "TDdeClientConv", "TDdeServerConv"}},
        {"Data Access", {"TDataSource", "TTable", "TQuery", "TStoredProc", "TDatabase", "TSession"}},
        {"Data Controls", {"TDBGrid", "TDBNavigator", "TDBText", "TDBEdit", "TDBMemo", "TDBImage"}},
        {"Dialogs", {"TOpenDialog", "TSaveDialog", "TFontDialog", "TColorDialog", "TPrintDialog", "TFindDialog"}},
        {"Samples", {"TGauge", "TColorGrid", "TSpinButton", "TSpinEdit", "TDirectoryOutline", "TCalendar"}},
    };
    if (tab_control) {
        tab_control->tabs.clear();
        for (auto& page : pages)
            tab_control->tabs.push_back(page.caption);
        tab_control->tab_index = 0;
        tab_control->invalidate();
    }
    if (palette)
        palette->adjust_width();
}

void TPaletteManager::tab_changed()
{
    log_call("PaletteManager.TabChanged");
    if (palette)
        palette->selected = -1;
}

int TPaletteManager::current_page() const
{
    return tab_control ? tab_control->tab_index : -1;
}

void TPaletteManager::add_template(const std::string& name, const std::string& page)
{
    log_call("PaletteManager.AddTemplate " + name + " " + page);
}

void TExpertServices::rebuild_menu(TMenuItem* after)
{
    log_call("ExpertServices.RebuildMenu " + (after ? after->name() : std::string()));
}

bool TExpertServices::file_notification(int code, const std::string& file)
{
    log_call("ExpertServices.FileNotification " + std::to_string(code) + " " + file);
    return !cancel_close;
}

namespace {
std::vector<std::string> desktop_classes;
int desktop_depth = 0;
DialogAnswerer dialog_answerer;
} // namespace

void RegisterDesktopFormClass(std::string_view class_name, std::string_view section, std::string_view third)
{
    log_call("RegisterDesktopFormClass " + std::string(class_name) + " \"" + std::string(section) + "\" \"" +
             std::string(third) + "\"");
    desktop_classes.emplace_back(class_name);
}

bool desktop_class_registered(std::string_view class_name)
{
    return std::find(desktop_classes.begin(), desktop_classes.end(), class_name) != desktop_classes.end();
}

void BeginDesktopUpdate()
{
    ++desktop_depth;
    log_call("BeginDesktopUpdate");
}

void EndDesktopUpdate()
{
    if (desktop_depth > 0)
        --desktop_depth;
    log_call("EndDesktopUpdate");
}

int desktop_update_depth()
{
    return desktop_depth;
}

void TDesktopForm::FormCreate(TObject*)
{
    log_call("DesktopForm.FormCreate " + name());
}

void TDesktopForm::FormDestroy(TObject*)
{
    log_call("DesktopForm.FormDestroy " + name());
}

// The place is kept with the width of the screen that it was on: a window that spans its screen from the left edge
// spans the next screen too, whether that is narrower or wider, and a place that the screen cannot show whole is
// moved onto it, made smaller if need be. A maximised window keeps the place that a restore gives it, and its state.
void TDesktopForm::save_window_state(TAppIniFile& settings, bool)
{
    std::string section = "Desktop\\" + desktop_section;
    Rect place = normal_place();
    settings.write_integer(section, "Left", place.left);
    settings.write_integer(section, "Top", place.top);
    settings.write_integer(section, "Width", place.width());
    settings.write_integer(section, "Height", place.height());
    settings.write_bool(section, "Visible", visible_);
    bool maximized = window_state == TWindowState::wsMaximized;
    settings.write_integer(section, "State", int(maximized ? TWindowState::wsMaximized : TWindowState::wsNormal));
    if (Screen)
        settings.write_integer(section, "ScreenWidth", Screen->width());
}

bool TDesktopForm::load_window_state(const TAppIniFile& settings)
{
    std::string section = "Desktop\\" + desktop_section;
    if (!settings.value_exists(section, "Left"))
        return false;
    Rect place{settings.read_integer(section, "Left", left_), settings.read_integer(section, "Top", top_), 0, 0};
    place.right = place.left + settings.read_integer(section, "Width", width_);
    place.bottom = place.top + settings.read_integer(section, "Height", height_);
    if (Screen) {
        int screen_width = settings.read_integer(section, "ScreenWidth", 0);
        if (screen_width > 0 && place.left == 0 && place.width() == screen_width)
            place.right = Screen->width();
        place = Screen->within_a_monitor(place);
    }
    set_bounds(place.left, place.top, place.width(), place.height());
    if (settings.read_bool(section, "Visible", true))
        show();
    if (settings.read_integer(section, "State", int(TWindowState::wsNormal)) == int(TWindowState::wsMaximized))
        maximize();
    return true;
}

bool LoadDesktop(TDesktopForm* main_window)
{
    log_call("Desktop.Load");
    return AppIniFile && main_window && main_window->load_window_state(*AppIniFile);
}

void SaveDesktop(TDesktopForm* main_window)
{
    log_call("Desktop.Save");
    if (AppIniFile && main_window)
        main_window->save_window_state(*AppIniFile, false);
}

namespace {

constexpr int stand_in_width = 320, stand_in_height = 72;

} // namespace

std::string TIDEWindow::title_of(std::string_view kind)
{
    static const std::pair<const char*, const char*> titles[] = {
        {"PropertyInspector", "Object Inspector"},
        {"AlignPalette", "Alignment Palette"},
        {"ProjectManager", "Project Manager"},
        {"BreakpointWindow", "Breakpoint List"},
        {"CallStackWindow", "Call Stack"},
        {"WatchWindow", "Watch List"},
        {"ThreadStatus", "Thread Status"},
        {"ModulesView", "Modules"},
        {"CPUView", "CPU"},
    };
    for (auto [name, title] : titles)
        if (kind == name)
            return title;
    // Otherwise the words of the name: "ComponentList" is "Component List".
    std::string title;
    for (char c : kind) {
        if (std::isupper(static_cast<unsigned char>(c)) && !title.empty())
            title += ' ';
        title += c;
    }
    return title;
}

TIDEWindow::TIDEWindow(TComponent* owner, std::string window_kind) : TDesktopForm(owner), kind(std::move(window_kind))
{
    caption_ = title_of(kind);
    desktop_section = kind;
    border_style = TFormBorderStyle::bsToolWindow;
    position = TPosition::poScreenCenter;
    auto* label = new TLabel(this);
    label->set_parent(this);
    label->set_caption("Stands in for the " + caption_ + " of the IDE packages.");
    width_hint_ = std::max(stand_in_width, label->font.handle().text_width(label->caption()) + 24);
    label->set_bounds(12, 10, width_hint_ - 24, 18);
    auto* button = new TButton(this);
    button->set_parent(this);
    button->set_caption("Close");
    button->set_bounds(width_hint_ - 87, stand_in_height - 31, 75, 23);
    button->on_click = [this](TObject*) { hide(); };
    // The keys of a box: Enter and space press the button, which has the keys, and Escape closes the window too.
    button->is_default = true;
    button->cancel = true;
    active_control = button;
    log_call("Create " + kind);
}

void TIDEWindow::set_visible(bool visible)
{
    // Whatever size the package's window would have, the stand-in keeps its own, and comes up in the middle of the
    // screen rather than over the main window's menus.
    if (visible && !visible_)
        set_client_size(width_hint_, stand_in_height);
    TDesktopForm::set_visible(visible);
}

void TIDEWindow::focus()
{
    log_call(kind + ".Focus");
    show();
}

void ShowCustomizeDialog(TActionList* actions, const std::vector<TControl*>& bars, int highest)
{
    log_call("CustomizeDialog.Show actions=" + std::to_string(actions ? actions->action_count() : 0) +
             " bars=" + std::to_string(bars.size()) + " highest=" + std::to_string(highest));
    CustomizeDialog.bars = bars;
    CustomizeDialog.open = true;
}

bool TComponentLibrary::edit(int command)
{
    log_call("CompLib.Edit " + std::to_string(command));
    return form_designer;
}

void TComponentLibrary::message_filter(TMessage&, bool&) {}

host::Bitmap TComponentLibrary::form_image(int& pixels_per_inch) const
{
    pixels_per_inch = 96;
    TCustomForm* form = Screen ? Screen->active_custom_form : nullptr;
    if (!form)
        return {};
    form->repaint();
    return form->frame();
}

TPrinter& Printer()
{
    static TPrinter printer;
    return printer;
}

void TPrinter::begin_doc()
{
    printing = true;
    drawn.clear();
    log_call("Printer.BeginDoc");
}

void TPrinter::end_doc()
{
    printing = false;
    log_call("Printer.EndDoc");
}

void TPrinter::stretch_draw(const Rect& place, const host::Bitmap& picture)
{
    drawn.push_back({place, picture.width, picture.height});
}

void TComponentLibrary::set_lock(bool locked)
{
    controls_locked = locked;
    log_call(std::string("CompLib.Lock ") + (locked ? "1" : "0"));
}

TComponentLibrary* InitLibrary(void*)
{
    log_call("CompLib.InitLibrary");
    return new TComponentLibrary;
}

void set_dialog_answerer(DialogAnswerer answerer)
{
    dialog_answerer = std::move(answerer);
}

int run_dialog(DialogRequest& request)
{
    if (dialog_answerer)
        dialog_answerer(request);
    log_call("Dialog " + request.name + " -> " + std::to_string(request.result));
    return request.result;
}

namespace {

void bind_keys(TMenuItem& parent, bool bind)
{
    static const std::pair<const char*, unsigned> keys[] = {
        {"RunRunCommand", 0x78},                           // F9
        {"RunStepOverCommand", 0x77},                      // F8
        {"RunTraceIntoCommand", 0x76},                     // F7
        {"RunTraceToSourceCommand", 0x76 | VK_SHIFT_FLAG}, // Shift+F7
        {"RunGotoCursorCommand", 0x73},                    // F4
        {"RunResetCommand", 0x71 | VK_CTRL_FLAG},          // Ctrl+F2
        {"ViewToggleFormCommand", 0x7B},                   // F12
        {"FileSaveCommand", 'S' | VK_CTRL_FLAG},
        {"FileSaveAllCommand", 'S' | VK_CTRL_FLAG | VK_SHIFT_FLAG},
        {"SearchFindCommand", 'F' | VK_CTRL_FLAG},
        {"ProjectBuildCommand", 0x78 | VK_CTRL_FLAG | VK_SHIFT_FLAG},
        {"HelpContentsCommand", 0x70},
    };
    for (TMenuItem* item : parent.items()) {
        if (item->action())
            for (auto& [name, key] : keys)
                if (item->action()->name() == name)
                    item->short_cut = bind ? key : 0;
        bind_keys(*item, bind);
    }
}

} // namespace

void RegisterMenu(TMainMenu* menu)
{
    log_call("KeyboardManager.Register " + menu->name());
    bind_keys(menu->items(), true);
}

void UnregisterMenu(TMainMenu* menu)
{
    log_call("KeyboardManager.Unregister " + menu->name());
    bind_keys(menu->items(), false);
}

void StartService(std::string_view name)
{
    log_call("Start " + std::string(name));
}

void EndService(std::string_view name)
{
    log_call("End " + std::string(name));
}

void initialize_packages()
{
    finalize_packages();
    AppIniFile = new TAppIniFile(rkBaseRegKey);
    Debugger = new TDebugger;
    Workspace = nullptr;
    DefProject = new TProject;
    DefProject->name = "Default";
    DefProject->untitled = true;
    Modules = new TModuleList;
    Editors = new TEditorServices;
    PaletteManager = new TPaletteManager;
    ExpertServices = new TExpertServices;
    ClosedFiles = new TClosedFiles;
    DebugAgeCache = BuildStats = true;
    ShowCodeHintErrors = true;
    DefaultOptionsDialogType = "TEnvironmentOptionsDialog";
    CompilerStopWatch = {};
}

void finalize_packages()
{
    delete AppIniFile;
    AppIniFile = nullptr;
    delete Debugger;
    Debugger = nullptr;
    delete Workspace;
    Workspace = nullptr;
    delete DefProject;
    DefProject = nullptr;
    for (TProject* project : LooseProjects)
        delete project;
    LooseProjects.clear();
    delete Modules;
    Modules = nullptr;
    delete Editors;
    Editors = nullptr;
    delete PaletteManager;
    PaletteManager = nullptr;
    delete ExpertServices;
    ExpertServices = nullptr;
    delete ClosedFiles;
    ClosedFiles = nullptr;
    delete CompLib;
    CompLib = nullptr;
    CustomizeDialog = {};
    MainFormCreated.clear();
    MainFormShown.clear();
    desktop_classes.clear();
    desktop_depth = 0;
}

} // namespace ide::packages

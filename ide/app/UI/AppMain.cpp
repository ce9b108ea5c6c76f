// The main window's creation, start-up, caption, sizing, window messages and close. The commands, the bars, the run
// integration, the services object, the library call-backs and DDE each have a file of their own.
#include "ide/app/UI/AppMain.h"

#include "ide/app/UI/Splash.h"
#include "ide/ocl/resources.h"
#include "ide/packages/closed_files.h"
#include "ide/packages/shared_memory.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

namespace ksb {

TAppBuilder* AppBuilder = nullptr;
bool ShowHeapFigures = false;
bool HeapViewSwitch = false;

bool has_switch(std::string_view slash_form, std::string_view minus_form)
{
    for (const std::string& parameter : Application->parameters) {
        std::string text = upper(parameter);
        if (text == slash_form || text == minus_form)
            return true;
    }
    return false;
}

void ScanIDESwitches()
{
    if (has_switch("/HM", "-HM"))
        ShowHeapFigures = true;
    // Accepted and remembered; nothing reads it.
    if (has_switch("/HV", "-HV"))
        HeapViewSwitch = true;
}

void AppMainInitialization()
{
    ScanIDESwitches();
    log_call("AppMain.Initialization");
    register_class_of<TLabel>("TLabel");
    register_class_of<TGroupBox>("TGroupBox");
    register_class_of<TPanel>("TPanel");
    register_class_of<TBevel>("TBevel");
    register_ide_controls();
    register_class_of<TToolButton>("TToolButton");
    RegisterDesktopFormClass("TAppBuilder", "Main Window", "");
    AddDdeAtoms();
}

void AppMainFinalization()
{
    DeleteDdeAtoms();
}

namespace {

// Classes that only the form resource makes; the registry of the streaming system knows them while it is read.
void register_form_classes()
{
    register_class_of<TControlBar>("TControlBar");
    register_class_of<TTabControl>("TTabControl");
    register_class_of<TPageScroller>("TPageScroller");
    register_class_of<TSpeedButton>("TSpeedButton");
    register_class_of<TMainMenu>("TMainMenu");
    register_class_of<TPopupMenu>("TPopupMenu");
    register_class_of<TMenuItem>("TMenuItem");
    register_class_of<TOpenDialog>("TOpenDialog");
    register_class_of<TSaveDialog>("TSaveDialog");
    register_class_of<TPrinterSetupDialog>("TPrinterSetupDialog");
    register_class_of<TImageList>("TImageList");
    register_class_of<TActionList>("TActionList");
    register_class_of<TAction>("TAction");
}

using MethodMaker = std::any (*)(TAppBuilder*);

const std::map<std::string_view, MethodMaker>& published_methods()
{
    static const std::map<std::string_view, MethodMaker> methods = [] {
        std::map<std::string_view, MethodMaker> table;
#define KSB_PUBLISH(name)                                                                                              \
    table[#name] = [](TAppBuilder* self) -> std::any {                                                                 \
        return TNotifyEvent([self](TObject* sender) { self->name(sender); });                                          \
    };
        KSB_NOTIFY_METHODS(KSB_PUBLISH)
        KSB_PUBLISH(FormCreate)
        KSB_PUBLISH(FormDestroy)
#undef KSB_PUBLISH
        table["SyncMenuBar"] = [](TAppBuilder* self) -> std::any {
            return TMenuChangeEvent([self](TObject* s, TMenuItem* i, bool r) { self->SyncMenuBar(s, i, r); });
        };
        table["FormCanResize"] = [](TAppBuilder* self) -> std::any {
            return TCanResizeEvent([self](TObject* s, int& w, int& h, bool& r) { self->FormCanResize(s, w, h, r); });
        };
        table["FormClose"] = [](TAppBuilder* self) -> std::any {
            return TCloseEvent([self](TObject* s, TCloseAction& a) { self->FormClose(s, a); });
        };
        table["WindowCloseQuery"] = [](TAppBuilder* self) -> std::any {
            return TCloseQueryEvent([self](TObject* s, bool& c) { self->WindowCloseQuery(s, c); });
        };
        table["FormConstrainedResize"] = [](TAppBuilder* self) -> std::any {
            return TConstrainedResizeEvent(
                [self](TObject* s, int& a, int& b, int& c, int& d) { self->FormConstrainedResize(s, a, b, c, d); });
        };
        table["FormShortCut"] = [](TAppBuilder* self) -> std::any {
            return TShortCutEvent([self](TMessage& m, bool& h) { self->FormShortCut(m, h); });
        };
        table["ControlBar1BandDrag"] = [](TAppBuilder* self) -> std::any {
            return TBandDragEvent([self](TObject* s, TControl* c, bool& d) { self->ControlBar1BandDrag(s, c, d); });
        };
        table["ControlBar1BandInfo"] = [](TAppBuilder* self) -> std::any {
            return TBandInfoEvent(
                [self](TObject* s, TControl* c, Rect& i, int& p, int& r) { self->ControlBar1BandInfo(s, c, i, p, r); });
        };
        table["ControlBar1BandMove"] = [](TAppBuilder* self) -> std::any {
            return TBandMoveEvent([self](TObject* s, TControl* c, Rect& r) { self->ControlBar1BandMove(s, c, r); });
        };
        table["ControlBar1BandPaint"] = [](TAppBuilder* self) -> std::any {
            return TBandPaintEvent([self](TObject* s, TControl* c, host::Canvas& k, Rect& r, bool& d) {
                self->ControlBar1BandPaint(s, c, k, r, d);
            });
        };
        table["ControlBar1DockOver"] = [](TAppBuilder* self) -> std::any {
            return TDockOverEvent([self](TObject* s, TDragDockObject* o, int x, int y, bool& a) {
                self->ControlBar1DockOver(s, o, x, y, a);
            });
        };
        auto site_info = [](void (TAppBuilder::*handler)(TObject*, TControl*, Rect&, TPoint, bool&)) {
            return handler;
        };
        (void)site_info;
        table["ControlBar1GetSiteInfo"] = [](TAppBuilder* self) -> std::any {
            return TGetSiteInfoEvent([self](TObject* s, TControl* c, Rect& r, TPoint p, bool& d) {
                self->ControlBar1GetSiteInfo(s, c, r, p, d);
            });
        };
        table["ToolBarGetSiteInfo"] = [](TAppBuilder* self) -> std::any {
            return TGetSiteInfoEvent([self](TObject* s, TControl* c, Rect& r, TPoint p, bool& d) {
                self->ToolBarGetSiteInfo(s, c, r, p, d);
            });
        };
        table["ViewToolBarGetSiteInfo"] = [](TAppBuilder* self) -> std::any {
            return TGetSiteInfoEvent([self](TObject* s, TControl* c, Rect& r, TPoint p, bool& d) {
                self->ViewToolBarGetSiteInfo(s, c, r, p, d);
            });
        };
        table["ToolBarStartDock"] = [](TAppBuilder* self) -> std::any {
            return TStartDockEvent([self](TObject* s, TDragDockObject*& o) { self->ToolBarStartDock(s, o); });
        };
        table["ToolBarEndDock"] = [](TAppBuilder* self) -> std::any {
            return TEndDragEvent([self](TObject* s, TObject* t, int x, int y) { self->ToolBarEndDock(s, t, x, y); });
        };
        table["ToolButtonEndDock"] = [](TAppBuilder* self) -> std::any {
            return TEndDragEvent([self](TObject* s, TObject* t, int x, int y) { self->ToolButtonEndDock(s, t, x, y); });
        };
        table["PaletteBarEndDock"] = [](TAppBuilder* self) -> std::any {
            return TEndDragEvent([self](TObject* s, TObject* t, int x, int y) { self->PaletteBarEndDock(s, t, x, y); });
        };
        table["TabControlMouseMove"] = [](TAppBuilder* self) -> std::any {
            return TMouseMoveEvent([self](TObject* s, int x, int y) { self->TabControlMouseMove(s, x, y); });
        };
        table["PageScroller1Scroll"] = [](TAppBuilder* self) -> std::any {
            return TPageScrollEvent([self](TObject* s, int x, int y, TPageScrollerOrientation o, int& d) {
                self->PageScroller1Scroll(s, x, y, o, d);
            });
        };
        table["ComponentPaletteHelpRequest"] = [](TAppBuilder* self) -> std::any {
            return THelpEvent([self](int c, int d, bool& h) { return self->ComponentPaletteHelpRequest(c, d, h); });
        };
        return table;
    }();
    return methods;
}

template <typename T>
void bind(TComponent* root, T*& field, std::string_view name)
{
    field = dynamic_cast<T*>(root->find_component(name));
}

} // namespace

std::any TAppBuilder::method_address(std::string_view name) const
{
    auto found = published_methods().find(name);
    if (found == published_methods().end())
        return {};
    return found->second(const_cast<TAppBuilder*>(this));
}

void TAppBuilder::bind_fields()
{
    bind(this, ControlBar1, "ControlBar1");
    bind(this, StandardToolBar, "StandardToolBar");
    bind(this, ViewToolBar, "ViewToolBar");
    bind(this, MenuBar, "MenuBar");
    bind(this, CustomToolBar, "CustomToolBar");
    bind(this, DebugToolBar, "DebugToolBar");
    bind(this, PaletteBar, "PaletteBar");
    bind(this, TabControl, "TabControl");
    bind(this, PageScroller1, "PageScroller1");
    bind(this, Panel1, "Panel1");
    bind(this, Panel2, "Panel2");
    bind(this, SelectorButton, "SelectorButton");
    bind(this, MainMenu1, "MainMenu1");
    bind(this, OpenFileDialog, "OpenFileDialog");
    bind(this, SaveFileDialog, "SaveFileDialog");
    bind(this, PrinterSetupDialog, "PrinterSetupDialog");
    bind(this, ImageList1, "ImageList1");
    bind(this, ActionList1, "ActionList1");
    bind(this, ToolbarActionList, "ToolbarActionList");
    bind(this, PaletteMenu, "PaletteMenu");
    bind(this, ProcessMenu, "ProcessMenu");
    bind(this, ToolbarsPopup, "ToolbarsPopup");
    bind(this, ClosedFilesPopup, "ClosedFilesPopup");
    bind(this, FileClosedFilesItem, "FileClosedFilesItem");
    bind(this, EditFlipChildrenItem, "EditFlipChildrenItem");
    bind(this, ViewDebugItem, "ViewDebugItem");
    bind(this, ViewToolbarsItem, "ViewToolbarsItem");
    bind(this, RunAddBreakItem, "RunAddBreakItem");
    bind(this, HelpTopicSearchItem, "HelpTopicSearchItem");
    bind(this, EditLockControlsItem, "EditLockControlsItem");
    bind(this, ToolsToolsItem, "ToolsToolsItem");
    bind(this, HelpProgGuideSeparater, "HelpProgGuideSeparater");
    bind(this, ShowPaletteHints, "ShowPaletteHints");
    bind(this, PaletteHideItem, "PaletteHideItem");
    bind(this, PaletteHelpItem, "PaletteHelpItem");
    bind(this, PaletteTopItem, "PaletteTopItem");
    bind(this, PaletteBottomItem, "PaletteBottomItem");
    bind(this, PaletteLeftItem, "PaletteLeftItem");
    bind(this, PaletteRightItem, "PaletteRightItem");
    bind(this, ProjectCompileAllItem, "ProjectCompileAllItem");
    bind(this, ProjectBuildAllItem, "ProjectBuildAllItem");
    bind(this, EditLockControlsCommand, "EditLockControlsCommand");
    bind(this, ViewCustomizeCommand, "ViewCustomizeCommand");
}

TAppBuilder::TAppBuilder(TComponent* owner) : TMainWorkForm(owner) {}

TAppBuilder::~TAppBuilder()
{
    if (on_destroy) {
        auto destroy = std::move(on_destroy);
        on_destroy = nullptr;
        destroy(this);
    }
    begin_destruction();
    // Only the Standard bar's end of docking frees the drag object; whatever another bar's drag left goes here.
    delete tool_dock_object;
    tool_dock_object = nullptr;
}

TAppBuilder* TAppBuilder::Create(TComponent* owner)
{
    BeginDesktopUpdate();
    TAppBuilder* window = nullptr;
    try {
        register_form_classes();
        window = new TAppBuilder(owner);
        auto resource = find_resource("TAPPBUILDER");
        if (resource.empty())
            throw EReadError("The form resource TAPPBUILDER is missing");
        TMemoryStream stream(std::vector<std::uint8_t>(resource.begin(), resource.end()));
        TReader reader(stream, window);
        reader.read_root_form();
        window->bind_fields();
        // The menu's change event runs once the whole resource is read, as the menu bar's buttons follow it.
        if (window->MainMenu1)
            window->MainMenu1->changed(nullptr);
        // The ancestor form binds its create and destroy events to these names.
        window->on_create = std::any_cast<TNotifyEvent>(window->method_address("FormCreate"));
        window->on_destroy = std::any_cast<TNotifyEvent>(window->method_address("FormDestroy"));
        window->on_create(window);
    } catch (...) {
        delete window;
        EndDesktopUpdate();
        throw;
    }
    return window;
}

std::string TAppBuilder::ActiveToolPage() const
{
    if (!TabControl || TabControl->tab_index < 0 || TabControl->tab_index >= int(TabControl->tabs.size()))
        return "";
    return TabControl->tabs[std::size_t(TabControl->tab_index)];
}

bool TAppBuilder::ProjectNeedsSaving() const
{
    return Workspace && Workspace->active && Modules && Modules->any_modified();
}

// Builds the IDE around the window that the form resource made: the services object, the bars in their places, the
// application's events, the palette, the services and their windows. A failure after the bars are placed ends the
// program once it is shown.
void TAppBuilder::FormCreate(TObject* Sender)
{
    create_services_object();
    read_dock_site_settings();
    place_bars();
    dock_menu_bar();
    try {
        hook_application_events();
        take_the_desktop();
        name_the_window();
        create_palette();
        ArrangeMainWindow();
        RepaintSplash();
        start_services();
        hook_debugger_events();
        set_up_compiler();
        follow_environment_options();
        create_tool_windows();
        read_palette_extras();
        TMainWorkForm::FormCreate(Sender);
        Application->post_message(this, WM_COMPLETE_STARTUP);
        log_call("FormCreate.Posted");
    } catch (const std::exception& error) {
        FreeSplash();
        Application->handle_exception(error);
        Application->terminate();
    }
}

void TAppBuilder::create_services_object()
{
    vestrio_ide = std::make_unique<TVestrioIDE>(this);
    VestrioIDE = vestrio_ide.get();
    vestrio_ide->RegisterNamedObject("DisassemblyView", &CPUView);
    log_call("FormCreate.VestrioIDE");
}

void TAppBuilder::read_dock_site_settings()
{
    TwoDigitYearCenturyWindow = AppIniFile->read_integer("Globals", "TwoDigitYearCenturyWindow", 50);
    std::string section = EnvironmentOptions->desktop_section();
    ControlBar1->set_bounds(ControlBar1->left(), ControlBar1->top(),
                            AppIniFile->read_integer(section, "TopDockSiteWidth", client_width()),
                            AppIniFile->read_integer(section, "TopDockSiteHeight", client_height()));
    log_call("FormCreate.Settings");
}

// The menu bar on top; the standard and custom bars on the next row, the view and debug bars below them, and the
// palette to the right of the custom bar.
void TAppBuilder::place_bars()
{
    MenuBar->set_bounds(0, 0, MenuBar->width(), MenuBar->height());
    StandardToolBar->set_bounds(0, MenuBar->bottom() + 1, StandardToolBar->width(), StandardToolBar->height());
    CustomToolBar->set_bounds(StandardToolBar->left() + StandardToolBar->width() + 13, StandardToolBar->top(),
                              CustomToolBar->width(), CustomToolBar->height());
    ViewToolBar->set_bounds(0, StandardToolBar->bottom() + 1, ViewToolBar->width(), ViewToolBar->height());
    DebugToolBar->set_bounds(ViewToolBar->left() + ViewToolBar->width() + 13, ViewToolBar->top(), DebugToolBar->width(),
                             DebugToolBar->height());
    PaletteBar->set_visible(true);
    PaletteBar->set_bounds(CustomToolBar->left() + CustomToolBar->width() + 11, StandardToolBar->top(), 20,
                           PaletteBar->height());
    log_call("FormCreate.PlaceBars");
}

// A visible menu bar stands in for the window's own menu.
void TAppBuilder::dock_menu_bar()
{
    if (MenuBar->visible()) {
        set_menu(nullptr);
        ApplyMenuFont(MenuBar);
    }
    ControlBar1->set_align(TAlign::alTop);
    ControlBar1->auto_size = true;
    desktop_section = "Main Window";
}

void TAppBuilder::hook_application_events()
{
    Application->on_exception = [this](TObject* s, const std::exception& e) { OnApplicationException(s, e); };
    Application->on_message = [this](TMessage& m, bool& h) { ForwardToComponentLibrary(m, h); };
    Application->on_idle = [this](TObject* s, bool& d) { ReportStackOverflow(s, d); };
    Application->on_activate = [this](TObject* s) { CheckFileDatesIdle(s); };
    log_call("FormCreate.ApplicationEvents");
}

// The window becomes the IDE's main window: it serves DDE, takes back the bars that float over it, and notes the
// directory that the IDE started in; a changed source marks the window's modules.
void TAppBuilder::take_the_desktop()
{
    RepaintSplash();
    AppBuilder = this;
    run_dde_server();
    // A floating bar let go over the control bar docks there again.
    TToolDockForm::dock_request = [this](TControl* bar, TPoint screen) {
        TPoint local = ControlBar1->screen_to_client(screen);
        if (!Rect{0, 0, ControlBar1->width(), ControlBar1->height()}.contains(local.x, local.y))
            return false;
        return ControlBar1->dock_at(bar, local.x, local.y);
    };

    Application->help_file = fnAppHelpFile;
    std::string directory = std::filesystem::current_path().string();
    if (directory.size() > 3)
        directory += "/";
    StartupDir = directory;

    Modules->source_modified_hook = [this] { UpdateModuleFlags(); };
    Modules->reset_source_modified_hook = [] {};
    Modules->update_module_display_hook = [] {};
}

void TAppBuilder::name_the_window()
{
    set_caption(Application->title);
    set_name("AppBuilder");
    SetStateText(strings::sLoadedState);
}

// The component palette in its scroller under the tabs, with its layout as it was saved.
void TAppBuilder::create_palette()
{
    TabControl->tab_height = TextHeightOfFont(font, "A") + 2;
    ComponentPalette = new TPalette(this);
    ComponentPalette->set_name("Palette");
    ComponentPalette->set_parent(PageScroller1);
    ComponentPalette->selector = SelectorButton;
    PageScroller1->control = ComponentPalette;
    PageScroller1->free_notification(ComponentPalette);
    PageScroller1->on_repaint = [this](TObject* s) { RepaintPalette(s); };
    Application->on_show_hint = [this](std::string& hint, bool& show, THintInfo& info) {
        ComponentPalette->process_hint(hint, show, info);
    };
    TabControl->set_height(51);
    TabControl->min_height = 51;
    PaletteManager->set_controls(ComponentPalette, TabControl);
    PaletteManager->load_layout();
    log_call("FormCreate.Palette");
}

void TAppBuilder::start_services()
{
    StartService("Debugger");
    StartService("Modules");
    StartService("Editors");
    StartService("ProjectManager");
    ProjectMgrForm = new TIDEWindow(Application, "ProjectManager");
    ProjectMgrForm->free_notification(this);
    log_call("FormCreate.ClosedFiles 0 1");
    ClosedFiles->load(*AppIniFile, ClosedHistory::files);
    ClosedFiles->load(*AppIniFile, ClosedHistory::projects);
    ClosedFiles->show_in(FileClosedFilesItem, ClosedFilesPopup,
                         FileClosedFilesItem ? dynamic_cast<TCustomAction*>(FileClosedFilesItem->action()) : nullptr,
                         [](const std::string& name) { OpenFile(name, true, true); });
    StartService("IDEServices");
    StartService("ExpertInterface");
}

void TAppBuilder::hook_debugger_events()
{
    Debugger->events[compiled] = [this] { OnCompiled(); };
    Debugger->events[running] = [this] { OnRunning(); };
    Debugger->events[stopping] = [this] { OnStopping(); };
    Debugger->events[stopped] = [this] { OnStopped(); };
    Debugger->events[paused] = [this] { OnPaused(); };
    Debugger->events[paused_too] = [this] { OnPaused(); };
    Debugger->events[terminated] = [this] { OnTerminated(); };
    Debugger->events[exception_stop] = [this] { OnDebuggerException(); };
    Debugger->on_update = [this] { UpdateDebugViews(); };
    Debugger->file_exists_query = [this](const std::string& name) { return FileOrModuleExists(name); };
    Debugger->debug_source_path_query = [this] { return GetDebugSourcePath(); };
    log_call("FormCreate.DebuggerEvents");
}

void TAppBuilder::set_up_compiler()
{
    RegisterMenu(MainMenu1);
    compiler_created = true;
    log_call("FormCreate.Compiler");
    ShowCodeHintErrors = AppIniFile->read_bool("Compiling", "ShowCodeHintErrors", ShowCodeHintErrors);
    log_call("FormCreate.DefaultProjectCreator");
}

void TAppBuilder::follow_environment_options()
{
    EnvironmentOptions->modified();
    EnvironmentOptions->on_change.push_back([this](TObject* s) { CallComponentLibraryHook(s); });
    ComponentPalette->show_hints = EnvironmentOptions->option("PaletteHints");
    RepaintSplash();
}

// The inspector and the alignment palette, and the component library's call-backs; a library that fails to start is
// reported and the IDE goes on without it.
void TAppBuilder::create_tool_windows()
{
    PropertyInspector = new TIDEWindow(this, "PropertyInspector");
    PropertyInspector->set_bounds(0, 0, 200, 300 * Screen->height() / 480);
    AlignPalette = new TIDEWindow(this, "AlignPalette");

    try {
        OstrelIDE = new TLibAppBuilder;
    } catch (const std::exception& error) {
        Application->handle_exception(error);
    }
}

void TAppBuilder::read_palette_extras()
{
    log_call("FormCreate.MenuBuilder");
    log_call("FormCreate.MiddleEast");
    auto_palette_select = AppIniFile->read_bool("Extras", "AutoPaletteSelect", false);
    PageScroller1->auto_scroll = AppIniFile->read_bool("Extras", "AutoPaletteScroll", false);
}

void TAppBuilder::CompleteStartup()
{
    try {
        RepaintSplash();
        StartService("VersionControl");
        log_call("VersionControl.AddMenuItems 8");
        if (ExpertServices) {
            ExpertServices->load_wizards();
            ExpertServices->load_experts();
            ExpertServices->rebuild_menu(HelpProgGuideSeparater);
        }
        for (auto& handler : MainFormCreated)
            handler(this);
        log_call("MainFormCreated");
        SaveDefaultToolBars();
        BeginDesktopUpdate();
        try {
            bool placed = LoadDesktop(this);
            LoadToolBars();
            if (!placed)
                PlaceMainWindow();
            for (auto& handler : MainFormShown)
                handler(this);
            if (!Workspace && !Debugger->has_process()) {
                Workspace = new TProjectGroup;
                Workspace->add_new_project("Project1");
                log_call("NewProject");
            }
        } catch (const std::exception& error) {
            Application->handle_exception(error);
        }
        EndDesktopUpdate();
        EndDesktopUpdate();
        log_call("Tools.Load");
        DebugAgeCache = false;
        BuildStats = false;
        startup_completed = true;
    } catch (...) {
        FreeSplash();
        throw;
    }
    FreeSplash();
}

void TAppBuilder::PlaceMainWindow()
{
    set_bounds(0, 0, Screen->width(), height_);
    show();
}

int TAppBuilder::TextHeightOfFont(const TFont& Font, std::string_view) const
{
    return Font.handle().line_height();
}

void TAppBuilder::ApplyMenuFont(TToolBar* Bar)
{
    // The system's menu font, as the non-client metrics give it.
    TFont menu_font;
    menu_font.height = -11;
    Bar->font = menu_font;
    for (TControl* control : Bar->controls())
        control->font = menu_font;
    int h = TextHeightOfFont(menu_font, "abcwxyzABCWXYZ");
    ControlBar1->row_size = std::max(h, 13) + 13;
    for (TControl* control : ControlBar1->controls())
        control->set_height(0);
    set_height(0);
    ControlBar1->align_controls();
    set_bounds(left_, top_, width_, height_);
    invalidate();
}

void TAppBuilder::FormCanResize(TObject*, int&, int& NewHeight, bool&)
{
    NewHeight = 0x7FFFFFFF;
}

void TAppBuilder::FormClose(TObject*, TCloseAction&) {}

void TAppBuilder::FormConstrainedResize(TObject*, int&, int& MinHeight, int& MaxWidth, int& MaxHeight)
{
    int frame = height_ - client_height();
    MinHeight = frame;
    MaxHeight = frame + (ControlBar1 && ControlBar1->visible() ? ControlBar1->height() : 0);
    if (window_state == TWindowState::wsMaximized)
        MaxWidth = Screen->monitor_of(bounds_rect()).width + 2 * frame_metrics(border_style).border;
}

void TAppBuilder::ArrangeMainWindow()
{
    perform(WM_SIZE, 0, 0);
}

void TAppBuilder::SetStateText(const std::string& Text)
{
    state_text = Text;
}

void TAppBuilder::UpdateCaptionNow(const std::string& NewBuildState)
{
    build_state = NewBuildState;
    if (build_state == strings::bsCaching && !Preloading)
        build_state = strings::bsRegular;
    int blocks = GetAllocMemCount();
    int bytes = GetAllocMemSize();
    std::string c = Application->title;
    TProject* project = Workspace ? Workspace->active : nullptr;
    if (project) {
        c = c.empty() ? project->name : format("%s - %s", {c, project->name});
        if ((project->state_flags & flag_debugged) && !state_text.empty())
            c = c.empty() ? format("[%s]", {state_text}) : format("%s [%s]", {c, state_text});
    } else if (Debugger->has_process()) {
        std::string exe = std::filesystem::path(Debugger->current()->exe_name).filename().string();
        c = c.empty() ? exe : format("%s - %s", {c, exe});
    }
    std::string s = build_state;
    if (build_state == strings::bsBuilt && !build_state.empty()) {
        elapsed_time = FormatStopWatch(CompilerStopWatch);
        std::string trimmed = elapsed_time;
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        s = format(build_state, {trimmed});
    }
    if (!s.empty())
        c = format("%s [%s]", {c, s});
    if (ShowHeapFigures)
        c = format("%s (Blocks=%d Bytes=%d)", {c, std::to_string(blocks), std::to_string(bytes)});
    if (c != caption_)
        set_caption(c);
}

void TAppBuilder::OnApplicationException(TObject*, const std::exception& E)
{
    if (dynamic_cast<const EOutOfMemory*>(&E) && EnvironmentOptions->option("FullExceptionMessages")) {
        Application->show_exception(E);
    } else if (dynamic_cast<const EStackOverflow*>(&E)) {
        stack_overflow_pending = true;
    } else {
        int help = 0;
        if (auto* error = dynamic_cast<const Exception*>(&E))
            help = error->help_context();
        message_dlg(FormatExceptionMessage(E), TMsgDlgType::mtError,
                    unsigned(mbOK) | (help != 0 ? unsigned(mbHelp) : 0u), help);
    }
}

std::string TAppBuilder::FormatExceptionMessage(const std::exception& E) const
{
    if (EnvironmentOptions->option("FullExceptionMessages")) {
        std::string text = std::string("Exception in module ksb: ") + E.what();
        return text.substr(0, 1024);
    }
    return std::string(E.what()) + ".";
}

void TAppBuilder::ReportStackOverflow(TObject*, bool&)
{
    if (stack_overflow_pending) {
        stack_overflow_pending = false;
        MessageBoxRequest request{strings::sDanger,
                                  format(strings::sStackOverflowException, {ProductBaseName}),
                                  TMsgDlgType::mtError,
                                  mbOK,
                                  0,
                                  {}};
        message_box(request);
    }
    UpdateCaptionNow(build_state);
}

void TAppBuilder::CheckFileDatesIdle(TObject*)
{
    Application->process_messages();
    if (Modules)
        Modules->check_file_dates();
    DebugAgeCache = false;
}

void TAppBuilder::ForwardToComponentLibrary(TMessage& Msg, bool& Handled)
{
    if (CompLib && CompLib->loaded)
        CompLib->message_filter(Msg, Handled);
}

void TAppBuilder::CallComponentLibraryHook(TObject*)
{
    if (CompLib && CompLib->loaded)
        CompLib->options_changed();
}

void TAppBuilder::RepaintPalette(TObject*)
{
    if (ComponentPalette)
        ComponentPalette->invalidate();
}

void TAppBuilder::notification(TComponent* Component)
{
    TMainWorkForm::notification(Component);
    for (TIDEWindow** window : {&PropertyInspector, &AlignPalette, &WatchWindow, &BreakpointWindow, &CallStackWindow,
                                &ThreadStatus, &ComponentList, &ModulesView, &ProjectMgrForm, &CPUView})
        if (*window == Component)
            *window = nullptr;
    if (Component == window_to_reactivate)
        window_to_reactivate = nullptr;
    if (Component == ComponentPalette)
        ComponentPalette = nullptr;
}

void TAppBuilder::window_proc(TMessage& Message)
{
    switch (Message.msg) {
    case WM_CREATE:
        default_handler(Message);
        log_call("Clipboard.JoinChain");
        next_clipboard_viewer = 0;
        return;
    case WM_DESTROY:
        log_call("Clipboard.LeaveChain");
        default_handler(Message);
        return;
    case WM_WININICHANGE:
        log_call("Fonts.RefreshFixedPitch");
        if (Message.wparam == 0 || Message.wparam == SPI_SETNONCLIENTMETRICS)
            ApplyMenuFont(MenuBar);
        return;
    case WM_DRAWCLIPBOARD:
        if (next_clipboard_viewer)
            log_call("Clipboard.PassOn");
        return;
    case WM_CHANGECBCHAIN:
        if (std::uintptr_t(Message.wparam) == next_clipboard_viewer)
            next_clipboard_viewer = std::uintptr_t(Message.lparam);
        else if (next_clipboard_viewer)
            log_call("Clipboard.PassOn");
        return;
    case WM_DDE_INITIATE: WMDDEInitiate(Message); return;
    case WM_DDE_EXECUTE: WMDDEExecute(Message); return;
    case WM_DDE_TERMINATE: WMDDETerminate(Message); return;
    case WM_PRIVATE_QUERY: Message.result = Message.wparam == 9 ? std::intptr_t(Debugger) : 0; return;
    case WM_COMPLETE_STARTUP: CompleteStartup(); return;
    case CM_DIALOGCHAR:
        if (MenuBar && MenuBar->visible())
            MenuBar->window_proc(Message);
        if (Message.result == 0)
            default_handler(Message);
        return;
    default: default_handler(Message); return;
    }
}

void TAppBuilder::FormShortCut(TMessage& Msg, bool& Handled)
{
    if (MenuBar && MenuBar->visible())
        Handled = MainMenu1->is_short_cut(unsigned(Msg.wparam));
}

void TAppBuilder::WindowCloseQuery(TObject*, bool& CanClose)
{
    bool loose_close = std::all_of(LooseProjects.begin(), LooseProjects.end(),
                                   [](TProject* project) { return project->save_prompt(); });
    CanClose = CanCloseWorkspace() && loose_close;
    if (!CanClose) {
        closing = false;
        return;
    }
    // From here on the window closes whatever fails: settings that cannot be written (a read-only file or folder)
    // must not keep anyone from closing. The first failure is said; the later ones would only repeat it.
    bool reported = false;
    auto guarded = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& error) {
            if (!reported)
                Application->handle_exception(error);
            reported = true;
        }
    };
    guarded([] { AppIniFile->write_string("Session", "Project", ""); });
    guarded([this] { SaveSessionDesktop(); });
    log_call("Application.HidePopups");
    closing = true;
    guarded([this] { PrepareCloseWorkspace(); });
    guarded([this] {
        EnvironmentOptions->save_histories();
        log_call("ClosedFiles.Save 0 1");
        ClosedFiles->save(*AppIniFile, ClosedHistory::files);
        ClosedFiles->save(*AppIniFile, ClosedHistory::projects);
        AppIniFile->write_integer("Main Window", "TopDockSiteWidth", ControlBar1->width());
        AppIniFile->write_integer("Main Window", "TopDockSiteHeight", ControlBar1->height());
    });
    CustomizeDialog.open = false;
    guarded([this] { SaveToolBars(); });
}

// What the next start reopens, with the desktop that goes with it.
void TAppBuilder::SaveSessionDesktop()
{
    if (!EnvironmentOptions->option("SaveDesktop"))
        return;
    TProjectGroup* group = Workspace;
    bool untitled_single = group && group->project_count() == 1 && group->untitled && group->projects.front()->untitled;
    if (!group || group->project_count() == 0 || untitled_single) {
        bool had_group = group != nullptr;
        if (group) {
            log_call("Workspace.Close");
            delete Workspace;
            Workspace = nullptr;
        }
        log_call("LooseProjects.Close");
        if (had_group)
            Modules->free_modules();
        SaveDesktop(this);
        if (!had_group)
            Modules->free_modules();
    } else if (group->project_count() == 1 && group->active == group->projects.front().get()) {
        AppIniFile->write_string("Session", "Project", group->active->file_name);
        log_call("ProjectDesktop.Save " + group->active->file_name);
        SaveDesktop(this);
    } else {
        AppIniFile->write_string("Session", "Project", group->file_name);
        log_call("GroupDesktop.Save " + group->file_name);
        SaveDesktop(this);
    }
}

void TAppBuilder::FormDestroy(TObject* Sender)
{
    TMainWorkForm::FormDestroy(Sender);
    if (MainMenu1)
        UnregisterMenu(MainMenu1);
    PrepareCloseWorkspace();
    ClosedFiles->show_in(nullptr, nullptr, nullptr, nullptr);
    EndService("Modules");
    log_call("ProjectManager.Release");
    log_call("ComponentList.Forget");
    log_call("Palette.StopUpdates");
    ReleaseLibraryInterfaces();
    EndService("VersionControl");
    EndService("ExpertInterface");
    EndService("IDEServices");
    EndService("Editors");
    EndService("Debugger");
    log_call("Help.Quit");
    stop_dde_server();
    TToolDockForm::dock_request = nullptr;
    delete AppIniFile;
    AppIniFile = nullptr;
    if (AppBuilder == this)
        AppBuilder = nullptr;
    Application->on_exception = nullptr;
    Application->on_idle = nullptr;
    Application->on_message = nullptr;
    Application->on_activate = nullptr;
    Application->on_show_hint = nullptr;
    if (vestrio_ide) {
        vestrio_ide->UnregisterObject(&CPUView);
        VestrioIDE = nullptr;
        vestrio_ide.reset();
    }
}

void TAppBuilder::show_error_and_continue(const std::exception& error)
{
    Application->handle_exception(error);
}

} // namespace ksb

// The IDE's main window: a bar across the top of the screen with the menu, the tool bars and the component palette.
// Its own code decides the order of start-up, which commands are enabled, how a run request becomes a make and a
// debugger call, how bar layouts persist, and what it answers to DDE; everything else is the IDE packages' work.
//
// The form resource names the handlers below; they are published by name through `method_address`, and the form's
// components reach their fields through `bind_fields` once the resource is read.
#pragma once

#include "ide/dde/dde.h"
#include "ide/ocl/comctrls.h"
#include "ide/ocl/dialogs.h"
#include "ide/ocl/forms.h"
#include "ide/packages/ide_controls.h"
#include "ide/packages/ide_core.h"

#include <memory>

namespace ksb {

using namespace ocl;
using namespace ide::packages;

class TVestrioIDE;
class TAppBuilder;

// Globals of the main window's unit.
extern TAppBuilder* AppBuilder;
extern bool ShowHeapFigures; // the caption ends with the heap figures
extern bool HeapViewSwitch;  // "/HV" was given
extern ide::dde::Atom DdeServiceAtom, DdeTopicAtom;

void ScanIDESwitches();
void AppMainInitialization();
void AppMainFinalization();
void AddDdeAtoms();
void DeleteDdeAtoms();
// Whether a parameter equals one of the switch texts, without case.
bool has_switch(std::string_view slash_form, std::string_view minus_form);

// Asks before a debugging session ends; true when there is none or the user agrees and it ended.
bool ConfirmTerminateDebugging();
// Whether the experts let a project or group close (no file name: nothing to ask).
bool ExpertsAllowClose(const std::string& FileName);

// Private messages of the main window.
enum : std::uint32_t { WM_PRIVATE_QUERY = 0x502, WM_COMPLETE_STARTUP = 0x503 };

#define KSB_NOTIFY_METHODS(X)                                                                                          \
    X(AddtoPackage1Click)                                                                                              \
    X(ClearMessagesClick)                                                                                              \
    X(ComponentCommandsUpdate)                                                                                         \
    X(ComponentImportAXC)                                                                                              \
    X(ComponentInstallComposite)                                                                                       \
    X(ComponentNew)                                                                                                    \
    X(ConfigSpeedbar)                                                                                                  \
    X(ConfigurePalette)                                                                                                \
    X(DebugCPUCommandUpdate)                                                                                           \
    X(EditAlign)                                                                                                       \
    X(EditAlignToGrid)                                                                                                 \
    X(EditBringToFront)                                                                                                \
    X(EditCommandUpdate)                                                                                               \
    X(EditCopy)                                                                                                        \
    X(EditCopyCommandUpdate)                                                                                           \
    X(EditCreationOrder)                                                                                               \
    X(EditCut)                                                                                                         \
    X(EditCutCommandUpdate)                                                                                            \
    X(EditDelete)                                                                                                      \
    X(EditDeleteCommandUpdate)                                                                                         \
    X(EditFlipChildrenAll)                                                                                             \
    X(EditFlipChildrenSelected)                                                                                        \
    X(EditLockControls)                                                                                                \
    X(EditMenuClick)                                                                                                   \
    X(EditObjectVerb)                                                                                                  \
    X(EditPaste)                                                                                                       \
    X(EditPasteCommandUpdate)                                                                                          \
    X(EditRedo)                                                                                                        \
    X(EditRedoCommandUpdate)                                                                                           \
    X(EditScale)                                                                                                       \
    X(EditSelectAllClick)                                                                                              \
    X(EditSelectAllCommandUpdate)                                                                                      \
    X(EditSendToBack)                                                                                                  \
    X(EditSize)                                                                                                        \
    X(EditTabOrder)                                                                                                    \
    X(EditUndo)                                                                                                        \
    X(EditUndoCommandUpdate)                                                                                           \
    X(ExecuteUserTool)                                                                                                 \
    X(FileClose)                                                                                                       \
    X(FileCloseAll)                                                                                                    \
    X(FileCloseAllActionUpdate)                                                                                        \
    X(FileExit)                                                                                                        \
    X(FileNew)                                                                                                         \
    X(FileNewApplication)                                                                                              \
    X(FileNewConsoleApp)                                                                                               \
    X(FileNewDataModuleClick)                                                                                          \
    X(FileNewForm)                                                                                                     \
    X(FileNewInheritedForm)                                                                                            \
    X(FileNewLibrary)                                                                                                  \
    X(FileNewPackage)                                                                                                  \
    X(FileNewTextFile)                                                                                                 \
    X(FileNewUnit)                                                                                                     \
    X(FileOpen)                                                                                                        \
    X(FilePrint)                                                                                                       \
    X(FilePrintCommandUpdate)                                                                                          \
    X(FileSave)                                                                                                        \
    X(FileSaveActionUpdate)                                                                                            \
    X(FileSaveAll)                                                                                                     \
    X(FileSaveAllActionUpdate)                                                                                         \
    X(FileSaveAs)                                                                                                      \
    X(FileSaveAsActionUpdate)                                                                                          \
    X(FileSaveProjectAsActionUpdate)                                                                                   \
    X(FileSend)                                                                                                        \
    X(HelpCommandsUpdate)                                                                                              \
    X(HelpContents)                                                                                                    \
    X(HelpDevelopingAppsClick)                                                                                         \
    X(HelpGettingStartedClick)                                                                                         \
    X(HelpMornettPageCommandExecute)                                                                                   \
    X(HelpObjCompRefClick)                                                                                             \
    X(HelpTopicSearch)                                                                                                 \
    X(HelpUsingHelp)                                                                                                   \
    X(HelpUsingPascalClick)                                                                                            \
    X(HelpWhatsNewClick)                                                                                               \
    X(HelpWinAPI)                                                                                                      \
    X(ImportTypeLibraryItemClick)                                                                                      \
    X(InstallPackagesClick)                                                                                            \
    X(NextMessageClick)                                                                                                \
    X(OclRef)                                                                                                          \
    X(PaletteButtonClick)                                                                                              \
    X(PaletteHelp)                                                                                                     \
    X(PaletteHideItemClick)                                                                                            \
    X(PaletteItemClick)                                                                                                \
    X(PaletteLocalPopup)                                                                                               \
    X(PaletteTabPosClick)                                                                                              \
    X(PrevMessageClick)                                                                                                \
    X(ProcessMenuPopup)                                                                                                \
    X(ProgGuide)                                                                                                       \
    X(ProgramReset)                                                                                                    \
    X(ProgramsHomePage)                                                                                                \
    X(ProjectAddFile)                                                                                                  \
    X(ProjectAddRepository)                                                                                            \
    X(ProjectBuild)                                                                                                    \
    X(ProjectBuildAll)                                                                                                 \
    X(ProjectClose)                                                                                                    \
    X(ProjectCommandsUpdate)                                                                                           \
    X(ProjectCompileAll)                                                                                               \
    X(ProjectCreatetarget)                                                                                             \
    X(ProjectInformation)                                                                                              \
    X(ProjectMake)                                                                                                     \
    X(ProjectNew)                                                                                                      \
    X(ProjectOpen)                                                                                                     \
    X(ProjectOpenTarget)                                                                                               \
    X(ProjectOptions)                                                                                                  \
    X(ProjectRemoveFile)                                                                                               \
    X(ProjectSave)                                                                                                     \
    X(ProjectSaveAs)                                                                                                   \
    X(RtlRef)                                                                                                          \
    X(RunAddAddressBreakpoint)                                                                                         \
    X(RunAddModuleLoadBreakpoint)                                                                                      \
    X(RunAddSourceBreakpoint)                                                                                          \
    X(RunAddWatch)                                                                                                     \
    X(RunCommandsUpdate)                                                                                               \
    X(RunEvalModify)                                                                                                   \
    X(RunGotoCursor)                                                                                                   \
    X(RunParametersItemClick)                                                                                          \
    X(RunPause)                                                                                                        \
    X(RunProcessSelected)                                                                                              \
    X(RunRun)                                                                                                          \
    X(RunShowCSIPItemClick)                                                                                            \
    X(RunStepInto)                                                                                                     \
    X(RunStepOver)                                                                                                     \
    X(RunTraceToSource)                                                                                                \
    X(RunUntilReturnCommandExecute)                                                                                    \
    X(SearchCommandUpdate)                                                                                             \
    X(SearchFileFind)                                                                                                  \
    X(SearchFileFindCommandUpdate)                                                                                     \
    X(SearchFind)                                                                                                      \
    X(SearchGoToItemClick)                                                                                             \
    X(SearchIncrementalClick)                                                                                          \
    X(SearchReplace)                                                                                                   \
    X(SearchSearchAgain)                                                                                               \
    X(SpeedLocalPopup)                                                                                                 \
    X(TabControlChange)                                                                                                \
    X(TogglePaletteHints)                                                                                              \
    X(ToggleSpeedHints)                                                                                                \
    X(ToolbarsPopupPopup)                                                                                              \
    X(ToolsDebuggerOptionsCommandExecute)                                                                              \
    X(ToolsGallery)                                                                                                    \
    X(ToolsOptions)                                                                                                    \
    X(ToolsTools)                                                                                                      \
    X(ViewBreakpoints)                                                                                                 \
    X(ViewCPU)                                                                                                         \
    X(ViewCallStack)                                                                                                   \
    X(ViewCodeExplorerCommandUpdate)                                                                                   \
    X(ViewCommandsUpdate)                                                                                              \
    X(ViewComponentList)                                                                                               \
    X(ViewCustomCommandExecute)                                                                                        \
    X(ViewCustomCommandUpdate)                                                                                         \
    X(ViewCustomizeCommandExecute)                                                                                     \
    X(ViewDebugCommandExecute)                                                                                         \
    X(ViewDebugCommandUpdate)                                                                                          \
    X(ViewForm)                                                                                                        \
    X(ViewModule)                                                                                                      \
    X(ViewModules)                                                                                                     \
    X(ViewNewEditor)                                                                                                   \
    X(ViewNewEditorCommandUpdate)                                                                                      \
    X(ViewPaletteCommandExecute)                                                                                       \
    X(ViewPaletteCommandUpdate)                                                                                        \
    X(ViewPrjMgrCommandUpdate)                                                                                         \
    X(ViewPrjSourceItemClick)                                                                                          \
    X(ViewProjectManager)                                                                                              \
    X(ViewStandardCommandExecute)                                                                                      \
    X(ViewStandardCommandUpdate)                                                                                       \
    X(ViewSwapSourceFormCommandUpdate)                                                                                 \
    X(ViewSwapSourceFormItemClick)                                                                                     \
    X(ViewThreads)                                                                                                     \
    X(ViewToggleForm)                                                                                                  \
    X(ViewToggleFormCommandUpdate)                                                                                     \
    X(ViewToolbarsMenuClick)                                                                                           \
    X(ViewUnitFormCommandUpdate)                                                                                       \
    X(ViewViewCommandExecute)                                                                                          \
    X(ViewViewCommandUpdate)                                                                                           \
    X(ViewWatches)                                                                                                     \
    X(ViewWindowList)                                                                                                  \
    X(ViewWorkspaceSourceItemClick)                                                                                    \
    X(ViewsAlignPalette)                                                                                               \
    X(ViewsPropInsp)

class TAppBuilder : public TMainWorkForm {
public:
    explicit TAppBuilder(TComponent* owner);
    ~TAppBuilder() override;
    std::string_view class_name() const override { return "TAppBuilder"; }

    // Reads the form resource "TAPPBUILDER" into this window and runs the create event.
    static TAppBuilder* Create(TComponent* owner);

    // Components of the form resource.
    TControlBar* ControlBar1 = nullptr;
    TDockToolBar *StandardToolBar = nullptr, *ViewToolBar = nullptr, *MenuBar = nullptr, *CustomToolBar = nullptr,
                 *DebugToolBar = nullptr;
    TDockPanel* PaletteBar = nullptr;
    TTabControl* TabControl = nullptr;
    TPageScroller* PageScroller1 = nullptr;
    TPanel *Panel1 = nullptr, *Panel2 = nullptr;
    TSpeedButton* SelectorButton = nullptr;
    TMainMenu* MainMenu1 = nullptr;
    TOpenDialog* OpenFileDialog = nullptr;
    TSaveDialog* SaveFileDialog = nullptr;
    TPrinterSetupDialog* PrinterSetupDialog = nullptr;
    TImageList* ImageList1 = nullptr;
    TActionList *ActionList1 = nullptr, *ToolbarActionList = nullptr;
    TPopupMenu *PaletteMenu = nullptr, *ProcessMenu = nullptr, *ToolbarsPopup = nullptr, *ClosedFilesPopup = nullptr;
    TMenuItem *FileClosedFilesItem = nullptr, *EditFlipChildrenItem = nullptr, *ViewDebugItem = nullptr,
              *ViewToolbarsItem = nullptr, *RunAddBreakItem = nullptr, *HelpTopicSearchItem = nullptr,
              *EditLockControlsItem = nullptr, *ToolsToolsItem = nullptr, *HelpProgGuideSeparater = nullptr,
              *ShowPaletteHints = nullptr, *PaletteHideItem = nullptr, *PaletteHelpItem = nullptr,
              *PaletteTopItem = nullptr, *PaletteBottomItem = nullptr, *PaletteLeftItem = nullptr,
              *PaletteRightItem = nullptr, *ProjectCompileAllItem = nullptr, *ProjectBuildAllItem = nullptr;
    TCustomAction *EditLockControlsCommand = nullptr, *ViewCustomizeCommand = nullptr;

    // The IDE packages' windows, made at run time.
    TIDEWindow *PropertyInspector = nullptr, *AlignPalette = nullptr, *WatchWindow = nullptr,
               *BreakpointWindow = nullptr, *CallStackWindow = nullptr, *ThreadStatus = nullptr,
               *ComponentList = nullptr, *ModulesView = nullptr, *ProjectMgrForm = nullptr, *CPUView = nullptr;

    // Published properties.
    std::string ActiveToolPage() const;
    bool ProjectNeedsSaving() const;

#define KSB_DECLARE(name) void name(TObject* Sender);
    KSB_NOTIFY_METHODS(KSB_DECLARE)
#undef KSB_DECLARE
    // The form's own events, which the packages' main-form class declares; the resource binds them by name too.
    void FormCreate(TObject* Sender) override;
    void FormDestroy(TObject* Sender) override;

    // Form events with their own signatures.
    void FormCanResize(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void WindowCloseQuery(TObject* Sender, bool& CanClose);
    void FormConstrainedResize(TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);
    void FormShortCut(TMessage& Msg, bool& Handled);

    // Start-up, caption and the application's events.
    void CompleteStartup();
    void UpdateCaptionNow(const std::string& NewBuildState);
    void ArrangeMainWindow();
    void SetStateText(const std::string& Text);
    void ApplyMenuFont(TToolBar* Bar);
    void PlaceMainWindow();
    int TextHeightOfFont(const TFont& Font, std::string_view Text) const;
    void OnApplicationException(TObject* Sender, const std::exception& E);
    std::string FormatExceptionMessage(const std::exception& E) const;
    void ReportStackOverflow(TObject* Sender, bool& Done);
    void CheckFileDatesIdle(TObject* Sender);
    void ForwardToComponentLibrary(TMessage& Msg, bool& Handled);
    void CallComponentLibraryHook(TObject* Sender);
    void RepaintPalette(TObject* Sender);

    void window_proc(TMessage& Message) override;
    void notification(TComponent* Component) override;

    // Command routing.
    int TopIDEWindow() const; // an index into the screen's forms plus one, 0 for none
    TCustomForm* TopIDEForm() const;
    void BringTopWindowForward();
    bool ForwardToDesigner(int Command);
    int EditState() const;
    bool ActiveDesignerFlag() const;
    bool EditWindowFlag() const;
    void RunFormCommand(int Command);
    void ExecuteOpenDialog(const std::string& FileName);
    void PrintActiveForm();
    void PrintEditorText();
    bool ExecuteAction(std::string_view Name);
    TCustomAction* FindAction(std::string_view Name) const;

    // Tool bars and the palette.
    std::vector<TControl*>& ListToolBars();
    int IndexOfToolBar(TControl* Bar);
    void SaveDefaultToolBars();
    void LoadToolBars();
    void SaveToolBars();
    void ResetToolBar(TControl*& Bar);
    void WriteToolBarLayout(TControl* Bar, TMemoryStream& Stream);
    void ReadToolBarLayout(TControl*& Bar, TMemoryStream& Stream);
    TComponent* CreateToolButton(TBasicAction* Action);
    void RedockBar(TControl* Bar);
    void SetBarVisible(TControl* Bar, bool Visible);
    void BuildToolbarsMenu(TMenuItem* Parent);
    void FillMenuFromActions(TMenuItem* Parent, TActionList* Actions);
    void SyncMenuBar(TObject* Sender, TMenuItem* Source, bool Rebuild);
    void ControlBar1BandDrag(TObject* Sender, TControl* Control, bool& Drag);
    void ControlBar1DockOver(TObject* Sender, TDragDockObject* Source, int X, int Y, bool& Accept);
    void ControlBar1GetSiteInfo(TObject* Sender, TControl* DockClient, Rect& InfluenceRect, TPoint MousePos,
                                bool& CanDock);
    void ToolBarGetSiteInfo(TObject* Sender, TControl* DockClient, Rect& InfluenceRect, TPoint MousePos, bool& CanDock);
    void ViewToolBarGetSiteInfo(TObject* Sender, TControl* DockClient, Rect& InfluenceRect, TPoint MousePos,
                                bool& CanDock);
    void ToolBarStartDock(TObject* Sender, TDragDockObject*& DragObject);
    void ToolBarEndDock(TObject* Sender, TObject* Target, int X, int Y);
    void ToolButtonEndDock(TObject* Sender, TObject* Target, int X, int Y);
    void PaletteBarEndDock(TObject* Sender, TObject* Target, int X, int Y);
    void ControlBar1BandMove(TObject* Sender, TControl* Control, Rect& ARect);
    void ControlBar1BandInfo(TObject* Sender, TControl* Control, Rect& Insets, int& PreferredSize, int& RowCount);
    void ControlBar1BandPaint(TObject* Sender, TControl* Control, host::Canvas& Canvas, Rect& ARect,
                              bool& DefaultPainting);
    void TabControlMouseMove(TObject* Sender, int X, int Y);
    void PageScroller1Scroll(TObject* Sender, int X, int Y, TPageScrollerOrientation Orientation, int& Delta);
    bool ComponentPaletteHelpRequest(int Command, int Data, bool& CallHelp);

    // Run, debug and project close.
    void StartRun(RunMode Mode);
    bool RunIfIdle(RunMode Mode);
    void RunWithoutDebugging(const std::string& Prefix);
    void RegisterActiveXServer(bool Register);
    void OnCompiled();
    void OnRunning();
    void OnStopping();
    void OnStopped();
    void OnPaused();
    void OnTerminated();
    void OnDebuggerException();
    void UpdateDebugViews();
    bool FileOrModuleExists(const std::string& Name);
    std::string GetDebugSourcePath();
    void HideDesignWindows();
    void RestoreDesignWindows();
    void UpdateModuleFlags();
    void AddWatch(const std::string& Expression);
    bool CanCloseProject();
    bool CanCloseWorkspace();
    bool CloseProject();
    bool CloseWorkspace();
    void PrepareCloseProject();
    void PrepareCloseWorkspace();
    bool OpenWorkspace(const std::string& FileName, bool Open);
    void ReleaseLibraryInterfaces();

    // DDE.
    void WMDDEInitiate(TMessage& Message);
    void WMDDEExecute(TMessage& Message);
    void WMDDETerminate(TMessage& Message);
    void ProcessDdeCommand(const std::string& Command);
    // Serves DDE over the user's socket while the window exists.
    ide::dde::DdeServer& dde_server()
    {
        return dde_server_;
    }
    std::uintptr_t window_handle() const
    {
        return 0x1000;
    }

    std::any method_address(std::string_view name) const override;
    void bind_fields();

    // Own state of the window.
    bool stack_overflow_pending = false;
    std::uintptr_t next_clipboard_viewer = 0;
    TCustomForm* window_to_reactivate = nullptr;
    unsigned hidden_design_windows = 0; // bit 0 inspector, 1 alignment palette, 2 component list
    bool auto_palette_select = false;
    std::vector<std::unique_ptr<TMemoryStream>> default_bar_layouts;
    bool default_layouts_made = false;
    std::vector<TControl*> bar_list;
    TToolDockObject* tool_dock_object = nullptr;
    std::string elapsed_time;
    std::string build_state;
    bool compiler_created = false;
    TPalette* ComponentPalette = nullptr;
    bool closing = false;
    bool design_windows_hidden = false;
    std::string state_text;
    bool startup_completed = false;
    // DDE conversations that this window acknowledged.
    std::vector<std::uintptr_t> dde_conversations;
    std::unique_ptr<TVestrioIDE> vestrio_ide;

private:
    // The steps of FormCreate, in their order.
    void create_services_object();
    void read_dock_site_settings();
    void place_bars();
    void dock_menu_bar();
    void hook_application_events();
    void take_the_desktop();
    void name_the_window();
    void create_palette();
    void start_services();
    void hook_debugger_events();
    void set_up_compiler();
    void follow_environment_options();
    void create_tool_windows();
    void read_palette_extras();

    void create_debug_window(TIDEWindow*& window, const std::string& kind, bool focus);
    void run_dde_server();
    void stop_dde_server();
    int dde_source_ = 0;
    void show_error_and_continue(const std::exception& error);
    void SaveSessionDesktop();
    ide::dde::DdeServer dde_server_;
    TPoint drag_start_;
    TControl* dragged_bar_ = nullptr;
};

// The IDE services interface through which the packages and experts reach the main window (in the interface's
// order).
class TVestrioIDE {
public:
    explicit TVestrioIDE(TAppBuilder* owner) : owner_(owner) {}
    ~TVestrioIDE() = default;

    bool OpenWorkspace(const std::string& FileName, bool Open) { return owner_->OpenWorkspace(FileName, Open); }
    TModule* OpenFile(const std::string& Name, bool A, bool B) { return ide::packages::OpenFile(Name, A, B); }
    void CompileActiveProject(int A, int B);
    void OpenDialog(const std::string& FileName) { owner_->ExecuteOpenDialog(FileName); }
    bool CloseAll();
    bool ConfirmTerminate();
    void BringTopWindowForward() { owner_->BringTopWindowForward(); }
    void ExceptionMessage(const std::exception& E, std::string& Result) { Result = owner_->FormatExceptionMessage(E); }
    void UpdateModuleFlags() { owner_->UpdateModuleFlags(); }
    void UpdateInspector();
    TAppBuilder* MainWindow() const { return owner_; }
    TActionList* ActionList() const { return owner_->ActionList1; }
    TImageList* ImageList() const { return owner_->ImageList1; }
    int Top() const { return owner_->top(); }
    int Left() const { return owner_->left(); }
    int Height() const { return owner_->height(); }
    int Width() const { return owner_->width(); }
    void Bounds(Rect& Result) const { Result = owner_->bounds_rect(); }
    // The interface names the main window a second time here; callers of either slot get the same object.
    TAppBuilder* MainForm() const { return owner_; }
    TMainMenu* MainMenu() const { return owner_->MainMenu1; }
    TComponent* FindComponent(std::string_view Name) const { return owner_->find_component(Name); }
    void* FindNamedObject(std::string_view Name) const;
    int RegisterNamedObject(std::string_view Name, void* Reference);
    void UnregisterObject(void* Reference);
    bool FileNew() { return owner_->ExecuteAction("FileNewCommand"); }
    bool FileOpen() { return owner_->ExecuteAction("FileOpenCommand"); }
    bool FilePrint() { return owner_->ExecuteAction("FilePrintCommand"); }
    bool CloseAllFiles() { return owner_->ExecuteAction("FileCloseAllCommand"); }
    bool SaveAll() { return owner_->ExecuteAction("FileSaveAllCommand"); }
    bool Exit() { return owner_->ExecuteAction("FileExitCommand"); }
    void Reserved1() {}
    void GoToAddress() { log_call("Dialog GoToAddress"); }
    bool Compile() { return ExecuteCompile(); }
    bool AddNewProject() { return owner_->ExecuteAction("ProjectAddNewProjectCommand"); }
    bool AddExistingProject() { return owner_->ExecuteAction("ProjectAddExistingProjectCommand"); }
    bool AddWatchCommand() { return owner_->ExecuteAction("RunAddWatchCommand"); }
    bool Run() { return owner_->ExecuteAction("RunRunCommand"); }
    bool Reset() { return owner_->ExecuteAction("RunResetCommand"); }
    bool RunToCursor() { return owner_->ExecuteAction("RunGotoCursorCommand"); }
    bool StepOver() { return owner_->ExecuteAction("RunStepOverCommand"); }
    bool TraceInto() { return owner_->ExecuteAction("RunTraceIntoCommand"); }
    bool TraceToSource() { return owner_->ExecuteAction("RunTraceToSourceCommand"); }
    bool Evaluate() { return owner_->ExecuteAction("RunEvalModCommand"); }
    void ShowProjectManager();
    void ShowPropertyInspector();
    bool ToggleFormUnit() { return owner_->ExecuteAction("ViewToggleFormCommand"); }
    bool ObjectInspector() { return owner_->ExecuteAction("ViewObjInspCommand"); }
    bool ViewUnit() { return owner_->ExecuteAction("ViewUnitCommand"); }
    bool ViewForm() { return owner_->ExecuteAction("ViewFormCommand"); }
    bool WindowList() { return owner_->ExecuteAction("ViewWindowListCommand"); }
    bool NewEditWindow() { return owner_->ExecuteAction("ViewNewEditorCommand"); }
    bool HelpContents() { return owner_->ExecuteAction("HelpContentsCommand"); }
    void AddWatch(const std::string& Expression) { owner_->AddWatch(Expression); }
    void RunWithoutDebugging(const std::string& Prefix) { owner_->RunWithoutDebugging(Prefix); }
    void StartRun(RunMode Mode) { owner_->StartRun(Mode); }
    void RegisterActiveXServer(bool Register) { owner_->RegisterActiveXServer(Register); }
    void LoadWindowState(const TAppIniFile& Settings) { owner_->load_window_state(Settings); }
    void SaveWindowState(TAppIniFile& Settings, bool Flag) { owner_->save_window_state(Settings, Flag); }
    void FreeSplash();
    void RepaintSplash();
    void Reserved2() {}
    int Reserved3() { return 0; }
    void Reserved4() {}
    void UpdateCaption(const std::string& BuildState);

    bool ExecuteCompile();

private:
    TAppBuilder* owner_;
    std::vector<std::pair<std::string, void*>> named_objects_;
};

// The component library's call-backs into the IDE.
class TLibAppBuilder {
public:
    TLibAppBuilder();
    ~TLibAppBuilder();

    void UpdateInspector();
    void RenameComponent(const std::string& OldName, const std::string& NewName);
    void EditCommand(int Command);
    void Ignore() {}
    std::uintptr_t GetApplicationHandle() const { return 1; }
    void GetExeFileName(std::string& Result) const;
    void GetBaseRegKey(std::string& Result) const { Result = rkBaseRegKey; }
    bool IsToolSelected() const;
    void GetSelectedPaletteItem(std::string& Result) const;
    void FindPaletteItem(std::string_view ComponentClass, std::string& Result) const;
    void GetCurrentTime(int& A, int& B) const;
    void GetDesignerOptions(std::uint8_t (&Result)[16]) const;
    void GetMainWindowBounds(Rect& Result) const;
    void GetNewFormPosition(TPoint& Result) const;
    bool ControlsLocked() const;
    void ModalEditProperty(const std::string& A, const std::string& B);
    void OpenModule(const std::string& ModuleName, bool Flag);
    [[noreturn]] void RaiseError(const std::string& Message);
    void ClearToolSelection();
    void SelectionChanged();
    void ShowClassHelp(const std::string& ClassName);
    void SelectInspectorItem(const std::string& PropertyName);
    void ValidateActiveModule();
    void AddExpert(const std::string& Expert);
    void RemoveExpert(const std::string& Expert);
    int AddWizard();
    void RemoveWizard(int Index);
    TExpertServices* GetExpertServices() const { return ExpertServices; }
    void RebuildExpertMenu();
    void GetFileSystem(const std::string& Name, std::string& Result);
    void MakeBackupFileName(const std::string& FileName, std::string& Result);
    bool GetEnvironmentFlag();
    void CallWinHelp(int Command, int Data, int Flag);
    bool ValidateFormEdit();
    void FindPaletteItemByName(const std::string& Name, std::string& Result);

    // The automation properties of the main window.
    static std::vector<int> DesignForms(int Index);
    static int DesignFormCount();

private:
    template <typename Step>
    void guarded(Step step);
};
extern TLibAppBuilder* OstrelIDE;
void HandleLibraryException(const std::exception& E);

} // namespace ksb

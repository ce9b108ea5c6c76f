// The commands of the main menu and tool bars: where each goes and when it is enabled. Most hand one operation to the
// IDE packages; the program decides the routing of edit commands, the enabling rules and a few dialogs.
#include "ide/app/UI/AppMain.h"

#include "ide/app/UI/Splash.h"
#include "ide/packages/closed_files.h"

#include <filesystem>

namespace ksb {

namespace {

enum EditCommand : int {
    edit_undo = 0,
    edit_redo = 1,
    edit_cut = 2,
    edit_copy = 3,
    edit_paste = 4,
    edit_delete = 5,
    edit_select_all = 6,
    edit_bring_to_front = 8,
    edit_send_to_back = 9,
    edit_align_to_grid = 10,
    edit_flip_all = 11,
    edit_flip_selected = 12,
};

enum EditStateBit : int {
    can_undo = 1,
    can_redo = 2,
    can_cut = 4,
    can_copy = 8,
    can_paste = 16,
    can_delete = 32,
    can_select_all = 4096,
};

TCustomAction* action_of(TObject* sender)
{
    return dynamic_cast<TCustomAction*>(sender);
}

void enable(TObject* sender, bool enabled)
{
    if (TCustomAction* action = action_of(sender))
        action->set_enabled(enabled);
}

TProject* active_project()
{
    return Workspace ? Workspace->active : nullptr;
}

// A dialog of the packages, named for the log.
int package_dialog(const std::string& name)
{
    DialogRequest request{name, {}, mrCancel};
    return run_dialog(request);
}

// Runs the system help on a named help file for one call and puts the application's file back, also on failure.
template <typename Call>
void with_help_file(const std::string& file, Call call)
{
    std::string saved = Application->help_file;
    Application->help_file = file;
    try {
        call();
    } catch (...) {
        Application->help_file = saved;
        throw;
    }
    Application->help_file = saved;
}

constexpr int help_finder = 11;
constexpr int help_contents = 3;
constexpr int help_partial_key = 0x105;
constexpr int help_command_macro = 0x102;

} // namespace

TCustomForm* TAppBuilder::TopIDEForm() const
{
    // The screen's list is kept front to back, as the z-order.
    for (auto it = Screen->forms.rbegin(); it != Screen->forms.rend(); ++it) {
        TCustomForm* form = *it;
        if (form == this || !form->visible() || form->pop_up || form == SplashForm)
            continue;
        if (form->window_state == TWindowState::wsMinimized)
            continue;
        return form;
    }
    return nullptr;
}

int TAppBuilder::TopIDEWindow() const
{
    TCustomForm* form = TopIDEForm();
    return form ? form->window() : 0;
}

void TAppBuilder::BringTopWindowForward()
{
    bool main_active = Screen->active_form == this;
    bool dock_active = dynamic_cast<TToolDockForm*>(Screen->active_form) != nullptr;
    if (!main_active && !dock_active)
        return;
    if (TCustomForm* top = TopIDEForm()) {
        Screen->active_form = top;
        log_call("BringToFront " + top->name());
    }
}

bool TAppBuilder::ForwardToDesigner(int Command)
{
    TCustomForm* form = Screen->active_custom_form;
    if (!form || form->is_desktop_form() || !CompLib || !CompLib->loaded)
        return false;
    return CompLib->edit(Command);
}

int TAppBuilder::EditState() const
{
    TCustomForm* top = TopIDEForm();
    if (!top)
        return 0;
    if (auto* desktop = dynamic_cast<TDesktopForm*>(top))
        return desktop->edit_state();
    if (CompLib && CompLib->form_designer && top == Screen->active_custom_form)
        return CompLib->edit_state;
    return can_cut | can_copy | can_paste | can_delete;
}

bool TAppBuilder::ActiveDesignerFlag() const
{
    TCustomForm* top = TopIDEForm();
    return top && !top->is_desktop_form() && CompLib && CompLib->loaded && CompLib->form_designer &&
           top == Screen->active_custom_form;
}

bool TAppBuilder::EditWindowFlag() const
{
    return Editors->edit_window_exists && Editors->can_open_view;
}

bool TAppBuilder::ExecuteAction(std::string_view Name)
{
    TCustomAction* action = FindAction(Name);
    return action && action->execute();
}

TCustomAction* TAppBuilder::FindAction(std::string_view Name) const
{
    if (!ActionList1)
        return nullptr;
    for (TCustomAction* action : ActionList1->actions())
        if (same_text(action->name(), Name))
            return action;
    return nullptr;
}

// Edit routing: the designer first, then an IDE desktop form's own edit action, then the focused control.
namespace {

void route_edit(TAppBuilder& window, int command, std::uint32_t message)
{
    window.BringTopWindowForward();
    if (window.ForwardToDesigner(command))
        return;
    if (auto* desktop = dynamic_cast<TDesktopForm*>(Screen->active_form)) {
        desktop->edit_action(command);
        return;
    }
    if (TControl* control = Screen->active_control(); control && message != 0)
        control->perform(message, 0, 0);
}

} // namespace

void TAppBuilder::EditUndo(TObject*)
{
    route_edit(*this, edit_undo, WM_UNDO);
}
void TAppBuilder::EditRedo(TObject*)
{
    route_edit(*this, edit_redo, 0);
}
void TAppBuilder::EditCut(TObject*)
{
    route_edit(*this, edit_cut, WM_CUT);
}
void TAppBuilder::EditCopy(TObject*)
{
    route_edit(*this, edit_copy, WM_COPY);
}
void TAppBuilder::EditPaste(TObject*)
{
    route_edit(*this, edit_paste, WM_PASTE);
}
void TAppBuilder::EditDelete(TObject*)
{
    route_edit(*this, edit_delete, WM_CLEAR);
}

void TAppBuilder::EditSelectAllClick(TObject*)
{
    BringTopWindowForward();
    if (ForwardToDesigner(edit_select_all))
        return;
    if (auto* desktop = dynamic_cast<TDesktopForm*>(Screen->active_form)) {
        desktop->edit_action(edit_select_all);
        return;
    }
    TControl* control = Screen->active_control();
    if (!control)
        return;
    if (control->class_name() == "TComboBox")
        control->perform(CB_SETEDITSEL, 0, std::intptr_t(std::int32_t(0xFFFF0000)));
    else if (control->class_name() == "TEdit" || control->class_name() == "TMemo")
        control->perform(EM_SETSEL, 0, -1);
}

void TAppBuilder::EditAlignToGrid(TObject*)
{
    BringTopWindowForward();
    ForwardToDesigner(edit_align_to_grid);
}
void TAppBuilder::EditBringToFront(TObject*)
{
    BringTopWindowForward();
    ForwardToDesigner(edit_bring_to_front);
}
void TAppBuilder::EditSendToBack(TObject*)
{
    BringTopWindowForward();
    ForwardToDesigner(edit_send_to_back);
}
void TAppBuilder::EditFlipChildrenAll(TObject*)
{
    BringTopWindowForward();
    ForwardToDesigner(edit_flip_all);
}
void TAppBuilder::EditFlipChildrenSelected(TObject*)
{
    BringTopWindowForward();
    ForwardToDesigner(edit_flip_selected);
}
void TAppBuilder::EditAlign(TObject*)
{
    BringTopWindowForward();
    package_dialog("Alignment");
}
void TAppBuilder::EditSize(TObject*)
{
    BringTopWindowForward();
    package_dialog("Size");
}
void TAppBuilder::EditScale(TObject*)
{
    BringTopWindowForward();
    package_dialog("Scale");
}
void TAppBuilder::EditTabOrder(TObject*)
{
    BringTopWindowForward();
    package_dialog("TabOrder");
}
void TAppBuilder::EditCreationOrder(TObject*)
{
    BringTopWindowForward();
    package_dialog("CreationOrder");
}

void TAppBuilder::EditLockControls(TObject*)
{
    BringTopWindowForward();
    if (!EditLockControlsItem)
        return;
    bool locked = !EditLockControlsCommand->checked();
    EditLockControlsCommand->set_checked(locked);
    if (CompLib)
        CompLib->set_lock(locked);
}

void TAppBuilder::RunFormCommand(int Command)
{
    switch (Command & 0x7FFFFFFF) {
    case 0: EditAlign(this); break;
    case 1: EditSize(this); break;
    case 2: EditScale(this); break;
    case 3: EditTabOrder(this); break;
    case 4: EditCreationOrder(this); break;
    case 5: log_call("SaveSelectionAsTemplate"); break;
    default: break;
    }
}

void TAppBuilder::EditUndoCommandUpdate(TObject* Sender)
{
    if (TCustomAction* action = action_of(Sender)) {
        action->set_caption(ActiveDesignerFlag() ? strings::sUndeleteText : strings::sUndoText);
        action->set_enabled(EditState() & can_undo);
    }
}
void TAppBuilder::EditRedoCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_redo);
}
void TAppBuilder::EditCutCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_cut);
}
void TAppBuilder::EditCopyCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_copy);
}
void TAppBuilder::EditPasteCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_paste);
}
void TAppBuilder::EditDeleteCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_delete);
}
void TAppBuilder::EditSelectAllCommandUpdate(TObject* Sender)
{
    enable(Sender, EditState() & can_select_all);
}
void TAppBuilder::EditCommandUpdate(TObject* Sender)
{
    enable(Sender, ActiveDesignerFlag());
}
void TAppBuilder::EditMenuClick(TObject*)
{
    if (EditFlipChildrenItem)
        EditFlipChildrenItem->set_enabled(ActiveDesignerFlag());
}

// File commands.
void TAppBuilder::FileNew(TObject*)
{
    log_call("ProjectCreationMode 0");
    log_call("PackageCreationMode 1");
    package_dialog("Gallery 0");
}
void TAppBuilder::FileNewApplication(TObject*)
{
    log_call("ProjectCreationMode 0");
    if (!Workspace)
        Workspace = new TProjectGroup;
    Workspace->add_new_project("Project" + std::to_string(Workspace->project_count() + 1));
    log_call("NewProject");
}
void TAppBuilder::FileNewForm(TObject*)
{
    log_call("NewForm");
}
void TAppBuilder::FileNewDataModuleClick(TObject*)
{
    log_call("NewDataModule");
}
void TAppBuilder::FileNewUnit(TObject*)
{
    if (active_project())
        log_call("Project.NewUnit " + active_project()->name);
    else
        log_call("NewUnit");
}
void TAppBuilder::FileOpen(TObject*)
{
    log_call("ProjectCreationMode 0");
    log_call("PackageCreationMode 1");
    BringTopWindowForward();
    ExecuteOpenDialog("");
}
void TAppBuilder::ProjectOpen(TObject*)
{
    log_call("ProjectCreationMode 0");
    log_call("PackageCreationMode 1");
    BringTopWindowForward();
    package_dialog("ProjectOpen");
}
void TAppBuilder::FileSave(TObject*)
{
    BringTopWindowForward();
    if (Modules->active) {
        Modules->active->modified = false;
        log_call("Module.Save " + Modules->active->file_name);
    }
}
void TAppBuilder::FileSaveAs(TObject*)
{
    BringTopWindowForward();
    if (Modules->active)
        log_call("Module.SaveAs " + Modules->active->file_name);
}
void TAppBuilder::ProjectSaveAs(TObject*)
{
    BringTopWindowForward();
    if (active_project())
        log_call("Project.SaveAs " + active_project()->name);
}
void TAppBuilder::FileSaveAll(TObject*)
{
    Modules->save_all();
}
void TAppBuilder::FileClose(TObject*)
{
    BringTopWindowForward();
    TModule* module = Modules->active;
    TProject* project = active_project();
    if (module && project && module->file_name == project->file_name) {
        bool may_close = (!ExpertServices || ExpertServices->file_notification(5, project->file_name)) &&
                         ConfirmTerminateDebugging() && project->save_prompt();
        if (may_close)
            CloseProject();
        return;
    }
    if (module) {
        log_call("Module.Close " + module->file_name);
        ClosedFiles->add(ClosedHistory::files, module->file_name);
        std::erase_if(Modules->modules, [module](auto& m) { return m.get() == module; });
        // The module opened last of those still open takes its place, so that it can be closed in turn.
        Modules->active = Modules->modules.empty() ? nullptr : Modules->modules.back().get();
    }
}
void TAppBuilder::FileCloseAll(TObject*)
{
    if (CloseWorkspace())
        log_call("LooseProjects.Close");
}
void TAppBuilder::FilePrint(TObject*)
{
    TCustomForm* top = TopIDEForm();
    if (top && ActiveDesignerFlag())
        PrintActiveForm();
    else if (top && Editors->edit_window_exists)
        PrintEditorText();
}
void TAppBuilder::FileExit(TObject*)
{
    close();
}

namespace {

// Where the form's picture goes on the page, from the top left: the print dialog's first option keeps the form's
// size in inches, the second fits it to the page keeping its proportions, any other fills the page.
Rect form_print_place(const std::string& option, int image_width, int image_height, int form_pixels_per_inch,
                      const TPrinter& printer)
{
    int width = printer.page_width, height = printer.page_height;
    if (image_width <= 0 || image_height <= 0)
        return {0, 0, 0, 0};
    if (option == "1" && form_pixels_per_inch > 0) {
        width = int(std::int64_t(image_width) * printer.pixels_per_inch / form_pixels_per_inch);
        height = int(std::int64_t(image_height) * printer.pixels_per_inch / form_pixels_per_inch);
    } else if (option == "2") {
        width = int(std::int64_t(image_width) * printer.page_height / image_height);
        if (width >= printer.page_width) {
            width = printer.page_width;
            height = int(std::int64_t(image_height) * printer.page_width / image_width);
        } else {
            height = printer.page_height;
        }
    }
    return {0, 0, width, height};
}

} // namespace

void TAppBuilder::PrintActiveForm()
{
    DialogRequest request{"PrintForm", {}, mrCancel};
    if (run_dialog(request) != mrOk)
        return;
    int form_pixels_per_inch = 96;
    host::Bitmap image = CompLib->form_image(form_pixels_per_inch);
    TPrinter& printer = Printer();
    printer.begin_doc();
    try {
        printer.stretch_draw(
            form_print_place(request.fields["option"], image.width, image.height, form_pixels_per_inch, printer),
            image);
    } catch (...) {
        printer.end_doc();
        throw;
    }
    printer.end_doc();
}

void TAppBuilder::PrintEditorText()
{
    if (package_dialog("PrintSelection") == mrOk) {
        log_call("Print.EditView");
        log_call("PrintOptions.Save");
    } else {
        log_call("PrintOptions.Reload");
    }
}

void TAppBuilder::ExecuteOpenDialog(const std::string& FileName)
{
    // The list is this call's own and goes with it, whatever happens.
    std::unique_ptr<TOpenFilterList> filters = CreateOpenFilterList(*Modules);
    OpenFileDialog->filter = filters->filter();
    OpenFileDialog->title = SOpenFileTitle;
    OpenFileDialog->default_ext = "";
    OpenFileDialog->filter_index = 2;
    OpenFileDialog->help_context = 1429;
    OpenFileDialog->allow_multi_select = true;
    OpenFileDialog->file_name = FileName;
    if (!OpenFileDialog->execute())
        return;
    std::vector<std::string> extensions = filters->extensions(OpenFileDialog->filter_index);
    for (std::string name : OpenFileDialog->files) {
        std::filesystem::path path(name);
        if (!std::filesystem::exists(path) && !path.has_extension()) {
            for (const std::string& extension : extensions)
                if (std::filesystem::exists(name + extension)) {
                    name += extension;
                    break;
                }
        }
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        filters->open(name, OpenFileDialog->filter_index);
    }
}

void TAppBuilder::FileSaveActionUpdate(TObject* Sender)
{
    enable(Sender, Modules->active && !Modules->active->save_blocked);
}
void TAppBuilder::FileSaveAsActionUpdate(TObject* Sender)
{
    enable(Sender, Modules->active != nullptr);
}
void TAppBuilder::FilePrintCommandUpdate(TObject* Sender)
{
    enable(Sender, Modules->active != nullptr);
}
void TAppBuilder::FileSaveProjectAsActionUpdate(TObject* Sender)
{
    enable(Sender, active_project() != nullptr || Workspace != nullptr);
}
void TAppBuilder::FileSaveAllActionUpdate(TObject* Sender)
{
    enable(Sender, Modules->any_modified());
}
void TAppBuilder::FileCloseAllActionUpdate(TObject* Sender)
{
    enable(Sender, Modules->active != nullptr || Debugger->has_process());
}

// Search commands, each on the top edit window.
void TAppBuilder::SearchCommandUpdate(TObject* Sender)
{
    enable(Sender, Editors->edit_window_exists && Editors->editor_is_edit_control);
}
void TAppBuilder::SearchFind(TObject*)
{
    log_call("Editor.Find");
}
void TAppBuilder::SearchFileFind(TObject*)
{
    if (Editors->find_in_files_running) {
        Editors->find_in_files_running = false;
        log_call("FindInFiles.Cancel");
    } else {
        Editors->find_in_files_running = true;
        log_call("FindInFiles.Start");
    }
}
void TAppBuilder::SearchFileFindCommandUpdate(TObject* Sender)
{
    if (TCustomAction* action = action_of(Sender))
        action->set_caption(Editors->find_in_files_running ? strings::sCancelFindInFiles : strings::sStartFindInFiles);
}
void TAppBuilder::SearchReplace(TObject*)
{
    log_call("Editor.Replace");
}
void TAppBuilder::SearchSearchAgain(TObject*)
{
    log_call("Editor.SearchAgain");
}
void TAppBuilder::SearchIncrementalClick(TObject*)
{
    if (Editors->editor_is_edit_control)
        log_call("Editor.IncrementalSearch");
}
void TAppBuilder::SearchGoToItemClick(TObject*)
{
    log_call("Editor.GoToLine");
}

// View commands.
void TAppBuilder::create_debug_window(TIDEWindow*& window, const std::string& kind, bool focus)
{
    if (!window) {
        window = new TIDEWindow(Application, kind);
        window->free_notification(this);
    }
    if (focus)
        window->focus();
    else
        window->show();
}

void TAppBuilder::ViewProjectManager(TObject*)
{
    if (ProjectMgrForm)
        ProjectMgrForm->focus();
}
void TAppBuilder::ViewsPropInsp(TObject*)
{
    if (PropertyInspector && TopIDEForm() == PropertyInspector) {
        ViewToggleForm(this);
        return;
    }
    if (PropertyInspector)
        PropertyInspector->focus();
}
void TAppBuilder::ViewsAlignPalette(TObject*)
{
    if (AlignPalette)
        AlignPalette->focus();
}
void TAppBuilder::ViewComponentList(TObject*)
{
    create_debug_window(ComponentList, "ComponentList", true);
}
void TAppBuilder::ViewWindowList(TObject*)
{
    BringTopWindowForward();
    package_dialog("WindowList");
}
void TAppBuilder::ViewToggleForm(TObject*)
{
    if (Modules->active)
        log_call("Module.Toggle " + Modules->active->file_name);
}
void TAppBuilder::ViewModule(TObject*)
{
    if (!active_project())
        return;
    DialogRequest request{"ViewUnits " + strings::sViewModule + " 1641", {}, mrCancel};
    if (run_dialog(request) == mrOk && !request.fields["chosen"].empty())
        OpenFile(request.fields["chosen"], true, true);
}
void TAppBuilder::ViewForm(TObject*)
{
    if (!active_project())
        return;
    DialogRequest request{"ViewForms " + strings::sViewForm + " 1642", {}, mrCancel};
    if (run_dialog(request) == mrOk && !request.fields["chosen"].empty())
        OpenFile(request.fields["chosen"], true, true);
}
void TAppBuilder::ViewNewEditor(TObject*)
{
    log_call("Editor.NewWindow");
    Editors->edit_window_exists = true;
}
void TAppBuilder::ViewSwapSourceFormItemClick(TObject*)
{
    if (Modules->active)
        log_call("Module.SwapFormText " + Modules->active->file_name);
}
void TAppBuilder::ViewBreakpoints(TObject*)
{
    create_debug_window(BreakpointWindow, "BreakpointWindow", true);
}
void TAppBuilder::ViewCallStack(TObject*)
{
    create_debug_window(CallStackWindow, "CallStackWindow", true);
}
void TAppBuilder::ViewWatches(TObject*)
{
    create_debug_window(WatchWindow, "WatchWindow", true);
}
void TAppBuilder::ViewThreads(TObject*)
{
    create_debug_window(ThreadStatus, "ThreadStatus", true);
}
void TAppBuilder::ViewModules(TObject*)
{
    create_debug_window(ModulesView, "ModulesView", false);
}
void TAppBuilder::ViewCPU(TObject*)
{
    if (Debugger->has_process())
        create_debug_window(CPUView, "CPUView", true);
}

void TAppBuilder::ViewToggleFormCommandUpdate(TObject* Sender)
{
    enable(Sender, Modules->active && Modules->active->can_toggle);
}
void TAppBuilder::ViewUnitFormCommandUpdate(TObject* Sender)
{
    enable(Sender, active_project() != nullptr);
}
void TAppBuilder::ViewPrjMgrCommandUpdate(TObject* Sender)
{
    enable(Sender, active_project() != nullptr);
}
void TAppBuilder::ViewNewEditorCommandUpdate(TObject* Sender)
{
    enable(Sender, EditWindowFlag());
}
void TAppBuilder::ViewSwapSourceFormCommandUpdate(TObject* Sender)
{
    if (TCustomAction* action = action_of(Sender)) {
        action->set_caption(ActiveDesignerFlag() ? strings::SViewAsText : strings::SViewAsForm);
        action->set_enabled(Modules->active && Modules->active->has_form);
    }
}
void TAppBuilder::DebugCPUCommandUpdate(TObject* Sender)
{
    enable(Sender, Debugger->has_process());
}
void TAppBuilder::ViewCodeExplorerCommandUpdate(TObject* Sender)
{
    enable(Sender, Editors->edit_window_exists);
}
void TAppBuilder::ViewCommandsUpdate(TObject*)
{
    for (auto [name, update] : std::initializer_list<std::pair<const char*, void (TAppBuilder::*)(TObject*)>>{
             {"ViewToggleFormCommand", &TAppBuilder::ViewToggleFormCommandUpdate},
             {"ViewUnitCommand", &TAppBuilder::ViewUnitFormCommandUpdate},
             {"ViewFormCommand", &TAppBuilder::ViewUnitFormCommandUpdate},
             {"ViewPrjMgrCommand", &TAppBuilder::ViewPrjMgrCommandUpdate},
             {"ViewNewEditorCommand", &TAppBuilder::ViewNewEditorCommandUpdate},
             {"ViewSwapSourceFormCommand", &TAppBuilder::ViewSwapSourceFormCommandUpdate},
             {"DebugCPUCommand", &TAppBuilder::DebugCPUCommandUpdate}})
        if (TCustomAction* action = FindAction(name))
            (this->*update)(action);
}

// Project commands.
void TAppBuilder::ProjectAddFile(TObject*)
{
    BringTopWindowForward();
    if (active_project())
        package_dialog("AddToProject");
}
void TAppBuilder::ProjectRemoveFile(TObject*)
{
    BringTopWindowForward();
    if (active_project())
        package_dialog("RemoveFromProject");
}
void TAppBuilder::ImportTypeLibraryItemClick(TObject*)
{
    package_dialog("ImportTypeLibrary");
}
void TAppBuilder::ProjectAddRepository(TObject*)
{
    if (active_project())
        log_call("Repository.AddProject " + active_project()->name);
}
void TAppBuilder::ViewPrjSourceItemClick(TObject*)
{
    if (active_project())
        log_call("Project.ViewSource " + active_project()->name);
}
void TAppBuilder::ProjectCreatetarget(TObject*)
{
    BringTopWindowForward();
    log_call("ProjectCreationMode 1");
    log_call("PackageCreationMode 0");
    package_dialog("Gallery 1");
}
void TAppBuilder::ProjectOpenTarget(TObject*)
{
    BringTopWindowForward();
    log_call("ProjectCreationMode 1");
    log_call("PackageCreationMode 0");
    package_dialog("ProjectOpen");
}
void TAppBuilder::ProjectBuild(TObject*)
{
    if (TProject* project = active_project()) {
        log_call("Project.Build " + project->name);
        UpdateCaptionNow(strings::bsBuilding);
        if (project->make())
            UpdateCaptionNow(strings::bsBuilt);
    }
}
void TAppBuilder::ProjectInformation(TObject*)
{
    package_dialog("CompileInformation");
}
void TAppBuilder::ProjectCompileAll(TObject*)
{
    if (Workspace)
        Workspace->compile_all();
}
void TAppBuilder::ProjectBuildAll(TObject*)
{
    if (Workspace)
        Workspace->build_all();
}
void TAppBuilder::ProjectOptions(TObject*)
{
    BringTopWindowForward();
    if (active_project())
        package_dialog("ProjectOptions {AAE69AA0-BFC0-11D1-9F6F-0020AF3E69DB}");
    else
        package_dialog("DefaultProjectOptions");
}

void TAppBuilder::ProjectCommandsUpdate(TObject* Sender)
{
    TCustomAction* action = action_of(Sender);
    if (!action)
        return;
    TProject* project = active_project();
    const std::string& name = action->name();
    if (name == "ProjectViewSourceCommand") {
        action->set_enabled(project != nullptr);
    } else if (name == "ProjectAddCommand") {
        action->set_enabled(project && project->source_valid && project->can_add);
    } else if (name == "ProjectRemoveCommand") {
        action->set_enabled(project && project->source_valid && project->can_remove);
    } else if (name == "ProjectAddRepositoryCommand" || name == "ProjectCompileAllCommand" ||
               name == "ProjectBuildAllCommand") {
        action->set_enabled(project != nullptr || Workspace != nullptr);
    } else if (name == "ProjectBuildCommand") {
        action->set_enabled(project != nullptr);
        if (!project)
            action->set_caption(format(strings::sProjectBuildItem, {strings::sNoProjectLoaded}));
        else if (project->source_valid)
            action->set_caption(format(strings::sProjectBuildItem, {project->name}));
    } else if (name == "ProjectOptionsCommand") {
        action->set_enabled(project != nullptr || DefProject != nullptr);
    } else if (name == "ProjectInformationCommand") {
        bool compiled = project && (project->state_flags & flag_compiled);
        action->set_enabled(compiled);
        action->set_caption(
            format(strings::sProjectInformationItem, {compiled ? project->name : strings::sNoProjectLoaded}));
    } else {
        action->set_enabled(project != nullptr);
    }
    if (name == "ProjectCompileAllCommand" && ProjectCompileAllItem)
        ProjectCompileAllItem->set_caption(strings::ProjectCompileAllMenuCaption);
}

// Component commands.
void TAppBuilder::ComponentCommandsUpdate(TObject* Sender)
{
    TCustomAction* action = action_of(Sender);
    if (!action)
        return;
    if (action->name() == "ComponentInstallCompositeCommand")
        action->set_enabled(CompLib && (CompLib->edit_state & 8));
    else if (action->name() == "ComponentInstallPackagesCommand")
        action->set_enabled(active_project() != nullptr || DefProject != nullptr);
    else
        action->set_enabled(true);
}
void TAppBuilder::ComponentNew(TObject*)
{
    log_call("Expert.NewComponent");
}
void TAppBuilder::AddtoPackage1Click(TObject*)
{
    package_dialog("InstallComponent");
}
void TAppBuilder::ComponentImportAXC(TObject*)
{
    package_dialog("ImportActiveX");
}
void TAppBuilder::ComponentInstallComposite(TObject*)
{
    std::string class_name = CompLib ? CompLib->selection_class : "";
    if (!CompLib || !CompLib->selection_can_template)
        throw Exception(format(strings::sInvalidTemplateComponent, {class_name}));
    DialogRequest request{
        "ComponentName", {{"name", class_name + strings::sCompTemplate}, {"page", "Templates"}}, mrCancel};
    if (run_dialog(request) != mrOk)
        return;
    log_call("CompLib.WriteSelection");
    PaletteManager->add_template(request.fields["name"], request.fields["page"]);
    log_call("PaletteManager.Update");
    PaletteManager->save_layout();
    log_call("ComponentTemplates.Save");
}
void TAppBuilder::InstallPackagesClick(TObject*)
{
    BringTopWindowForward();
    package_dialog(active_project() ? "PackageOptions" : "DefaultPackageOptions");
}

// Tools commands.
void TAppBuilder::ToolsOptions(TObject*)
{
    BringTopWindowForward();
    if (DefaultOptionsDialogType.empty())
        throw EAssertionFailed("No Default Options dialog type");
    EnvironmentOptions->edit(DefaultOptionsDialogType);
}
void TAppBuilder::ToolsDebuggerOptionsCommandExecute(TObject*)
{
    BringTopWindowForward();
    EnvironmentOptions->edit("DebuggerOptionsDialog");
}
void TAppBuilder::ToolsGallery(TObject*)
{
    BringTopWindowForward();
    package_dialog("Repository");
}
void TAppBuilder::ToolsTools(TObject*)
{
    BringTopWindowForward();
    package_dialog("ConfigureTools");
}
void TAppBuilder::ExecuteUserTool(TObject* Sender)
{
    if (auto* item = dynamic_cast<TMenuItem*>(Sender))
        log_call("Tools.Run " + item->caption());
}

// Help commands.
void TAppBuilder::HelpCommandsUpdate(TObject* Sender)
{
    if (ExpertServices && dynamic_cast<TMenuItem*>(Sender))
        log_call("ExpertServices.UpdateMenu");
}
void TAppBuilder::HelpContents(TObject*)
{
    Application->help_command(help_finder, 0);
}
void TAppBuilder::HelpTopicSearch(TObject*)
{
    Application->help_command(help_partial_key, 0);
}
void TAppBuilder::HelpWhatsNewClick(TObject*)
{
    log_call("Editor.HelpTopic WhatsNew_topic");
}
void TAppBuilder::HelpGettingStartedClick(TObject*)
{
    Application->help_context(1208);
}
void TAppBuilder::HelpUsingPascalClick(TObject*)
{
    with_help_file("ost4op.hlp", [] { Application->help_command(help_finder, 0); });
}
void TAppBuilder::HelpDevelopingAppsClick(TObject*)
{
    Application->help_context(1210);
}
void TAppBuilder::HelpObjCompRefClick(TObject*)
{
    with_help_file("ksb4ocl.hlp", [] { Application->help_command(help_finder, 0); });
}
void TAppBuilder::HelpMornettPageCommandExecute(TObject*)
{
    log_call("OpenWebPage " + strings::sHomePage);
}
void TAppBuilder::ProgramsHomePage(TObject*)
{
    log_call("OpenWebPage " + strings::sProgramsWebPage);
}
void TAppBuilder::ProgGuide(TObject*)
{
    with_help_file("ksb4prog.hlp", [] { Application->help_command(help_finder, 0); });
}
void TAppBuilder::OclRef(TObject*)
{
    with_help_file("ksb4ocl.hlp", [] { Application->help_command(help_finder, 0); });
}
void TAppBuilder::RtlRef(TObject*)
{
    with_help_file("ksb4rtl.hlp", [] { Application->help_command(help_finder, 0); });
}
void TAppBuilder::HelpUsingHelp(TObject*)
{
    if (Application->help_command(help_contents, 0))
        Application->help_command(help_command_macro, std::string("HelpOn()"));
}
void TAppBuilder::HelpWinAPI(TObject*)
{
    with_help_file("Win32.hlp", [] { Application->help_command(help_contents, 0); });
}

// Published methods that the form does not bind.
void TAppBuilder::FileNewInheritedForm(TObject*)
{
    if (active_project())
        package_dialog("Gallery 0");
}
void TAppBuilder::FileNewPackage(TObject*)
{
    log_call("NewPackage");
}
void TAppBuilder::ProjectNew(TObject*)
{
    log_call("NewProject");
}
void TAppBuilder::ProjectMake(TObject*)
{
    if (active_project())
        active_project()->make();
}
void TAppBuilder::ProjectSave(TObject*)
{
    if (active_project())
        log_call("Project.Save " + active_project()->name);
}
void TAppBuilder::ProjectClose(TObject*)
{
    CloseProject();
}
void TAppBuilder::ViewWorkspaceSourceItemClick(TObject*)
{
    log_call("Workspace.ViewSource");
}
void TAppBuilder::NextMessageClick(TObject*)
{
    log_call("Messages.Next");
}
void TAppBuilder::PrevMessageClick(TObject*)
{
    log_call("Messages.Previous");
}
void TAppBuilder::ClearMessagesClick(TObject*)
{
    log_call("Messages.Clear");
}
void TAppBuilder::ConfigSpeedbar(TObject*) {}
void TAppBuilder::SpeedLocalPopup(TObject*) {}
void TAppBuilder::FileSend(TObject*) {}
void TAppBuilder::EditObjectVerb(TObject*) {}
void TAppBuilder::FileNewLibrary(TObject*)
{
    throw EAssertionFailed("DLL created by obsolete function");
}
void TAppBuilder::FileNewConsoleApp(TObject*)
{
    throw EAssertionFailed("Console App created by obsolete function");
}
void TAppBuilder::FileNewTextFile(TObject*)
{
    throw EAssertionFailed("Text file created by obsolete function");
}

} // namespace ksb

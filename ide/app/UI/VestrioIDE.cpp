// The IDE services object and the component library's call-backs: the two doors through which the packages reach the
// main window.
#include "ide/app/UI/AppMain.h"

#include "ide/app/UI/Splash.h"

#include <ctime>

namespace ksb {

TLibAppBuilder* OstrelIDE = nullptr;

void TVestrioIDE::CompileActiveProject(int A, int B)
{
    if (Workspace)
        Workspace->compile_active(A, B);
}

bool TVestrioIDE::CloseAll()
{
    bool closed = owner_->CloseWorkspace();
    if (closed)
        log_call("LooseProjects.Close");
    return closed;
}

bool TVestrioIDE::ConfirmTerminate()
{
    return ConfirmTerminateDebugging();
}

void TVestrioIDE::UpdateInspector()
{
    log_call("PropertyInspector.Update");
}

void* TVestrioIDE::FindNamedObject(std::string_view Name) const
{
    std::string_view short_name = Name.substr(0, 255);
    static const std::pair<const char*, void* (*)(TAppBuilder*)> fields[] = {
        {"ControlBar1", [](TAppBuilder* o) -> void* { return &o->ControlBar1; }},
        {"StandardToolBar", [](TAppBuilder* o) -> void* { return &o->StandardToolBar; }},
        {"ViewToolBar", [](TAppBuilder* o) -> void* { return &o->ViewToolBar; }},
        {"MenuBar", [](TAppBuilder* o) -> void* { return &o->MenuBar; }},
        {"CustomToolBar", [](TAppBuilder* o) -> void* { return &o->CustomToolBar; }},
        {"DebugToolBar", [](TAppBuilder* o) -> void* { return &o->DebugToolBar; }},
        {"PaletteBar", [](TAppBuilder* o) -> void* { return &o->PaletteBar; }},
        {"TabControl", [](TAppBuilder* o) -> void* { return &o->TabControl; }},
        {"PageScroller1", [](TAppBuilder* o) -> void* { return &o->PageScroller1; }},
        {"MainMenu1", [](TAppBuilder* o) -> void* { return &o->MainMenu1; }},
        {"ImageList1", [](TAppBuilder* o) -> void* { return &o->ImageList1; }},
        {"ActionList1", [](TAppBuilder* o) -> void* { return &o->ActionList1; }},
        {"ToolbarActionList", [](TAppBuilder* o) -> void* { return &o->ToolbarActionList; }},
        {"PropertyInspector", [](TAppBuilder* o) -> void* { return &o->PropertyInspector; }},
        {"AlignPalette", [](TAppBuilder* o) -> void* { return &o->AlignPalette; }},
        {"WatchWindow", [](TAppBuilder* o) -> void* { return &o->WatchWindow; }},
        {"BreakpointWindow", [](TAppBuilder* o) -> void* { return &o->BreakpointWindow; }},
        {"CallStackWindow", [](TAppBuilder* o) -> void* { return &o->CallStackWindow; }},
        {"ThreadStatus", [](TAppBuilder* o) -> void* { return &o->ThreadStatus; }},
        {"ComponentList", [](TAppBuilder* o) -> void* { return &o->ComponentList; }},
        {"ModulesView", [](TAppBuilder* o) -> void* { return &o->ModulesView; }},
        {"ProjectMgrForm", [](TAppBuilder* o) -> void* { return &o->ProjectMgrForm; }},
    };
    for (auto& [name, address] : fields)
        if (same_text(name, short_name))
            return address(owner_);
    for (auto& [name, reference] : named_objects_)
        if (same_text(name, Name))
            return reference;
    return nullptr;
}

int TVestrioIDE::RegisterNamedObject(std::string_view Name, void* Reference)
{
    for (std::size_t i = 0; i < named_objects_.size(); ++i)
        if (same_text(named_objects_[i].first, Name))
            return int(i);
    named_objects_.emplace_back(std::string(Name), Reference);
    return int(named_objects_.size()) - 1;
}

void TVestrioIDE::UnregisterObject(void* Reference)
{
    for (auto it = named_objects_.begin(); it != named_objects_.end(); ++it)
        if (it->second == Reference) {
            named_objects_.erase(it);
            return;
        }
}

void TVestrioIDE::ShowProjectManager()
{
    if (owner_->ProjectMgrForm)
        owner_->ProjectMgrForm->focus();
}

void TVestrioIDE::ShowPropertyInspector()
{
    if (owner_->PropertyInspector)
        owner_->PropertyInspector->show();
}

void TVestrioIDE::FreeSplash()
{
    ksb::FreeSplash();
}

void TVestrioIDE::RepaintSplash()
{
    ksb::RepaintSplash();
}

void TVestrioIDE::UpdateCaption(const std::string& BuildState)
{
    if (AppBuilder)
        AppBuilder->UpdateCaptionNow(BuildState);
}

bool TVestrioIDE::ExecuteCompile()
{
    for (const char* name : {"ProjectCompileCommand", "ProjectMakeCommand"})
        if (TCustomAction* action = owner_->FindAction(name))
            return action->execute();
    return false;
}

void HandleLibraryException(const std::exception& E)
{
    if (CompLib)
        CompLib->report_error(E.what());
}

template <typename Step>
void TLibAppBuilder::guarded(Step step)
{
    try {
        step();
    } catch (const std::exception& error) {
        HandleLibraryException(error);
    }
}

TLibAppBuilder::TLibAppBuilder()
{
    CompLib = InitLibrary(this);
}

TLibAppBuilder::~TLibAppBuilder()
{
    log_call("DesignPackages.Clear");
    delete CompLib;
    CompLib = nullptr;
}

void TLibAppBuilder::UpdateInspector()
{
    guarded([] { log_call("PropertyInspector.Update"); });
}

void TLibAppBuilder::RenameComponent(const std::string& OldName, const std::string& NewName)
{
    guarded([&] { log_call("PropertyInspector.Rename " + OldName + " " + NewName); });
}

void TLibAppBuilder::EditCommand(int Command)
{
    guarded([&] {
        if (AppBuilder)
            AppBuilder->RunFormCommand(Command);
    });
}

void TLibAppBuilder::GetExeFileName(std::string& Result) const
{
    Result = StartupDir + "ksb";
}

bool TLibAppBuilder::IsToolSelected() const
{
    return AppBuilder && AppBuilder->ComponentPalette && AppBuilder->ComponentPalette->selected >= 0;
}

void TLibAppBuilder::GetSelectedPaletteItem(std::string& Result) const
{
    Result.clear();
    if (!IsToolSelected())
        return;
    auto names = AppBuilder->ComponentPalette->components();
    Result = names[std::size_t(AppBuilder->ComponentPalette->selected)];
}

void TLibAppBuilder::FindPaletteItem(std::string_view ComponentClass, std::string& Result) const
{
    Result.clear();
    if (!PaletteManager)
        return;
    for (auto& page : PaletteManager->pages)
        for (auto& name : page.components)
            if (same_text(name, ComponentClass))
                Result = name;
}

void TLibAppBuilder::GetCurrentTime(int& A, int& B) const
{
    std::time_t now = std::time(nullptr);
    A = int(now / 86400);
    B = int(now % 86400);
}

void TLibAppBuilder::GetDesignerOptions(std::uint8_t (&Result)[16]) const
{
    std::copy(std::begin(EnvironmentOptions->designer_options), std::end(EnvironmentOptions->designer_options), Result);
}

void TLibAppBuilder::GetMainWindowBounds(Rect& Result) const
{
    Result = AppBuilder ? AppBuilder->bounds_rect() : Rect{};
}

void TLibAppBuilder::GetNewFormPosition(TPoint& Result) const
{
    if (!AppBuilder)
        return;
    TControl* inspector = AppBuilder->PropertyInspector;
    // The form that holds the inspector: the inspector itself unless it is docked into another window.
    TControl* holder = inspector;
    if (inspector && inspector->parent())
        holder = inspector->form();
    Rect f = holder ? holder->bounds_rect() : Rect{};
    TMonitor m = Screen->monitor_of(f);
    Result.x = f.right < m.left + m.width / 2 ? f.right : AppBuilder->left();
    Result.y = AppBuilder->top() < m.top + m.height / 2 ? AppBuilder->bottom() : 10;
}

bool TLibAppBuilder::ControlsLocked() const
{
    return AppBuilder && AppBuilder->EditLockControlsCommand && AppBuilder->EditLockControlsCommand->checked();
}

void TLibAppBuilder::ModalEditProperty(const std::string& A, const std::string& B)
{
    guarded([&] { log_call("PropertyInspector.ModalEdit " + A + " " + B); });
}

void TLibAppBuilder::OpenModule(const std::string& ModuleName, bool Flag)
{
    guarded([&] {
        if (!Workspace)
            return;
        for (auto& project : Workspace->projects) {
            log_call("Project.OpenModule " + project->name + " " + ModuleName + " 2 " + (Flag ? "1" : "0"));
            if (project->option_bool("Opens:" + ModuleName))
                return;
        }
    });
}

void TLibAppBuilder::RaiseError(const std::string& Message)
{
    throw Exception(Message);
}

void TLibAppBuilder::ClearToolSelection()
{
    if (AppBuilder && AppBuilder->ComponentPalette)
        AppBuilder->ComponentPalette->selected = -1;
}

void TLibAppBuilder::SelectionChanged()
{
    guarded([] { log_call("PropertyInspector.SelectionChanged"); });
}

void TLibAppBuilder::ShowClassHelp(const std::string& ClassName)
{
    log_call("ClassHelp " + ClassName);
}

void TLibAppBuilder::SelectInspectorItem(const std::string& PropertyName)
{
    guarded([&] { log_call("PropertyInspector.Select " + PropertyName); });
}

void TLibAppBuilder::ValidateActiveModule()
{
    guarded([] {
        if (Modules && Modules->active && Modules->active->is_unit)
            Modules->active->validate();
    });
}

void TLibAppBuilder::AddExpert(const std::string& Expert)
{
    guarded([&] {
        if (ExpertServices)
            log_call("ExpertServices.Register " + Expert);
    });
}

void TLibAppBuilder::RemoveExpert(const std::string& Expert)
{
    guarded([&] {
        if (ExpertServices)
            log_call("ExpertServices.Unregister " + Expert);
    });
}

int TLibAppBuilder::AddWizard()
{
    return ExpertServices ? ExpertServices->add_wizard() : -1;
}

void TLibAppBuilder::RemoveWizard(int Index)
{
    if (ExpertServices)
        log_call("ExpertServices.RemoveWizard " + std::to_string(Index));
}

void TLibAppBuilder::RebuildExpertMenu()
{
    guarded([] {
        if (ExpertServices && AppBuilder)
            ExpertServices->rebuild_menu(AppBuilder->HelpProgGuideSeparater);
    });
}

void TLibAppBuilder::GetFileSystem(const std::string& Name, std::string& Result)
{
    Result.clear();
    guarded([&] { Result = Name.empty() ? "" : "FileSystem:" + Name; });
}

void TLibAppBuilder::MakeBackupFileName(const std::string& FileName, std::string& Result)
{
    guarded([&] { Result = FileName + ".~bak"; });
}

bool TLibAppBuilder::GetEnvironmentFlag()
{
    bool flag = false;
    guarded([&] { flag = EnvironmentOptions->option("AutoSave"); });
    return flag;
}

void TLibAppBuilder::CallWinHelp(int Command, int Data, int)
{
    Application->help_command(Command, Data);
}

bool TLibAppBuilder::ValidateFormEdit()
{
    if (!Modules || !Modules->active || !Modules->active->is_unit)
        return false;
    log_call("Module.ValidateFormEdit " + Modules->active->file_name);
    return true;
}

void TLibAppBuilder::FindPaletteItemByName(const std::string& Name, std::string& Result)
{
    FindPaletteItem(Name, Result);
    if (Result.empty())
        Result = "Unknown:" + Name; // the palette manager's placeholder for a class it does not know
}

std::vector<int> TLibAppBuilder::DesignForms(int Index)
{
    if (!CompLib || Index < 0 || Index >= int(CompLib->design_forms.size()))
        return {};
    return {0, CompLib->design_forms[std::size_t(Index)]};
}

int TLibAppBuilder::DesignFormCount()
{
    return CompLib ? int(CompLib->design_forms.size()) : 0;
}

} // namespace ksb

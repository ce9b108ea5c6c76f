// Start-up and shut-down of the program's units.
#include "ide/app/UI/Startup.h"

#include "ide/app/UI/AppMain.h"
#include "ide/app/UI/HeapMon.h"
#include "ide/app/UI/Splash.h"

namespace ksb {

void InitializeUnits(const std::string& program, const std::vector<std::string>& arguments,
                     std::unique_ptr<ide::host::WindowHost> host)
{
    clear_call_log();
    new TApplication(nullptr);
    Screen = new TScreen(nullptr);
    Application->exe_name = program;
    Application->parameters = arguments;
    Application->initialize(std::move(host));
    log_call("Platform.Initialization");
    InstallHeapMonitor();
    log_call("HeapMon.Initialization");
    initialize_packages();
    log_call("Packages.Initialization");
    SplashInitialization();
    AppMainInitialization();
}

void ProgramMain(bool run)
{
    log_call("ProgramMain");
    log_call("Application.Initialize");
    EnvironmentOptions = new TEnvironmentOptions(Application);
    EditorActionLists = new TEditorActionLists(Application);
    log_call("EditorActionLists.Create");
    TAppBuilder* window = TAppBuilder::Create(Application);
    Application->main_form = window;
    if (run)
        Application->run();
}

void FinalizeUnits()
{
    delete Application;
    delete Screen;
    Screen = nullptr;
    EnvironmentOptions = nullptr;
    EditorActionLists = nullptr;
    AppMainFinalization();
    FreeSplash();
    finalize_packages();
}

} // namespace ksb

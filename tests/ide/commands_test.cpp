// The main window's commands: which are enabled in each state of the debugger and the project, where each one goes,
// and the run and step requests that become a make and a debugger call.
#include "ide_run.h"

#include "ide/packages/call_log.h"
#include "platform/debugging.h"
#include "tests/harness/workspace.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace ksb::test {
namespace {

using namespace ide::packages;

enum class State { idle, stopped, running, no_project };

void enter(State state)
{
    if (state == State::no_project) {
        delete Workspace;
        Workspace = nullptr;
        return;
    }
    Workspace->active->state_flags = 1;
    if (state == State::idle)
        return;
    TDebugProcess process{1001, "Project1.exe", Workspace->active};
    Debugger->processes.push_back(process);
    Debugger->current_process = 0;
    Debugger->source_position = SourcePosition{"Unit1.cpp", 12};
    Debugger->process_state = state == State::stopped ? stopped : running;
}

struct EnablingCase {
    const char* action;
    bool idle, stopped, running, no_project;
};

TEST(Commands, EnableByTheirRulesInEachState)
{
    const EnablingCase cases[] = {
        {"RunRunCommand", true, true, false, false},
        {"RunParametersCommand", true, true, true, true},
        {"RunStepOverCommand", true, true, false, false},
        {"RunTraceIntoCommand", true, true, false, false},
        {"RunTraceToSourceCommand", true, true, false, false},
        {"RunGotoCursorCommand", true, true, false, false},
        {"RunUntilReturnCommand", false, true, false, false},
        {"RunShowCSIPCommand", false, true, false, false},
        {"RunEvalModCommand", true, true, false, true},
        {"RunPauseCommand", false, false, true, false},
        {"RunResetCommand", false, true, true, false},
        {"RunAddWatchCommand", true, true, true, false},
        {"RunAddSourceBreakpointCommand", true, true, true, false},
        {"RunAddAddressBreakpointCommand", false, true, true, false},
        {"ProjectBuildCommand", true, true, true, false},
        {"ProjectViewSourceCommand", true, true, true, false},
        {"ProjectOptionsCommand", true, true, true, true},
        {"ViewUnitCommand", true, true, true, false},
        {"DebugCPUCommand", false, true, true, false},
        {"FileCloseAllCommand", false, true, true, false},
        {"FileSaveCommand", false, false, false, false},
        {"ComponentNewCommand", true, true, true, true},
        {"EditCopyCommand", false, false, false, false},
    };
    for (State state : {State::idle, State::stopped, State::running, State::no_project}) {
        SettingsDirectory settings;
        IdeRun run;
        enter(state);
        run.settle();
        for (const EnablingCase& c : cases) {
            bool expected = state == State::idle      ? c.idle
                            : state == State::stopped ? c.stopped
                            : state == State::running ? c.running
                                                      : c.no_project;
            EXPECT_EQ(run.action(c.action).enabled(), expected) << c.action << " in state " << int(state);
        }
    }
}

TEST(Commands, StepOverWhenIdleMakesAndStartsTheProgramAndWhenStoppedSteps)
{
    SettingsDirectory settings;
    IdeRun run;
    clear_call_log();
    run.action("RunStepOverCommand").execute();
    int make = find_call("Project.Make Project1");
    ASSERT_GE(make, 0);
    EXPECT_GT(find_call("Debugger.Run mode=2", make), make);
    EXPECT_EQ(Debugger->process_state, running);
    EXPECT_EQ(run.window().state_text, strings::sRunningState);

    Debugger->source_position = SourcePosition{"Unit1.cpp", 7};
    Debugger->set_state(stopped);
    EXPECT_EQ(run.window().state_text, strings::sStoppedState);
    EXPECT_TRUE(run.log_has("Editor.Show Unit1.cpp:7 mode=3"));
    clear_call_log();
    run.action("RunStepOverCommand").execute();
    EXPECT_GE(find_call("Debugger.Run mode=5"), 0);
    EXPECT_LT(find_call("Project.Make"), 0) << "compiled and unchanged: no make";
}

TEST(Commands, RunOfALibraryWithoutHostFails)
{
    SettingsDirectory settings;
    IdeRun run;
    Workspace->active->options["GenDll"] = "1";
    try {
        run.action("RunRunCommand").execute();
        ADD_FAILURE() << "ran";
    } catch (const ocl::Exception& error) {
        EXPECT_EQ(error.what(), strings::sNoHostApplication);
    }
    EXPECT_LT(find_call("Debugger.Run"), 0);
    Workspace->active->options["HostApplication"] = "host.exe";
    run.action("RunRunCommand").execute();
    EXPECT_TRUE(run.log_has("Debugger.Run mode=0 line=0 file= params= host=host.exe"));
}

TEST(Commands, AnsweringNoToModifiedSourcesRunsTheOldProgramWithoutAskingAgain)
{
    SettingsDirectory settings;
    IdeRun run;
    TProject& project = *Workspace->active;
    project.state_flags = 1 | 2 | 16; // compiled, changed since, being debugged
    project.sources_modified = true;
    int asked = 0;
    ocl::set_message_box_answerer([&](ocl::MessageBoxRequest& request) {
        asked += request.text == strings::sSourceModified;
        return int(ocl::mrNo);
    });
    run.action("RunRunCommand").execute();
    run.action("RunRunCommand").execute();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(project.state_flags & 32);
    EXPECT_LT(find_call("Project.Make"), 0);
    Debugger->reset_all(); // the program ends: the next change asks again
    EXPECT_FALSE(project.state_flags & 32);
}

// The process number that the log gives for a program started without the debugger.
qz::debugging::DWORD started_process()
{
    int line = find_call("CreateProcess ");
    if (line < 0)
        return 0;
    const std::string& text = call_log()[std::size_t(line)];
    return qz::debugging::DWORD(std::stoul(text.substr(text.rfind(' ') + 1)));
}

// Waits for a program that `qzrun` runs to end.
void wait_for_end(qz::debugging::DWORD process_id)
{
    namespace os = qz::debugging;
    os::HANDLE process = os::OpenProcess(os::PROCESS_QUERY_INFORMATION, false, process_id);
    ASSERT_TRUE(process) << "no program " << process_id;
    EXPECT_EQ(os::WaitForSingleObject(process, 60'000), os::WAIT_OBJECT_0) << "the program did not end";
    os::CloseHandle(process);
}

TEST(Commands, WithoutIntegratedDebuggingRunStartsTheTargetAndStepOverIsOff)
{
    const char* path = std::getenv("PATH");
    setenv("PATH", (qz::test::built_file("bin") + ":" + (path ? path : "")).c_str(), 1);
    qz::test::Workspace folder;
    // The program starts in the directory of the one that starts it, so it is told where to write.
    folder.write("target.c", "#include <stdio.h>\n"
                             "int main(int argc, char** argv)\n"
                             "{\n"
                             "    FILE* file = fopen(argv[argc - 1], \"w\");\n"
                             "    fprintf(file, \"%d arguments\", argc);\n"
                             "    return fclose(file);\n"
                             "}\n");
    ASSERT_EQ(folder.run("qzc32 -q -etarget.exe target.c").status, 0);
    SettingsDirectory settings;
    IdeRun run;
    Debugger->integrated_debugging = false;
    Workspace->active->target_file = folder.path("target.exe");
    std::string parameters = folder.path("ran.txt");
    Workspace->active->options["RunParams"] = parameters;
    run.settle();
    EXPECT_FALSE(run.action("RunStepOverCommand").enabled());
    run.action("RunRunCommand").execute();
    EXPECT_TRUE(run.log_has("CreateProcess \"" + folder.path("target.exe") + "\" " + parameters));
    EXPECT_LT(find_call("Debugger.Run"), 0);
    wait_for_end(started_process());
    EXPECT_EQ(folder.read("ran.txt"), "2 arguments");

    // A target that is not there is the system's error, and so is a run without debugging that cannot start.
    Workspace->active->target_file = folder.path("missing.exe");
    clear_call_log();
    try {
        run.action("RunRunCommand").execute();
        ADD_FAILURE() << "a missing target ran";
    } catch (const ocl::Exception& error) {
        EXPECT_STREQ(error.what(), "System Error. Code: 2.\nThe system cannot find the file specified");
    }
    EXPECT_LT(find_call("CreateProcess"), 0);
    Workspace->active->options["ImageDebugInfo"] = "1";
    ocl::clear_shown_message_boxes();
    run.window().RunWithoutDebugging("");
    ASSERT_EQ(ocl::shown_message_boxes().size(), 1u);
    EXPECT_EQ(ocl::shown_message_boxes()[0].text,
              format(strings::sErrorExecCom, {" \"" + folder.path("missing.exe") + "\" " + parameters, "2"}));
}

TEST(Commands, TheProcessMenuAndTheParametersDialog)
{
    SettingsDirectory settings;
    IdeRun run;
    enter(State::no_project);
    run.window().ProcessMenuPopup(nullptr);
    ocl::TMenuItem& items = run.window().ProcessMenu->items();
    ASSERT_EQ(items.count(), 1);
    EXPECT_EQ(items.items()[0]->caption(), strings::sNoProcessCaption);

    set_dialog_answerer([](DialogRequest& request) {
        request.fields["HostApplication"] = ":1234";
        request.result = 6; // Load
    });
    run.action("RunParametersCommand").execute();
    EXPECT_TRUE(run.log_has("Debugger.Attach 1234"));
}

TEST(Commands, CaptionsFollowTheState)
{
    SettingsDirectory settings;
    IdeRun run;
    enter(State::no_project);
    run.settle();
    EXPECT_EQ(run.action("ProjectBuildCommand").caption(), "&Build (no project)");
    EXPECT_EQ(run.action("SearchFileFindCommand").caption(), strings::sStartFindInFiles);
    run.window().SearchFileFind(nullptr);
    run.settle();
    EXPECT_EQ(run.action("SearchFileFindCommand").caption(), strings::sCancelFindInFiles);
    run.window().SearchFileFind(nullptr);
    EXPECT_TRUE(run.log_has("FindInFiles.Cancel"));
}

// The build state shows how long the make took, as the compiler's stop-watch says.
TEST(Commands, BuildShowsTheStopWatchsTimeInTheCaption)
{
    SettingsDirectory settings;
    IdeRun run;
    ocl::Application->title = "Ksb";
    CompilerStopWatch.seconds = 7.5;
    run.action("ProjectBuildCommand").execute();
    std::string reading = FormatStopWatch(CompilerStopWatch);
    EXPECT_NE(reading, FormatStopWatch({7.5})) << "the make started the stop-watch again";
    reading.erase(0, reading.find_first_not_of(' '));
    EXPECT_EQ(run.window().caption(), "Ksb - Project1 [" + format(strings::bsBuilt, {reading}) + "]");
}

TEST(Commands, EnvironmentOptionsNeedARegisteredDialogType)
{
    SettingsDirectory settings;
    IdeRun run;
    run.action("ToolsOptionsCommand").execute();
    EXPECT_TRUE(run.log_has("EnvironmentOptions.Edit " + DefaultOptionsDialogType));
    DefaultOptionsDialogType.clear();
    EXPECT_THROW(
        {
            try {
                run.window().ToolsOptions(nullptr);
            } catch (const ocl::EAssertionFailed& failure) {
                EXPECT_STREQ(failure.what(), "No Default Options dialog type");
                throw;
            }
        },
        ocl::EAssertionFailed);
}

// A control that records the messages it receives.
class RecordingEdit : public ocl::TControl {
public:
    using TControl::TControl;
    std::string_view class_name() const override { return "TComboBox"; }
    void window_proc(ocl::TMessage& message) override { received.push_back(message); }
    std::vector<ocl::TMessage> received;
};

TEST(Commands, EditCommandsGoToADesktopFormsActionOrToTheFocusedControl)
{
    SettingsDirectory settings;
    IdeRun run;
    auto* desktop = new TIDEWindow(ocl::Application, "WatchWindow");
    desktop->show();
    ocl::Screen->active_form = desktop;
    run.action("EditCopyCommand").on_execute(nullptr);
    EXPECT_TRUE(run.log_has("DesktopForm.EditAction 3"));

    auto* plain = new ocl::TForm(ocl::Application);
    auto* edit = new RecordingEdit(plain);
    edit->set_parent(plain);
    plain->active_control = edit;
    plain->show();
    ocl::Screen->active_form = plain;
    run.action("EditCopyCommand").on_execute(nullptr);
    run.action("EditSelectAllCommand").on_execute(nullptr);
    ASSERT_EQ(edit->received.size(), 2u);
    EXPECT_EQ(edit->received[0].msg, ocl::WM_COPY);
    EXPECT_EQ(edit->received[1].msg, ocl::CB_SETEDITSEL);
    EXPECT_EQ(edit->received[1].lparam, std::intptr_t(std::int32_t(0xFFFF0000)));
}

TEST(Commands, OpenTrimsATrailingDotAndTriesTheFiltersExtensions)
{
    SettingsDirectory settings;
    IdeRun run;
    std::string folder = settings.path();
    std::ofstream(folder + "/unit.cpp") << "int x;\n";
    OpenFile(folder + "/readme.txt", true, true); // an open module of a kind that no entry covers
    std::string offered;
    int offered_index = 0;
    ocl::set_file_dialog_answerer([&](ocl::TOpenDialog& dialog) {
        offered = dialog.filter, offered_index = dialog.filter_index;
        dialog.files = {folder + "/unit", folder + "/notes."};
        return true;
    });
    run.action("FileOpenCommand").execute();
    // The dialog opens on the sources, so that a folder's .cpp files can be picked; the package's list adds the
    // kinds of the open modules.
    EXPECT_EQ(offered, "Project groups and projects (*.bpg;*.bpr)|*.bpg;*.bpr|"
                       "C++ and C files (*.cpp;*.c;*.h;*.hpp)|*.cpp;*.c;*.h;*.hpp|Forms (*.dfm)|*.dfm|"
                       "Files like readme.txt (*.txt)|*.txt|Any file (*.*)|*.*");
    EXPECT_EQ(offered_index, 2);
    std::vector<std::string> open;
    for (const auto& module : Modules->modules)
        open.push_back(module->file_name);
    EXPECT_EQ(open, (std::vector<std::string>{folder + "/readme.txt", folder + "/unit.cpp", folder + "/notes"}));
}

// Every command with a handler reaches an operation: something of the packages is called, a dialog or message
// box comes up, or the window's state changes.
TEST(Commands, EveryCommandReachesItsOperation)
{
    const std::set<std::string> with_own_effect = {
        "FileExitCommand",   "ViewToggleFormCommand",    "FileSaveCommand",
        "FileSaveAsCommand", "FileCloseCommand",         "ViewSwapSourceFormCommand",
        "FilePrintCommand",  "SearchIncrementalCommand", "DebugCPUCommand"}; // the CPU view opens only with a process
    SettingsDirectory settings;
    IdeRun run;
    OpenFile("Unit1.cpp", true, true);
    Editors->edit_window_exists = true;
    // A desktop form is active and a designed form is the active custom form, so edit commands have a target.
    auto* desktop = new TIDEWindow(ocl::Application, "WatchWindow");
    desktop->show();
    auto* designed = new ocl::TForm(ocl::Application);
    ocl::Screen->active_custom_form = designed;
    std::vector<std::string> names;
    for (ocl::TCustomAction* action : run.window().ActionList1->actions())
        if (action->on_execute)
            names.push_back(action->name());
    ASSERT_GT(names.size(), 100u);
    for (const std::string& name : names) {
        if (name == "FileExitCommand")
            continue;
        std::size_t lines = call_log().size();
        std::size_t boxes = ocl::shown_message_boxes().size();
        std::size_t help = ocl::Application->help_calls.size();
        ocl::Screen->active_form = desktop;
        try {
            run.action(name).on_execute(&run.action(name));
        } catch (const std::exception&) {
            continue; // raised to the application's handler: an operation that refused
        }
        bool reached = call_log().size() > lines || ocl::shown_message_boxes().size() > boxes ||
                       ocl::Application->help_calls.size() > help;
        EXPECT_TRUE(reached || with_own_effect.count(name)) << name;
        if (!Workspace) {
            Workspace = new TProjectGroup;
            Workspace->add_new_project("Project1");
        }
        if (!Modules->active)
            OpenFile("Unit1.cpp", true, true);
    }
}

} // namespace
} // namespace ksb::test

namespace ksb::test {
namespace {

TEST(HelpCommands, HowToUseHelpOpensTheContentsAndRunsTheHelpMacro)
{
    SettingsDirectory settings;
    IdeRun run;
    std::string file = ocl::Application->help_file;
    ocl::Application->help_calls.clear();
    run.action("HelpUsingHelpCommand").execute();
    EXPECT_EQ(ocl::Application->help_calls,
              (std::vector<std::string>{"command 3 0 " + file, "command 258 HelpOn() " + file}));
}

TEST(Commands, PrintingADesignedFormScalesItByTheChosenOption)
{
    SettingsDirectory settings;
    IdeRun run;
    auto* designed = new ocl::TForm(ocl::Application);
    designed->set_bounds(10, 10, 400, 300);
    designed->show();
    ocl::Screen->active_custom_form = designed;
    CompLib->form_designer = true;
    struct Case {
        const char* option;
        int page_width, page_height;
        ocl::Rect place;
    } cases[] = {
        {"1", 4800, 6600, {0, 0, 2500, 1875}}, // 400 x 300 at 96 pixels an inch, printed at 600
        {"2", 4800, 6600, {0, 0, 4800, 3600}}, // scaled to the page height it would be wider than the page
        {"2", 6000, 1500, {0, 0, 2000, 1500}}, // a wide page: the height fills it
        {"0", 4800, 6600, {0, 0, 4800, 6600}}, // stretched over the page
    };
    for (const Case& test : cases) {
        Printer().page_width = test.page_width, Printer().page_height = test.page_height;
        Printer().pixels_per_inch = 600;
        set_dialog_answerer([&](DialogRequest& request) {
            request.fields["option"] = test.option;
            request.result = ocl::mrOk;
        });
        run.window().FilePrint(nullptr);
        ASSERT_EQ(Printer().drawn.size(), 1u) << test.option;
        EXPECT_EQ(Printer().drawn[0].place, test.place) << test.option << " on " << test.page_width;
        EXPECT_EQ(Printer().drawn[0].width, 400);
        EXPECT_FALSE(Printer().printing) << "the job ends";
    }
    set_dialog_answerer(nullptr);
    Printer() = TPrinter{};
    ocl::Screen->active_custom_form = nullptr;
    delete designed;
}

TEST(RunStates, ASourceWrittenOnTheDiskAfterACompileMarksTheCompiledModules)
{
    SettingsDirectory settings;
    IdeRun run;
    std::string source = settings.path() + "/Unit1.cpp";
    std::ofstream(source) << "int one;\n";
    TModule* unit = OpenFile(source, true, true);
    TModule* other = OpenFile(settings.path() + "/Unit2.cpp", true, true); // never compiled, no file
    unit->state_flags = flag_compiled | flag_dont_ask;
    // Nothing changed: nothing is marked.
    run.window().CheckFileDatesIdle(nullptr);
    EXPECT_EQ(unit->state_flags, flag_compiled | flag_dont_ask);
    // Another program writes the file; the IDE notices when it is activated.
    std::ofstream(source) << "int two;\n";
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(2));
    run.window().CheckFileDatesIdle(nullptr);
    EXPECT_EQ(unit->state_flags, flag_compiled | flag_sources_changed) << "compiled, changed, and asked again";
    EXPECT_EQ(other->state_flags, 0);
}

TEST(RunStates, DesignWindowsHideWhileTheProgramRunsAndComeBackWhenItEnds)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    window.PropertyInspector->show();
    window.AlignPalette->hide();
    run.action("RunRunCommand").execute();
    EXPECT_FALSE(window.PropertyInspector->visible());
    EXPECT_EQ(window.hidden_design_windows, 1u);
    EXPECT_TRUE(run.log_has("CompLib.HideDesigners"));
    Debugger->reset(true, true);
    EXPECT_TRUE(window.PropertyInspector->visible());
    EXPECT_FALSE(window.AlignPalette->visible()) << "only what was hidden comes back";
    EXPECT_TRUE(run.log_has("CompLib.ShowDesigners"));
    EXPECT_EQ(window.state_text, strings::sCompiledState);
}

TEST(RunStates, AnExceptionInTheProgramAsksWhetherToViewTheCpu)
{
    SettingsDirectory settings;
    IdeRun run;
    run.action("RunRunCommand").execute();
    Debugger->exception_name = "EAccessViolation";
    Debugger->exception_message = "Access violation";
    Debugger->exception_address = 0x401000;
    std::string text;
    ocl::set_message_box_answerer([&](ocl::MessageBoxRequest& request) {
        text = request.text;
        EXPECT_EQ(request.check_boxes.size(), 1u);
        request.check_boxes.front().second = false; // the user unticks "View CPU"
        return int(ocl::mrOk);
    });
    Debugger->set_state(exception_stop);
    EXPECT_EQ(text, "Project Project1.exe raised the exception EAccessViolation with the message 'Access violation'.");
    EXPECT_TRUE(run.log_has("Editor.ShowFirstSourceFrame"));
    EXPECT_FALSE(Debugger->view_cpu_on_exception);
    EXPECT_FALSE(AppIniFile->read_bool("Debugging", "ViewCPUOnException", true)) << "the choice is kept";
}

TEST(RunStates, ClosingNamesTheProjectOrGroupToReopen)
{
    for (int projects : {1, 2}) {
        SettingsDirectory settings;
        IdeRun run;
        Workspace->untitled = false;
        Workspace->file_name = "Group.bpg";
        Workspace->active->untitled = false;
        Workspace->active->file_name = "Project1.bpr";
        if (projects == 2)
            Workspace->add_new_project("Project2");
        ASSERT_TRUE(run.close());
        IdeRun next;
        EXPECT_EQ(AppIniFile->read_string("Session", "Project", ""), projects == 1 ? "Project1.bpr" : "Group.bpg");
    }
}

} // namespace
} // namespace ksb::test

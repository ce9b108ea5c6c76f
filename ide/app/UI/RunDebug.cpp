// Running and debugging: when the Run commands are enabled, how a run or step request becomes a make and a debugger
// call, how the window follows the debugger's states, and what must happen before a project or group closes.
#include "ide/app/UI/AppMain.h"
#include "ide/packages/closed_files.h"
#include "platform/debugging.h"

#include <filesystem>

namespace ksb {

namespace {

TProject* active_project()
{
    return Workspace ? Workspace->active : nullptr;
}

// The system's text of the errors that starting a program can give.
std::string system_error_text(qz::debugging::DWORD code)
{
    namespace os = qz::debugging;
    switch (code) {
    case os::ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified";
    case os::ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command";
    case os::ERROR_BAD_FORMAT: return "An attempt was made to load a program with an incorrect format";
    case os::ERROR_INVALID_PARAMETER: return "The parameter is incorrect";
    default: return "";
    }
}

// Starts a program without the debugger, as a plain run does: no inherited handles, default flags and an empty
// start-up record. Answers the system's error code, 0 when the program started.
qz::debugging::DWORD create_process(const std::string& command_line)
{
    namespace os = qz::debugging;
    os::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION started{};
    if (!os::CreateProcessA(nullptr, command_line.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr, &startup,
                            &started))
        return os::GetLastError();
    log_call("CreateProcess " + command_line + " process " + std::to_string(started.dwProcessId));
    os::CloseHandle(started.hThread);
    os::CloseHandle(started.hProcess);
    return os::ERROR_SUCCESS;
}

bool cpu_view_on_top(const TAppBuilder& window)
{
    return window.CPUView && window.TopIDEForm() == window.CPUView;
}

// The terms of the enabling rules.
struct RunTerms {
    bool P, I, D, H, F, busy, R, K, T;
    ProcessState st;
};

RunTerms run_terms(const TAppBuilder& window)
{
    RunTerms t{};
    TProject* project = active_project();
    int target = project ? project->module_target : 0;
    t.P = project && project->source_valid && (target == 1 || target == 3 || target == 4 || target == 5);
    t.I = Debugger->integrated_debugging;
    t.D = t.P && t.I;
    t.H = Debugger->has_process();
    t.st = Debugger->process_state;
    TCustomAction* cpu = window.FindAction("DebugCPUCommand");
    t.F = cpu && cpu->visible();
    t.busy = t.st <= 15 && (t.st == running || t.st == stopping || (!t.F && (t.st == paused || t.st == paused_too)));
    t.R = Debugger->flag_r;
    t.K = Debugger->second_state_byte == 4;
    t.T = t.I && project && (project->state_flags & flag_compiled);
    return t;
}

} // namespace

bool ConfirmTerminateDebugging()
{
    if (!Debugger->has_process())
        return true;
    if (message_dlg(strings::sTerminateDebugging, TMsgDlgType::mtInformation, mbOK | mbCancel | mbHelp, 5005) != mrOk)
        return false;
    return Debugger->reset_all();
}

bool ExpertsAllowClose(const std::string& FileName)
{
    if (FileName.empty() || !ExpertServices)
        return true;
    return ExpertServices->file_notification(5, FileName);
}

void TAppBuilder::RunCommandsUpdate(TObject* Sender)
{
    auto* action = dynamic_cast<TCustomAction*>(Sender);
    if (!action)
        return;
    RunTerms t = run_terms(*this);
    const std::string& name = action->name();
    bool stop_state = t.st == stopped || t.st == paused || t.st == paused_too;
    if (name == "RunRunCommand")
        action->set_enabled(((t.P || t.H) && !t.busy) || (t.R && t.K));
    else if (name == "RunParametersCommand")
        action->set_enabled(true);
    else if (name == "RunStepOverCommand" || name == "RunTraceToSourceCommand" || name == "RunGotoCursorCommand")
        action->set_enabled((t.D || t.H) && !t.busy);
    else if (name == "RunTraceIntoCommand")
        action->set_enabled(((t.D || t.H) && !t.busy) || (t.R && t.K));
    else if (name == "RunUntilReturnCommand")
        action->set_enabled(t.H && !t.busy);
    else if (name == "RunShowCSIPCommand")
        action->set_enabled((t.D || t.H) && stop_state);
    else if (name == "RunEvalModCommand")
        action->set_enabled(t.st != running && t.st != stopping);
    else if (name == "RunPauseCommand")
        action->set_enabled((t.T || t.H) && (t.st == running || t.st == stopping) && !t.R);
    else if (name == "RunResetCommand")
        action->set_enabled((t.T && (t.st == running || stop_state || t.st == exception_stop)) || t.H ||
                            (Debugger->second_flag && !t.H));
    else if (name == "RunAddWatchCommand" || name == "RunAddSourceBreakpointCommand" ||
             name == "RunAddModuleLoadBreakpointCommand")
        action->set_enabled(t.D || t.H);
    else if (name == "RunAddAddressBreakpointCommand")
        action->set_enabled(t.H);
    if (RunAddBreakItem)
        RunAddBreakItem->set_enabled(t.D || t.H);
}

void TAppBuilder::RunRun(TObject*)
{
    StartRun(run_plain);
}

void TAppBuilder::RunStepInto(TObject*)
{
    if (cpu_view_on_top(*this)) {
        log_call("CPUView.TraceInto");
        return;
    }
    StartRun(trace_into);
}

void TAppBuilder::RunStepOver(TObject*)
{
    if (cpu_view_on_top(*this)) {
        log_call("CPUView.StepOver");
        return;
    }
    if (!RunIfIdle(step_over))
        StartRun(step_over);
}

void TAppBuilder::RunTraceToSource(TObject*)
{
    if (!RunIfIdle(trace_to_source))
        StartRun(trace_to_source);
}

void TAppBuilder::RunGotoCursor(TObject*)
{
    if (cpu_view_on_top(*this)) {
        log_call("CPUView.RunToCursor");
        return;
    }
    StartRun(run_to_cursor);
}

void TAppBuilder::RunUntilReturnCommandExecute(TObject*)
{
    StartRun(run_until_return);
}

void TAppBuilder::ProgramReset(TObject*)
{
    Debugger->reset(true, true);
}

void TAppBuilder::RunEvalModify(TObject*)
{
    BringTopWindowForward();
    Debugger->evaluator_dialog();
}

void TAppBuilder::RunAddWatch(TObject*)
{
    AddWatch("");
}

void TAppBuilder::AddWatch(const std::string& Expression)
{
    create_debug_window(WatchWindow, "WatchWindow", true);
    log_call("WatchWindow.Add " + Expression);
}

void TAppBuilder::RunPause(TObject*)
{
    if (Debugger->process_state == running) {
        Debugger->stop(false);
    } else if (Debugger->process_state == stopping) {
        if (message_dlg(format(strings::sDoubleStopMessage, {ProductBaseName}), TMsgDlgType::mtConfirmation,
                        mbOK | mbCancel, 0) == mrOk)
            Debugger->reset(true, true);
    }
}

void TAppBuilder::RunShowCSIPItemClick(TObject*)
{
    if (Debugger->source_position && !Debugger->source_position->file.empty()) {
        Editors->show_position(*Debugger->source_position, ShowMode::source_line);
        return;
    }
    TCustomAction* cpu = FindAction("DebugCPUCommand");
    if (!cpu || !cpu->visible())
        throw Exception(strings::sSourcePositionUnavailable);
    ViewCPU(this);
    if (CPUView)
        CPUView->refresh();
}

bool TAppBuilder::RunIfIdle(RunMode Mode)
{
    ProcessState st = Debugger->process_state;
    bool idle = st < running || st == terminated || (st == stopped && !Debugger->source_position);
    if (!idle)
        return false;
    StartRun(Mode == trace_to_source ? start_for_trace : start_for_step);
    return true;
}

void TAppBuilder::StartRun(RunMode Mode)
{
    TProject* p = active_project();
    if (Debugger->has_process() && p && Debugger->current()->project != p) {
        log_call("Project.OwnsProcess no");
        p = nullptr;
    }
    std::string parameters, host;
    bool lib = false, remote = false;
    if (p) {
        if (EnvironmentOptions->option("SaveBeforeRun") && !Modules->save_all())
            return;
        log_call("Hint.Cancel");
        UpdateCaptionNow(strings::bsRegular);
        std::uint8_t& f = p->state_flags;
        bool needs_make =
            !(f & flag_compiled) || (f & flag_make_required) || ((f & flag_sources_changed) && !(f & flag_dont_ask));
        if (needs_make) {
            if (f & flag_debugged) {
                if (p->sources_modified) {
                    int answer = message_dlg(strings::sSourceModified, TMsgDlgType::mtInformation,
                                             mbYes | mbNo | mbCancel | mbHelp, 5000);
                    if (answer == mrCancel)
                        return;
                    if (answer == mrYes) {
                        Debugger->reset_all();
                        if (Mode == step_over)
                            Mode = start_for_step;
                        if (!p->make())
                            return;
                    } else {
                        f |= flag_dont_ask;
                    }
                } else {
                    f &= std::uint8_t(~flag_sources_changed);
                }
            } else {
                if (!Debugger->processes.empty()) {
                    if (message_dlg(strings::sCantCompileWhileDebugging, TMsgDlgType::mtInformation, mbOK | mbCancel,
                                    0) != mrOk)
                        return;
                    Debugger->reset_all();
                    Application->process_messages();
                    Workspace->activate(p);
                }
                if (!p->make())
                    return;
            }
        }
        remote = p->option_bool("RemoteDebug");
        lib = p->option_bool("GenDll") || p->option_bool("GenPackage");
        std::string host_application = p->option_text("HostApplication");
        if (lib && ((host_application.empty() && !remote) || (remote && p->option_text("RemotePath").empty())))
            throw Exception(strings::sNoHostApplication);
        parameters = p->option_text("RunParams");
    } else {
        if (!Debugger->has_process())
            return;
    }
    if (p && lib)
        host = remote ? p->option_text("RemotePath") : p->option_text("HostApplication");
    if (Debugger->integrated_debugging || !Debugger->processes.empty()) {
        if (Mode == run_to_cursor) {
            if (Editors->top_file_position && !Editors->top_file_position->file.empty())
                Debugger->run(p, run_to_cursor, Editors->top_file_position->line, Editors->top_file_position->file,
                              parameters, host);
            return;
        }
        Debugger->run(p, Mode, 0, "", parameters, host);
        return;
    }
    if (EnvironmentOptions->option("MinimizeOnRun") && Mode < run_to_cursor)
        Application->minimize();
    if (!p)
        return;
    std::string program = p->module_target == 3 && !host.empty() ? host : p->target_file;
    std::string command = format("\"%s\" %s", {program, parameters});
    if (qz::debugging::DWORD error = create_process(command))
        throw Exception(format("System Error. Code: %d.\n%s", {std::to_string(error), system_error_text(error)}));
}

void TAppBuilder::RunWithoutDebugging(const std::string& Prefix)
{
    TProject* p = active_project();
    if (!p || !Modules->save_all())
        return;
    if (!(p->state_flags & flag_compiled) || !p->option_bool("ImageDebugInfo") || p->sources_modified ||
        (p->state_flags & flag_make_required)) {
        std::string saved = p->option_text("DebugInfo");
        p->options["DebugInfo"] = "1";
        bool made = false;
        try {
            made = p->make();
        } catch (...) {
            p->options["DebugInfo"] = saved;
            throw;
        }
        p->options["DebugInfo"] = saved;
        if (!made)
            return;
    }
    std::string extension = std::filesystem::path(p->target_file).extension().string();
    if (!same_text(extension, ".exe"))
        throw Exception(strings::sCantRunUnitDLL);
    std::string command = Prefix + " \"" + p->target_file + "\" " + p->option_text("RunParams");
    if (qz::debugging::DWORD error = create_process(command))
        message_dlg(format(strings::sErrorExecCom, {command, std::to_string(error)}), TMsgDlgType::mtError, mbOK, 0);
}

void TAppBuilder::RegisterActiveXServer(bool Register)
{
    TProject* p = active_project();
    if (!p || !p->is_active_library)
        return;
    if ((!(p->state_flags & flag_compiled) || p->sources_modified) && !p->make())
        return;
    log_call(std::string(Register ? "OleServer.Register " : "OleServer.Unregister ") + p->target_file);
    message_dlg(format(Register ? strings::sRegisteredComServer : strings::sUnregisteredComServer, {p->target_file}),
                TMsgDlgType::mtInformation, mbOK, 0);
}

void TAppBuilder::RunParametersItemClick(TObject*)
{
    TProject* project = active_project() ? active_project() : DefProject;
    DialogRequest request{"RunParameters", {}, mrCancel};
    for (const char* option : {"RunParams", "HostApplication", "RemotePath", "RemoteHost", "RemoteDebug"})
        request.fields[option] = project ? project->option_text(option) : "";
    request.fields["page"] = "local";
    int result = run_dialog(request);
    constexpr int load_result = 6;
    if (result != mrOk && result != load_result)
        return;
    bool remote_page = request.fields["page"] == "remote";
    std::string program;
    std::string host_text = request.fields["HostApplication"];
    if (!remote_page && !host_text.empty()) {
        std::filesystem::path full = std::filesystem::absolute(host_text);
        if (std::filesystem::exists(full))
            program = full.string();
        else if (std::filesystem::exists(std::filesystem::path(full).replace_extension(".exe")))
            program = std::filesystem::path(full).replace_extension(".exe").string();
        else
            program = host_text;
    } else if (remote_page) {
        program = request.fields["RemotePath"];
    }
    if (project && (project == DefProject || result == mrOk)) {
        if (!remote_page) {
            project->options["HostApplication"] = program;
            project->options["RunParams"] = request.fields["RunParams"];
        } else {
            project->options["RunParams"] = request.fields["RunParams"];
            project->options["RemoteHost"] = request.fields["RemoteHost"];
            project->options["RemotePath"] = request.fields["RemotePath"];
            project->options["RemoteDebug"] = request.fields["RemoteDebug"];
        }
        log_call("Project.ApplyOptions");
    }
    if (result != load_result)
        return;
    if (!program.empty() && program[0] == ':') {
        int id = 0;
        try {
            id = std::stoi(program.substr(1));
        } catch (const std::exception&) {
            return;
        }
        Debugger->attach(id, remote_page ? request.fields["RemoteHost"] : "");
        return;
    }
    if (!project || project != DefProject)
        Debugger->load(program, request.fields["RunParams"], remote_page ? request.fields["RemoteHost"] : "");
    else
        Debugger->load(project->option_text("HostApplication"), project->option_text("RunParams"),
                       project->option_text("RemoteHost"));
}

void TAppBuilder::RunAddSourceBreakpoint(TObject*)
{
    SourcePosition position = Editors->top_file_position.value_or(SourcePosition{});
    DialogRequest request{
        "AddSourceBreakpoint",
        {{"file", position.file}, {"line", std::to_string(position.line)}, {"condition", ""}, {"passcount", "0"}},
        mrCancel};
    constexpr int accepted = 101;
    if (run_dialog(request) == accepted)
        Debugger->source_breakpoints.push_back(request.fields["file"] + ":" + request.fields["line"] + " " +
                                               request.fields["condition"] + " " + request.fields["passcount"]);
}

void TAppBuilder::RunAddAddressBreakpoint(TObject*)
{
    DialogRequest request{
        "AddAddressBreakpoint", {{"address", HexDisplayPrefix + "0"}, {"condition", ""}, {"passcount", "0"}}, mrCancel};
    constexpr int accepted = 101;
    if (run_dialog(request) == accepted)
        Debugger->address_breakpoints.push_back(request.fields["address"] + " " + request.fields["condition"] + " " +
                                                request.fields["passcount"]);
}

void TAppBuilder::RunAddModuleLoadBreakpoint(TObject*)
{
    DialogRequest request{"AddModule " + strings::sModuleAddModuleDlgCaption, {{"module", ""}}, mrCancel};
    if (run_dialog(request) != mrOk)
        return;
    Debugger->module_breakpoints.push_back(std::filesystem::path(request.fields["module"]).filename().string());
    if (ModulesView)
        ModulesView->refresh();
}

void TAppBuilder::OnCompiled()
{
    SetStateText(strings::sCompiledState);
}

void TAppBuilder::OnRunning()
{
    SetStateText(strings::sRunningState);
    if (Debugger->evaluating)
        return;
    HideDesignWindows();
    if (!Debugger->stepping && EnvironmentOptions->option("MinimizeOnRun"))
        Application->minimize();
    Editors->clear_execution_marker();
}

void TAppBuilder::OnStopping()
{
    SetStateText(strings::sStoppingState);
}

void TAppBuilder::OnStopped()
{
    Application->restore();
    log_call("Application.RestoreTopMosts");
    SetStateText(strings::sStoppedState);
    if (Debugger->flag_r) {
        create_debug_window(CallStackWindow, "CallStackWindow", true);
        return;
    }
    if (Debugger->evaluating)
        return;
    try {
        if (cpu_view_on_top(*this)) {
            if (Debugger->source_position)
                Editors->show_position(*Debugger->source_position, ShowMode::source_line);
            CPUView->focus();
        } else {
            BringTopWindowForward();
            if (Debugger->source_position && !Debugger->source_position->file.empty() && !Debugger->resetting) {
                Editors->show_position(*Debugger->source_position, ShowMode::source_line);
                if (!Debugger->stopped_at_address_breakpoint)
                    return;
            }
            ViewCPU(this);
        }
    } catch (const std::exception& error) {
        Application->handle_exception(error);
    }
    Debugger->initialize_evaluator();
}

void TAppBuilder::OnPaused()
{
    Application->restore();
    SetStateText(strings::sStoppedState);
    if (Debugger->evaluating)
        return;
    BringTopWindowForward();
    try {
        if (Debugger->source_position && !Debugger->source_position->file.empty())
            Editors->show_position(*Debugger->source_position,
                                   Debugger->instruction_stepping ? ShowMode::instruction_step : ShowMode::source_line);
        else
            ViewCPU(this);
    } catch (const std::exception& error) {
        Application->handle_exception(error);
    }
    Debugger->show_fault();
}

void TAppBuilder::OnTerminated()
{
    Application->restore();
    BringTopWindowForward();
    SetStateText(strings::sCompiledState);
    if (Debugger->processes.size() <= 1)
        RestoreDesignWindows();
    Editors->clear_execution_marker();
    if (TProject* project = active_project())
        project->state_flags &= std::uint8_t(~flag_dont_ask);
}

void TAppBuilder::OnDebuggerException()
{
    Application->restore();
    if (!Debugger->evaluating) {
        BringTopWindowForward();
        if (Debugger->source_position)
            Editors->show_position(*Debugger->source_position, ShowMode::source_line);
        else
            log_call("Debugger.ExceptionContext");
    }
    SetStateText(strings::sStoppedState);
    if (Debugger->log_exceptions)
        log_call(format(strings::sLogViewException,
                        {HexDisplayPrefix, std::to_string(Debugger->exception_address), Debugger->exception_name,
                         Debugger->exception_message,
                         std::to_string(Debugger->has_process() ? Debugger->current()->id : 0)}));
    std::string program = Debugger->has_process() ? Debugger->current()->exe_name : "";
    MessageBoxRequest request{
        "",
        format(strings::sExceptionRaised, {program, Debugger->exception_name, Debugger->exception_message}),
        TMsgDlgType::mtError,
        mbOK,
        0,
        {}};
    bool has_address = Debugger->exception_address != 0;
    if (has_address)
        request.check_boxes.push_back({"ViewOption", Debugger->view_cpu_on_exception});
    message_box(request);
    if (!has_address)
        return;
    bool checked = request.check_boxes.front().second;
    if (checked) {
        ViewCPU(this);
        log_call("CPUView.GoTo " + std::to_string(Debugger->exception_address));
    } else {
        log_call("Editor.ShowFirstSourceFrame");
    }
    if (checked != Debugger->view_cpu_on_exception) {
        Debugger->view_cpu_on_exception = checked;
        AppIniFile->write_bool("Debugging", "ViewCPUOnException", checked);
    }
}

void TAppBuilder::UpdateDebugViews()
{
    if (!Debugger->resetting) {
        try {
            if (CallStackWindow && CallStackWindow->visible())
                CallStackWindow->refresh();
            if (CPUView)
                CPUView->refresh();
        } catch (const std::exception& error) {
            Application->handle_exception(error);
        }
    }
    if (Debugger->evaluating)
        return;
    if (Debugger->source_position && !Debugger->source_position->file.empty())
        Editors->show_position(*Debugger->source_position, ShowMode::source_line);
    else if (CPUView && CPUView->visible())
        CPUView->focus();
}

bool TAppBuilder::FileOrModuleExists(const std::string& Name)
{
    for (auto& module : Modules->modules)
        if (same_text(module->file_name, Name))
            return true;
    return std::filesystem::exists(Name);
}

std::string TAppBuilder::GetDebugSourcePath()
{
    TProject* project = active_project() ? active_project() : DefProject;
    std::string path = project ? project->option_text("DebugSourcePath") : "";
    std::string library = EnvironmentOptions->library_search_path;
    if (auto macro = library.find("$(KSB)"); macro != std::string::npos)
        library.replace(macro, 6, StartupDir);
    return path.empty() ? library : path + ";" + library;
}

void TAppBuilder::HideDesignWindows()
{
    if (design_windows_hidden)
        return;
    window_to_reactivate = TopIDEForm();
    if (!EnvironmentOptions->option("HideDesignersOnRun"))
        return;
    design_windows_hidden = true;
    hidden_design_windows = 0;
    log_call("Application.NormalizeTopMosts");
    TIDEWindow* windows[3] = {PropertyInspector, AlignPalette, ComponentList};
    for (int i = 0; i < 3; ++i)
        if (windows[i] && windows[i]->visible()) {
            windows[i]->hide();
            hidden_design_windows |= 1u << i;
        }
    if (CompLib)
        CompLib->hide_designers();
}

void TAppBuilder::RestoreDesignWindows()
{
    if (design_windows_hidden) {
        design_windows_hidden = false;
        if (CompLib)
            CompLib->show_designers();
        TIDEWindow* windows[3] = {PropertyInspector, AlignPalette, ComponentList};
        for (int i = 0; i < 3; ++i)
            if (windows[i] && (hidden_design_windows & (1u << i)))
                windows[i]->show();
        hidden_design_windows = 0;
        log_call("Application.RestoreTopMosts");
    }
    if (window_to_reactivate &&
        std::find(Screen->forms.begin(), Screen->forms.end(), window_to_reactivate) != Screen->forms.end() &&
        window_to_reactivate->visible() && window_to_reactivate->enabled())
        Screen->active_form = window_to_reactivate;
    window_to_reactivate = nullptr;
}

void TAppBuilder::UpdateModuleFlags()
{
    for (auto& module : Modules->modules)
        if (module->state_flags & flag_compiled)
            module->state_flags = std::uint8_t((module->state_flags | flag_sources_changed) & ~flag_dont_ask);
    if (TProject* project = active_project(); project && (project->state_flags & flag_compiled))
        project->state_flags = std::uint8_t((project->state_flags | flag_sources_changed) & ~flag_dont_ask);
}

void TAppBuilder::ProcessMenuPopup(TObject*)
{
    TMenuItem& items = ProcessMenu->items();
    items.clear();
    std::vector<const TDebugProcess*> shown;
    TDebugProcess* current = Debugger->current();
    auto add_item = [&](const std::string& caption, bool is_default, int tag) {
        auto* item = new TMenuItem(this);
        item->set_caption(caption);
        item->is_default = is_default;
        item->tag = tag;
        item->on_click = [this](TObject* s) { RunProcessSelected(s); };
        items.add(item);
    };
    if (Workspace)
        for (int i = 0; i < Workspace->project_count(); ++i) {
            TProject* project = Workspace->projects[std::size_t(i)].get();
            const TDebugProcess* process = nullptr;
            for (auto& candidate : Debugger->processes)
                if (candidate.project == project)
                    process = &candidate;
            if (process)
                shown.push_back(process);
            bool is_default = process ? process == current : (!current && project == Workspace->active);
            add_item(process ? process->exe_name : project->target_file, is_default, process ? process->id : -(i + 1));
        }
    for (auto it = Debugger->processes.rbegin(); it != Debugger->processes.rend(); ++it)
        if (std::find(shown.begin(), shown.end(), &*it) == shown.end())
            add_item(it->exe_name, &*it == current, it->id);
    if (items.count() == 0) {
        auto* item = new TMenuItem(this);
        item->set_caption(strings::sNoProcessCaption);
        items.add(item);
    }
}

void TAppBuilder::RunProcessSelected(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item)
        return;
    if (item->tag > 0) {
        for (std::size_t i = 0; i < Debugger->processes.size(); ++i)
            if (Debugger->processes[i].id == item->tag)
                Debugger->current_process = int(i);
        return;
    }
    std::size_t index = std::size_t(-item->tag - 1);
    if (Workspace && index < Workspace->projects.size())
        Workspace->activate(Workspace->projects[index].get());
}

bool TAppBuilder::CanCloseProject()
{
    TProject* project = active_project();
    if (!ExpertsAllowClose(project ? project->file_name : "") || !ConfirmTerminateDebugging())
        return false;
    if (project && !project->save_prompt())
        return false;
    if (!Modules->save_all())
        return false;
    Editors->find_in_files_running = false;
    return true;
}

bool TAppBuilder::CanCloseWorkspace()
{
    if (!ExpertsAllowClose(Workspace ? Workspace->file_name : "") || !ConfirmTerminateDebugging())
        return false;
    if (Workspace ? !Workspace->close_agrees : !Modules->save_all())
        return false;
    Editors->find_in_files_running = false;
    return true;
}

void TAppBuilder::PrepareCloseProject()
{
    log_call("Cursor.Busy");
    log_call("Compiler.CancelPending");
    Debugger->process_state = no_process;
    if (TProject* project = active_project()) {
        if (!closing && !project->untitled && EnvironmentOptions->option("SaveDesktop") &&
            Workspace->project_count() < 2)
            log_call("ProjectDesktop.Save " + project->file_name);
        log_call("Project.Destroy " + project->name);
        if (!project->untitled)
            ClosedFiles->add(ClosedHistory::projects, project->file_name);
        std::erase_if(Workspace->projects, [project](auto& p) { return p.get() == project; });
        Workspace->active = Workspace->projects.empty() ? nullptr : Workspace->projects.front().get();
        SetStateText(strings::sLoadedState);
        if (CompLib)
            CompLib->project_closed();
        closing = false;
    }
    Debugger->source_breakpoints.clear();
    Debugger->address_breakpoints.clear();
    if (ModulesView)
        ModulesView->clear();
    if (WatchWindow)
        WatchWindow->clear();
    log_call("Compiler.Reset");
    log_call("Messages.RemoveCompilerMessages");
}

void TAppBuilder::PrepareCloseWorkspace()
{
    log_call("Cursor.Busy");
    log_call("Compiler.CancelPending");
    if (Debugger)
        Debugger->process_state = no_process;
    if (!Workspace)
        return;
    if (!closing && EnvironmentOptions->option("SaveDesktop")) {
        if (!Workspace->untitled && Workspace->project_count() > 1)
            log_call("GroupDesktop.Save " + Workspace->file_name);
        else if (Workspace->active && !Workspace->active->untitled)
            log_call("ProjectDesktop.Save " + Workspace->active->file_name);
    }
    log_call("Workspace.Free");
    delete Workspace;
    Workspace = nullptr;
    SetStateText(strings::sLoadedState);
    if (CompLib)
        CompLib->project_closed();
}

bool TAppBuilder::CloseProject()
{
    if (!CanCloseProject())
        return false;
    PrepareCloseProject();
    if (Workspace && Workspace->project_count() == 0)
        Modules->free_modules();
    log_call("COM.FreeUnusedLibraries");
    if (build_state == strings::bsBuilding || build_state == strings::bsBuilt)
        build_state = strings::bsRegular;
    log_call("SetTotalLines 0");
    return true;
}

bool TAppBuilder::CloseWorkspace()
{
    bool loose = std::all_of(LooseProjects.begin(), LooseProjects.end(), [](TProject* p) { return p->save_prompt(); });
    if (!CanCloseWorkspace() || !loose)
        return false;
    PrepareCloseWorkspace();
    Modules->free_modules();
    log_call("COM.FreeUnusedLibraries");
    if (build_state == strings::bsBuilding || build_state == strings::bsBuilt)
        build_state = strings::bsRegular;
    log_call("SetTotalLines 0");
    Debugger->source_breakpoints.clear();
    Debugger->address_breakpoints.clear();
    log_call("DebugViews.Clear");
    return true;
}

bool TAppBuilder::OpenWorkspace(const std::string& FileName, bool Open)
{
    if (!CloseWorkspace())
        return false;
    log_call("Cursor.Busy");
    Workspace = new TProjectGroup;
    if (Open) {
        Workspace->file_name = FileName;
        Workspace->untitled = false;
        log_call("Workspace.Open " + FileName);
        std::filesystem::path desktop = std::filesystem::path(FileName).replace_extension(".dsk");
        if (std::filesystem::exists(desktop))
            log_call("GroupDesktop.Load " + desktop.string());
    }
    return true;
}

void TAppBuilder::ReleaseLibraryInterfaces()
{
    delete ComponentList;
    ComponentList = nullptr;
    delete OstrelIDE;
    OstrelIDE = nullptr;
}

} // namespace ksb

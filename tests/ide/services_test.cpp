// The heap monitor, the IDE services object and the component library's call-backs.
#include "ide_run.h"

#include "ide/app/UI/HeapMon.h"
#include "ide/packages/shared_memory.h"

#include <gtest/gtest.h>

namespace ksb::test {
namespace {

using namespace ide::packages;

// A memory manager under the monitor that can be told to fail.
bool fail_next = false;
void* under_get(std::size_t size)
{
    return fail_next ? nullptr : shared_get_mem(size);
}
int under_free(void* block)
{
    return shared_free_mem(block);
}
void* under_realloc(void* block, std::size_t size)
{
    return fail_next ? nullptr : shared_realloc_mem(block, size);
}

TEST(HeapMonitor, CountsBlocksAndBytesAndLeavesThemOnAFailedReallocation)
{
    PreviousMemoryManager = {under_get, under_free, under_realloc};
    LiveBlockCount = LiveByteTotal = 0;
    void* a = CountingGetMem(100);
    void* b = CountingGetMem(300 * 1024); // a large block: its size comes from the system
    EXPECT_EQ(LiveBlockCount, 2);
    EXPECT_EQ(std::size_t(LiveByteTotal), HeapBlockSize(a) + HeapBlockSize(b));
    EXPECT_EQ(HeapBlockSize(a), 104u);
    EXPECT_GE(HeapBlockSize(b), 300u * 1024);
    a = CountingReallocMem(a, 1000);
    EXPECT_EQ(LiveBlockCount, 2) << "a reallocation keeps the count";
    EXPECT_EQ(std::size_t(LiveByteTotal), HeapBlockSize(a) + HeapBlockSize(b));
    int bytes = LiveByteTotal;
    fail_next = true;
    EXPECT_EQ(CountingReallocMem(a, 5000), nullptr);
    EXPECT_EQ(CountingGetMem(10), nullptr);
    fail_next = false;
    EXPECT_EQ(LiveByteTotal, bytes) << "a failed reallocation changes nothing";
    EXPECT_EQ(LiveBlockCount, 2) << "a nil result is not counted";
    CountingFreeMem(a);
    CountingFreeMem(b);
    EXPECT_EQ(LiveBlockCount, 0);
    EXPECT_EQ(LiveByteTotal, 0);
}

TEST(HeapMonitor, TheCaptionShowsTheHeapFiguresAndTheyChangeBetweenIdles)
{
    SettingsDirectory settings;
    RunOptions options;
    options.arguments = {"-hm"};
    IdeRun run(options);
    EXPECT_TRUE(ShowHeapFigures);
    std::string first = run.window().caption();
    EXPECT_NE(first.find(" (Blocks="), std::string::npos) << first;
    void* block = shared_get_mem(4000);
    run.settle();
    std::string second = run.window().caption();
    EXPECT_NE(first, second);
    EXPECT_NE(second.find(" Bytes="), std::string::npos);
    shared_free_mem(block);
    // The monitor chains to the shared manager that was in force before it.
    EXPECT_TRUE(HeapMonitorInstalled);
    TMemoryManager current;
    GetMemoryManager(current);
    EXPECT_EQ(current.get_mem, &CountingGetMem);
    SetMemoryManager(PreviousMemoryManager);
    HeapMonitorInstalled = false;
}

TEST(Services, NamedObjectsAndPublishedFields)
{
    SettingsDirectory settings;
    IdeRun run;
    TVestrioIDE& ide = *run.window().vestrio_ide;
    int first = 0, second = 0;
    int index = ide.RegisterNamedObject("Thing", &first);
    EXPECT_EQ(ide.RegisterNamedObject("THING", &second), index) << "registered once";
    EXPECT_EQ(ide.FindNamedObject("thing"), &first);
    EXPECT_EQ(ide.FindNamedObject("DisassemblyView"), &run.window().CPUView);
    EXPECT_EQ(ide.FindNamedObject("MainMenu1"), &run.window().MainMenu1) << "the field, not the menu";
    EXPECT_EQ(ide.FindNamedObject("MainMenu1" + std::string(300, 'x')), nullptr);
    EXPECT_EQ(ide.FindNamedObject(std::string("MainMenu1") + std::string(246, ' ')), nullptr);
    ide.UnregisterObject(&first);
    ide.UnregisterObject(&second); // unknown: ignored
    EXPECT_EQ(ide.FindNamedObject("Thing"), nullptr);
    EXPECT_EQ(ide.FindComponent("ActionList1"), run.window().ActionList1);
    EXPECT_FALSE(ide.ExecuteCompile()) << "neither compile action is in the list";
    auto* make = new ocl::TAction(&run.window());
    make->set_name("ProjectMakeCommand");
    bool made = false;
    make->on_execute = [&](ocl::TObject*) { made = true; };
    make->set_action_list(run.window().ActionList1);
    EXPECT_TRUE(ide.ExecuteCompile());
    EXPECT_TRUE(made);
    ocl::Rect bounds;
    ide.Bounds(bounds);
    EXPECT_EQ(bounds, run.window().bounds_rect());
}

// An expert drives the main window through the services alone: it steps, watches, captions and closes.
TEST(Services, AnExpertDrivesTheMainWindow)
{
    SettingsDirectory settings;
    IdeRun run;
    TVestrioIDE& ide = *static_cast<TVestrioIDE*>(VestrioIDE);
    EXPECT_EQ(ide.MainWindow(), &run.window());
    EXPECT_EQ(ide.MainForm(), &run.window());
    EXPECT_EQ(ide.MainMenu(), run.window().MainMenu1);

    clear_call_log();
    EXPECT_TRUE(ide.StepOver());
    EXPECT_GT(find_call("Debugger.Run mode=2"), find_call("Project.Make Project1")) << "idle: made and started";
    ide.AddWatch("count");
    EXPECT_TRUE(run.log_has("WatchWindow.Add count"));
    EXPECT_TRUE(run.window().WatchWindow && run.window().WatchWindow->visible());
    EXPECT_TRUE(ide.Reset());

    ocl::Application->title = "Ksb";
    ide.UpdateCaption(strings::bsBuilding);
    EXPECT_EQ(run.window().caption(), "Ksb - Project1 [" + strings::bsBuilding + "]");
    run.window().PropertyInspector->hide();
    ide.ShowPropertyInspector();
    EXPECT_TRUE(run.window().PropertyInspector->visible());

    EXPECT_TRUE(ide.OpenWorkspace("group.bpg", true));
    ASSERT_NE(Workspace, nullptr);
    EXPECT_EQ(Workspace->file_name, "group.bpg");
    EXPECT_TRUE(ide.CloseAll());
    EXPECT_EQ(Workspace, nullptr);
}

TEST(Services, TheLibrarysCallBacks)
{
    SettingsDirectory settings;
    IdeRun run;
    ASSERT_NE(OstrelIDE, nullptr);
    ASSERT_NE(CompLib, nullptr);
    TAppBuilder& window = run.window();
    ocl::TPoint position;
    window.PropertyInspector->set_bounds(0, 200, 200, 300);
    OstrelIDE->GetNewFormPosition(position);
    EXPECT_EQ(position.x, 200) << "right of the inspector in the left half";
    EXPECT_EQ(position.y, window.bottom());
    window.PropertyInspector->set_bounds(700, 200, 200, 300);
    OstrelIDE->GetNewFormPosition(position);
    EXPECT_EQ(position.x, window.left()) << "in the right half: at the main window's left";
    std::string item;
    OstrelIDE->FindPaletteItemByName("TNoSuchThing", item);
    EXPECT_FALSE(item.empty()) << "a placeholder for an unknown name";
    OstrelIDE->FindPaletteItemByName("TButton", item);
    EXPECT_EQ(item, "TButton");
    EXPECT_THROW(OstrelIDE->RaiseError("stop"), ocl::Exception);
    delete ExpertServices;
    ExpertServices = nullptr;
    EXPECT_EQ(OstrelIDE->AddWizard(), -1);
    EXPECT_FALSE(OstrelIDE->ControlsLocked());
    window.EditLockControls(nullptr);
    EXPECT_TRUE(OstrelIDE->ControlsLocked());
    EXPECT_TRUE(CompLib->controls_locked);
    EXPECT_EQ(TLibAppBuilder::DesignFormCount(), 0);

    // The designer's form commands reach their dialogs, and what goes wrong there goes back to the library.
    clear_call_log();
    OstrelIDE->EditCommand(int(0x80000001));
    EXPECT_TRUE(run.log_has("Dialog Size")) << "the high bit is ignored";
    set_dialog_answerer([](DialogRequest&) { throw ocl::Exception("no room"); });
    EXPECT_NO_THROW(OstrelIDE->EditCommand(0));
    set_dialog_answerer(nullptr);
    EXPECT_TRUE(run.log_has("CompLib.Error no room"));
}

} // namespace
} // namespace ksb::test

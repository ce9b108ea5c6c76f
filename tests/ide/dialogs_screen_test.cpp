// Boxes, the Open dialog, the closed-file history and the menus as a person works them on the screen: the real
// program on a virtual display, driven by the mouse and the keys, looked at in screenshots.
#include "ide_run.h"
#include "screen_session.h"

#include "ide/dde/dde.h"
#include "platform/registry.h"
#include "tests/harness/workspace.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

// Last: the X headers define names (None, True) that the others use otherwise.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ksb::screen {
namespace {

constexpr Rect bars_region{0, 0, 1024, 110};
constexpr Rect whole_screen{0, 0, 1024, 768};
const std::uint32_t grey = ide::host::pixel_of(ocl::color_to_rgb(ocl::clGrayText));

using Windows = std::vector<VirtualDisplay::Shown>;

// Each test has an X server, settings and a DDE folder of its own; without Xvfb it is skipped.
class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(display_->ready());
        // The program's DDE socket goes here, where this test's client looks for it.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            saved_runtime_ = runtime;
        setenv("XDG_RUNTIME_DIR", workspace_.path().c_str(), 1);
        workspace_.write("sources/alpha.cpp", "int alpha;\n");
        workspace_.write("sources/gamma.h", "int gamma;\n");
        workspace_.write("sources/beta.bpr", "project\n");
        workspace_.write("sources/sub/delta.cpp", "int delta;\n");
    }
    void TearDown() override
    {
        if (saved_runtime_)
            setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    std::unique_ptr<Program> start()
    {
        return std::make_unique<Program>(*display_, config(),
                                         std::vector<std::string>{"XDG_RUNTIME_DIR=" + workspace_.path()},
                                         workspace_.path("sources"));
    }
    std::string config() const { return workspace_.path("config"); }
    // As the program names its folder: without links on the way.
    std::string sources() const { return std::filesystem::canonical(workspace_.path("sources")).string(); }
    VirtualDisplay& display() const { return *display_; }

    // Keeps what the screen showed when a check failed, for a person to look at.
    std::string keep(const std::string& name) const
    {
        std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
        std::filesystem::create_directories(directory);
        std::string file = (directory / ("dialogs-" + name + ".png")).string();
        display_->save(file);
        return " (the screen is in " + file + ")";
    }

    // The window that opened over the screen: the mapped window that was not there before, once it shows `text`.
    Rect wait_for_window(const Windows& before, const std::string& text)
    {
        Rect opened;
        wait_until([&] {
            Bitmap shot = display_->screenshot();
            for (const VirtualDisplay::Shown& shown : display_->shown_windows())
                if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }) &&
                    find_text(shot, shown.place, text).found())
                    opened = shown.place;
            return !opened.empty();
        });
        return opened;
    }
    bool wait_for_windows(std::size_t count)
    {
        return wait_until([&] { return display_->shown_windows().size() == count; });
    }
    TextPlace wait_for_text(const Rect& region, const std::string& text, std::uint32_t colour = 0)
    {
        TextPlace place;
        wait_until([&] { return (place = find_text(display_->screenshot(), region, text, colour)).found(); });
        return place;
    }
    bool text_goes(const Rect& region, const std::string& text)
    {
        return wait_until([&] { return !find_text(display_->screenshot(), region, text).found(); });
    }

    // Opens a top menu by a click on its caption; the menu's place, once it shows `item`.
    Rect open_menu(const std::string& caption, const std::string& item)
    {
        TextPlace place = find_text(display_->screenshot(), bars_region, caption);
        if (!place.found())
            return {};
        Windows before = display_->shown_windows();
        display_->click(place.centre_x(), place.centre_y());
        return wait_for_window(before, item);
    }
    // Whether an item of the File menu is enabled: written in black rather than in grey.
    bool file_item_enabled(const std::string& item)
    {
        Rect menu = open_menu("File", "Exit");
        bool enabled = false;
        wait_until([&] {
            Bitmap shot = display_->screenshot();
            enabled = find_text(shot, menu, item).found();
            return enabled || find_text(shot, menu, item, grey).found();
        });
        display_->key("Escape");
        wait_for_windows(1);
        return enabled;
    }
    // Clicks the Reopen item of the File menu; true when it is enabled and its list opened beside it.
    bool show_reopen_list()
    {
        Rect menu = open_menu("File", "Exit");
        TextPlace reopen;
        bool grey_item = false;
        wait_until([&] {
            Bitmap shot = display_->screenshot();
            reopen = find_text(shot, menu, "Reopen");
            grey_item = !reopen.found() && find_text(shot, menu, "Reopen", grey).found();
            return reopen.found() || grey_item;
        });
        if (!reopen.found())
            return false;
        Windows before = display_->shown_windows();
        display_->click(reopen.centre_x(), reopen.centre_y());
        return wait_until([&] { return display_->shown_windows().size() > before.size(); });
    }
    // Escape until the menus are closed: a menu and its sub-menu at most.
    void close_menus()
    {
        for (int menus = 0; menus < 2 && display_->shown_windows().size() > 1; ++menus) {
            std::size_t open = display_->shown_windows().size();
            display_->key("Escape");
            wait_until([&] { return display_->shown_windows().size() < open; });
        }
    }
    // Clicks into the dialog's file name field, which then has the keys.
    void click_name_field(const Rect& dialog)
    {
        TextPlace label = find_text(display_->screenshot(), dialog, "File name:");
        display_->click(label.x + label.width + 100, label.centre_y());
    }
    // Runs an item of a top menu by a click.
    bool choose(const std::string& top, const std::string& item)
    {
        Rect menu = open_menu(top, item);
        TextPlace place = menu.empty() ? TextPlace{} : find_text(display_->screenshot(), menu, item);
        if (!place.found())
            return false;
        display_->click(place.centre_x(), place.centre_y());
        return text_goes(menu, item);
    }
    // File > Open..., once the dialog lists its folder.
    Rect open_dialog()
    {
        Windows before = display_->shown_windows();
        if (!choose("File", "Open..."))
            return {};
        return wait_for_window(before, "File name:");
    }
    void type(const std::string& text)
    {
        for (char c : text) {
            const char* name = c == '.' ? "period" : c == '/' ? "slash" : nullptr;
            std::string letter(1, c);
            display_->key(name ? name : letter.c_str());
        }
    }
    // A click with Control held.
    void control_click(int x, int y)
    {
        _XDisplay* connection = display_->connection();
        unsigned control = XKeysymToKeycode(connection, XStringToKeysym("Control_L"));
        display_->move_pointer(x, y);
        XTestFakeKeyEvent(connection, control, True, CurrentTime);
        XSync(connection, False);
        display_->press();
        display_->release();
        XTestFakeKeyEvent(connection, control, False, CurrentTime);
        XSync(connection, False);
    }

    qz::test::Workspace workspace_;
    std::unique_ptr<VirtualDisplay> display_;
    std::optional<std::string> saved_runtime_;
};

// Pixels of one colour in a rectangle of the picture.
int pixels_of(const Bitmap& shot, const Rect& region, std::uint32_t colour)
{
    int count = 0;
    for (int y = std::max(region.top, 0); y < std::min(region.bottom, shot.height); ++y)
        for (int x = std::max(region.left, 0); x < std::min(region.right, shot.width); ++x)
            count += (shot.at(x, y) & 0xFFFFFF) == colour;
    return count;
}

// Hands the running program a DDE command that it cannot process, so that it shows its error box.
bool send_unknown_dde_command(ide::dde::DdeClient& client)
{
    if (!wait_until([&] { return client.connect("ksb"); }, 10000))
        return false;
    return client.initiate("ksb", "System", 5000) && client.execute("[close(\"one.cpp\")]", 5000).has_value();
}

TEST_F(Dialogs, BoxesAnswerEnterEscapeAndTab)
{
    auto program = start();
    ASSERT_TRUE(program->painted()) << program->error_output();
    const std::string said = "Cannot process the DDE command: [close(\"one.cpp\")].";
    // The DDE error box: Enter presses OK, and Escape closes it too.
    for (const char* key : {"Return", "Escape"}) {
        ide::dde::DdeClient client;
        Windows before = display().shown_windows();
        ASSERT_TRUE(send_unknown_dde_command(client));
        Rect box = wait_for_window(before, said);
        ASSERT_FALSE(box.empty()) << "no error box" << keep("dde-box");
        display().key(key);
        EXPECT_TRUE(wait_for_windows(before.size())) << key << " left the box open" << keep("dde-box-open");
    }

    // Ending a running program asks first: Escape and Cancel keep it, OK ends it.
    display().move_pointer(600, 60);
    display().key("F9");
    const std::string asked = "This ends the debugging session. Go on?";
    auto ask = [&] {
        Windows before = display().shown_windows();
        display().move_pointer(600, 60);
        display().key("F4", true);
        return wait_for_window(before, asked);
    };
    ASSERT_FALSE(ask().empty()) << "Alt+F4 with a program running asked nothing" << keep("terminate");
    display().key("Escape");
    ASSERT_TRUE(wait_for_windows(1)) << "Escape left the box open" << keep("terminate-escape");
    // Tab hands the keys from OK to Cancel: Enter then presses Cancel, and the program still asks.
    ASSERT_FALSE(ask().empty()) << "Escape ended the session" << keep("terminate-after-escape");
    display().key("Tab");
    display().key("Return");
    ASSERT_TRUE(wait_for_windows(1)) << "Enter left the box open" << keep("terminate-tab");
    // Enter alone presses OK, the default button: the session ends and so does the program.
    ASSERT_FALSE(ask().empty()) << "Tab and Enter pressed OK, not Cancel" << keep("terminate-after-tab");
    display().key("Return");
    ProgramExit ended = program->wait_exit(20000);
    ASSERT_TRUE(ended.ended) << "Enter did not press OK" << keep("terminate-enter");
    EXPECT_EQ(ended.status, 0);
}

TEST_F(Dialogs, MessageBoxesShowTheIconOfTheirKind)
{
    auto program = start();
    ASSERT_TRUE(program->painted());
    // An error: a red disc at the left of the text; information: a blue one.
    ide::dde::DdeClient client;
    Windows before = display().shown_windows();
    ASSERT_TRUE(send_unknown_dde_command(client));
    TextPlace text;
    Rect box = wait_for_window(before, "Cannot process the DDE command:");
    ASSERT_FALSE(box.empty()) << keep("error-box");
    text = find_text(display().screenshot(), box, "Cannot process the DDE command:");
    Rect left_of_text{box.left, text.y - 16, text.x, text.y + text.height + 16};
    EXPECT_GT(pixels_of(display().screenshot(), left_of_text, 0xFF0000), 300)
        << "the error box has no red icon" << keep("error-icon");
    EXPECT_EQ(pixels_of(display().screenshot(), left_of_text, 0x0000FF), 0);
    display().key("Return");
    ASSERT_TRUE(wait_for_windows(1));

    display().move_pointer(600, 60);
    display().key("F9");
    display().key("F4", true);
    box = wait_for_window(before, "This ends the debugging session.");
    ASSERT_FALSE(box.empty()) << keep("information-box");
    text = find_text(display().screenshot(), box, "This ends the debugging session.");
    left_of_text = {box.left, text.y - 16, text.x, text.y + text.height + 16};
    EXPECT_GT(pixels_of(display().screenshot(), left_of_text, 0x0000FF), 300)
        << "the information box has no blue icon" << keep("information-icon");
    EXPECT_EQ(pixels_of(display().screenshot(), left_of_text, 0xFF0000), 0);
    display().key("Escape");
}

TEST_F(Dialogs, TheOpenDialogAnswersEnterAndEscape)
{
    auto program = start();
    ASSERT_TRUE(program->painted());
    Rect dialog = open_dialog();
    ASSERT_FALSE(dialog.empty()) << keep("open");
    display().key("Escape");
    ASSERT_TRUE(wait_for_windows(1)) << "Escape left the dialog open" << keep("open-escape");
    EXPECT_FALSE(file_item_enabled("Print...")) << "Escape opened a file";

    dialog = open_dialog();
    ASSERT_FALSE(dialog.empty());
    type("alpha.cpp");
    ASSERT_TRUE(wait_for_text(dialog, "alpha.cpp").found());
    display().key("Return");
    ASSERT_TRUE(wait_for_windows(1)) << "Enter left the dialog open" << keep("open-enter");
    Rect menu = open_menu("File", "Exit");
    EXPECT_TRUE(wait_for_text(menu, "Print...").found()) << "Enter opened nothing" << keep("open-enter-file");
}

TEST_F(Dialogs, TheOpenDialogFiltersByTypeOpensFoldersAndSeveralFiles)
{
    auto program = start();
    ASSERT_TRUE(program->painted());
    Rect dialog = open_dialog();
    ASSERT_FALSE(dialog.empty()) << keep("open");
    // The file types, the second one chosen: the sources show, the projects do not.
    TextPlace types = wait_for_text(dialog, "C++ and C files (*.cpp;*.c;*.h;*.hpp)");
    ASSERT_TRUE(types.found()) << "no list of file types" << keep("types");
    ASSERT_TRUE(wait_for_text(dialog, "alpha.cpp").found());
    EXPECT_FALSE(find_text(display().screenshot(), dialog, "beta.bpr").found());
    Windows with_dialog = display().shown_windows();
    display().click(types.centre_x(), types.centre_y());
    Rect list = wait_for_window(with_dialog, "Project groups and projects (*.bpg;*.bpr)");
    ASSERT_FALSE(list.empty()) << "the file types do not drop down" << keep("types-list");
    EXPECT_TRUE(find_text(display().screenshot(), list, "Any file (*.*)").found());
    TextPlace projects = find_text(display().screenshot(), list, "Project groups and projects (*.bpg;*.bpr)");
    display().click(projects.centre_x(), projects.centre_y());
    EXPECT_TRUE(wait_for_text(dialog, "beta.bpr").found()) << "the projects are not listed" << keep("projects");
    EXPECT_TRUE(text_goes(dialog, "alpha.cpp")) << "the sources stay listed";

    // A folder's name typed in opens that folder in the dialog; ".." goes back up.
    click_name_field(dialog);
    type("sub");
    display().key("Return");
    ASSERT_TRUE(wait_for_text(dialog, (std::filesystem::path(sources()) / "sub").string()).found())
        << "the typed folder did not open" << keep("folder");
    EXPECT_EQ(display().shown_windows().size(), with_dialog.size()) << "the dialog closed on a folder";
    type("..");
    display().key("Return");
    ASSERT_TRUE(wait_for_text(dialog, "beta.bpr").found()) << keep("up");
    display().key("Escape");
    ASSERT_TRUE(wait_for_windows(1));
    EXPECT_FALSE(file_item_enabled("Print...")) << "a folder was opened as a file" << keep("folder-opened");

    // Several files: a click, then Control and a click; both open, so both are closed by Close All.
    dialog = open_dialog();
    TextPlace alpha = wait_for_text(dialog, "alpha.cpp"), gamma = wait_for_text(dialog, "gamma.h");
    ASSERT_TRUE(alpha.found() && gamma.found()) << keep("several");
    display().click(alpha.centre_x(), alpha.centre_y());
    control_click(gamma.centre_x(), gamma.centre_y());
    EXPECT_TRUE(wait_for_text(dialog, "\"alpha.cpp\" \"gamma.h\"").found())
        << "the name field does not show both" << keep("both-names");
    TextPlace open = find_text(display().screenshot(), dialog, "Open");
    display().click(open.centre_x(), open.centre_y());
    ASSERT_TRUE(wait_for_windows(1)) << keep("both-open");
    ASSERT_TRUE(choose("File", "Close All"));
    ASSERT_TRUE(show_reopen_list()) << "Reopen is grey after Close All" << keep("reopen");
    EXPECT_TRUE(wait_for_text(whole_screen, sources() + "/alpha.cpp").found()) << keep("reopen-alpha");
    EXPECT_TRUE(wait_for_text(whole_screen, sources() + "/gamma.h").found()) << keep("reopen-gamma");
    close_menus();

    // A double click on a file opens it.
    dialog = open_dialog();
    gamma = wait_for_text(dialog, "gamma.h");
    ASSERT_TRUE(gamma.found());
    display().click(gamma.centre_x(), gamma.centre_y());
    display().click(gamma.centre_x(), gamma.centre_y());
    ASSERT_TRUE(wait_for_windows(1)) << "a double click left the dialog open" << keep("double-click");
    EXPECT_TRUE(file_item_enabled("Print...")) << "the double click opened nothing" << keep("double-click-file");
}

// Where the Open button's drop-down arrow is on the screen, as the program lays out its bars from the settings.
TextPlace open_button_arrow(const std::string& config)
{
    std::filesystem::path copy = std::filesystem::temp_directory_path() / ("ksb-dialogs-" + std::to_string(getpid()));
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    if (std::filesystem::exists(config + "/qz"))
        std::filesystem::copy(config + "/qz", copy, std::filesystem::copy_options::recursive);
    qz::platform::set_registry_directory(copy.string());
    TextPlace arrow;
    {
        ksb::test::IdeRun run;
        for (int i = 0; i < run.window().StandardToolBar->button_count(); ++i) {
            ocl::TToolButton* button = run.window().StandardToolBar->button(i);
            if (!button->action() || button->action()->name() != "FileOpenCommand")
                continue;
            ocl::TPoint corner = button->client_to_screen({button->width() - 6, button->height() / 2});
            ocl::TCustomForm* form = button->form();
            arrow = {corner.x + form->left(), corner.y + form->top(), 1, 1};
        }
    }
    qz::platform::set_registry_directory("");
    std::filesystem::remove_all(copy);
    return arrow;
}

TEST_F(Dialogs, ClosedFilesAreOfferedAgainAndKeptForTheNextStart)
{
    const std::string alpha = sources() + "/alpha.cpp";
    {
        auto program = start();
        ASSERT_TRUE(program->painted());
        EXPECT_FALSE(show_reopen_list()) << "Reopen is not grey at first" << keep("first");
        close_menus();
        Rect dialog = open_dialog();
        ASSERT_FALSE(dialog.empty());
        type("alpha.cpp");
        display().key("Return");
        ASSERT_TRUE(wait_for_windows(1));
        ASSERT_TRUE(choose("File", "Close"));
        // Reopen lists it; its entry opens it again, and it leaves the list.
        ASSERT_TRUE(show_reopen_list()) << "Reopen is grey after a close" << keep("reopen");
        TextPlace entry = wait_for_text(whole_screen, alpha);
        ASSERT_TRUE(entry.found()) << "Reopen does not list the closed file" << keep("reopen-list");
        display().click(entry.centre_x(), entry.centre_y());
        ASSERT_TRUE(wait_for_windows(1));
        EXPECT_TRUE(file_item_enabled("Print...")) << "the entry did not open the file" << keep("reopened");
        EXPECT_FALSE(show_reopen_list()) << "the open file is still offered" << keep("still-offered");
        close_menus();
        ASSERT_TRUE(choose("File", "Close"));
        ASSERT_TRUE(choose("File", "Exit"));
        ASSERT_TRUE(program->wait_exit(20000).ended);
    }
    // The next start offers it again, under Reopen and in the Open button's drop-down.
    TextPlace arrow = open_button_arrow(config());
    ASSERT_TRUE(arrow.found());
    auto program = start();
    ASSERT_TRUE(program->painted());
    ASSERT_TRUE(show_reopen_list()) << "the history was not kept" << keep("kept");
    EXPECT_TRUE(wait_for_text(whole_screen, alpha).found()) << keep("kept-list");
    close_menus();
    Windows before = display().shown_windows();
    display().click(arrow.x, arrow.y);
    Rect dropped = wait_for_window(before, alpha);
    EXPECT_FALSE(dropped.empty()) << "the Open button's drop-down does not offer the file" << keep("drop-down");
}

TEST_F(Dialogs, SubMenusOpenOnHoverAndTheOpenMenuFollowsThePointerAlongTheBar)
{
    auto program = start();
    ASSERT_TRUE(program->painted());
    Rect file = open_menu("File", "Exit");
    ASSERT_FALSE(file.empty());
    TextPlace edit = find_text(display().screenshot(), bars_region, "Edit");
    ASSERT_TRUE(edit.found());
    display().move_pointer(edit.centre_x() - 10, edit.centre_y());
    display().move_pointer(edit.centre_x(), edit.centre_y());
    EXPECT_TRUE(wait_for_text(whole_screen, "Select All", grey).found())
        << "sliding onto Edit did not open its menu" << keep("slide");
    EXPECT_TRUE(text_goes(whole_screen, "Exit")) << "the File menu stayed open";
    ASSERT_TRUE(wait_for_windows(2)) << keep("slide-windows");
    display().key("Escape");
    ASSERT_TRUE(wait_for_windows(1));
    // The same with the button held down from the press on Search to the caption of View.
    TextPlace search = find_text(display().screenshot(), bars_region, "Search");
    TextPlace view_caption = find_text(display().screenshot(), bars_region, "View");
    ASSERT_TRUE(search.found() && view_caption.found());
    display().move_pointer(search.centre_x(), search.centre_y());
    display().press();
    ASSERT_TRUE(wait_for_text(whole_screen, "Go to Line Number...", grey).found()) << keep("press-search");
    display().move_pointer(view_caption.centre_x() - 10, view_caption.centre_y());
    display().move_pointer(view_caption.centre_x(), view_caption.centre_y());
    display().release();
    EXPECT_TRUE(wait_for_text(whole_screen, "Toolbars").found())
        << "dragging onto View did not open it" << keep("drag-view");
    close_menus();

    Rect view = open_menu("View", "Toolbars");
    TextPlace toolbars = wait_for_text(view, "Toolbars");
    ASSERT_TRUE(toolbars.found());
    Windows open = display().shown_windows();
    display().move_pointer(toolbars.centre_x(), toolbars.centre_y() - 3);
    display().move_pointer(toolbars.centre_x(), toolbars.centre_y());
    EXPECT_FALSE(wait_for_window(open, "Customize...").empty())
        << "resting on Toolbars opened nothing" << keep("hover");
}

// Two files open, Close closes the one in front and leaves the other one in front, so that Close and Close All stay
// enabled and a second Close closes it too.
TEST_F(Dialogs, CloseLeavesTheOtherOpenFileToCloseNext)
{
    auto program = start();
    ASSERT_TRUE(program->painted());
    Rect dialog = open_dialog();
    TextPlace alpha = wait_for_text(dialog, "alpha.cpp"), gamma = wait_for_text(dialog, "gamma.h");
    ASSERT_TRUE(alpha.found() && gamma.found()) << keep("close-open");
    display().click(alpha.centre_x(), alpha.centre_y());
    control_click(gamma.centre_x(), gamma.centre_y());
    ASSERT_TRUE(wait_for_text(dialog, "\"alpha.cpp\" \"gamma.h\"").found()) << keep("close-names");
    display().key("Return");
    ASSERT_TRUE(wait_for_windows(1)) << keep("close-opened");

    ASSERT_TRUE(choose("File", "Close"));
    EXPECT_TRUE(file_item_enabled("Close All")) << "one file is open, but Close All is grey" << keep("close-one");
    EXPECT_TRUE(file_item_enabled("Save As...")) << "the file left open is not in front" << keep("close-one-save");
    ASSERT_TRUE(choose("File", "Close"));
    EXPECT_FALSE(file_item_enabled("Close All")) << "the second Close closed nothing" << keep("close-both");
}

// The caption's count of live blocks under the heap figures, or -1 while it shows none.
int caption_blocks(const VirtualDisplay& display)
{
    std::string title = display.title_at(300, 8);
    std::size_t at = title.find("(Blocks=");
    return at == std::string::npos ? -1 : std::atoi(title.c_str() + at + 8);
}

// A box keeps nothing once it is answered: a program that runs for days shows many. Under the heap figures, the
// caption counts the same blocks after many DDE error boxes as after the first few.
TEST_F(Dialogs, AnAnsweredBoxKeepsNoMemory)
{
    Program program(display(), config(), {"XDG_RUNTIME_DIR=" + workspace_.path()}, workspace_.path("sources"),
                    Splash::off, {"-HM"});
    ASSERT_TRUE(program.painted()) << program.error_output();
    auto show_and_answer = [&](int boxes) {
        for (int box = 0; box < boxes; ++box) {
            ide::dde::DdeClient client;
            Windows before = display().shown_windows();
            if (!send_unknown_dde_command(client) || wait_for_window(before, "Cannot process the DDE command:").empty())
                return false;
            display().key("Return");
            if (!wait_for_windows(before.size()))
                return false;
        }
        return true;
    };
    // The count once the caption has shown the same figure for a while after the last box.
    auto settled_blocks = [&] {
        int last = -2, same = 0;
        wait_until([&] {
            int now = caption_blocks(display());
            same = now == last && now >= 0 ? same + 1 : 0;
            last = now;
            return same >= 5;
        });
        return last;
    };
    ASSERT_TRUE(show_and_answer(3)) << keep("boxes-first");
    int before = settled_blocks();
    ASSERT_GT(before, 0) << "the caption shows no heap figures: " << display().title_at(300, 8);
    constexpr int boxes = 30;
    ASSERT_TRUE(show_and_answer(boxes)) << keep("boxes-more");
    int after = settled_blocks();
    EXPECT_LT(after - before, boxes / 3) << "from " << before << " to " << after << " blocks";
}

} // namespace
} // namespace ksb::screen

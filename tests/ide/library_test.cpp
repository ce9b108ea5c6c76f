// The class library's binary component format: what is written reads back, and a damaged stream is an error that
// leaves nothing half-made behind.
#include "ide/ocl/comctrls.h"
#include "ide/ocl/streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace ocl;

class Root : public TComponent {
public:
    using TComponent::TComponent;
    std::string_view class_name() const override { return "Root"; }
};

struct Registered {
    Registered()
    {
        register_class_of<TPanel>("TPanel");
        register_class_of<TToolBar>("TToolBar");
        register_class_of<TToolButton>("TToolButton");
    }
};

TEST(ComponentFormat, IntegersTakeTheSmallestSizeAndReadBack)
{
    const std::pair<std::int64_t, std::vector<std::uint8_t>> cases[] = {
        {0, {0x02, 0x00}},
        {-128, {0x02, 0x80}},
        {127, {0x02, 0x7F}},
        {128, {0x03, 0x80, 0x00}},
        {-32768, {0x03, 0x00, 0x80}},
        {300, {0x03, 0x2C, 0x01}},
        {70000, {0x04, 0x70, 0x11, 0x01, 0x00}},
        {-70000, {0x04, 0x90, 0xEE, 0xFE, 0xFF}},
    };
    for (auto& [value, bytes] : cases) {
        TMemoryStream stream;
        TWriter(stream, nullptr).write_integer(value);
        EXPECT_EQ(stream.bytes(), bytes) << value;
        stream.set_position(0);
        TReader reader(stream, nullptr);
        EXPECT_EQ(reader.read_integer(), value);
    }
}

TEST(ComponentFormat, AComponentWithChildrenReadsBackUnderTheSameRoot)
{
    Registered registered;
    Root root(nullptr);
    auto* bar = new TToolBar(&root);
    bar->set_name("Bar");
    bar->set_caption("Tools");
    bar->set_bounds(11, 28, 100, 22);
    for (int i = 0; i < 3; ++i) {
        auto* button = new TToolButton(&root);
        button->set_name("Button" + std::to_string(i));
        button->set_left(i * 23);
        button->set_parent(bar);
    }
    TMemoryStream stream;
    TWriter(stream, &root).write_component(*bar);
    free_with_children(bar);
    ASSERT_EQ(root.components().size(), 0u);

    stream.set_position(0);
    TReader reader(stream, &root);
    auto* copy = dynamic_cast<TToolBar*>(reader.read_component());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "Bar");
    EXPECT_EQ(copy->caption(), "Tools");
    EXPECT_EQ(copy->left(), 11);
    EXPECT_EQ(copy->button_count(), 3);
    EXPECT_EQ(root.find_component("Button2"), copy->button(2));
}

TEST(ComponentFormat, EveryCutOfAStreamIsAReadErrorThatLeavesNothingBehind)
{
    Registered registered;
    Root root(nullptr);
    auto* panel = new TPanel(&root);
    panel->set_name("Panel");
    for (int i = 0; i < 2; ++i) {
        auto* inner = new TPanel(&root);
        inner->set_name("Inner" + std::to_string(i));
        inner->set_caption(std::string(300, 'x')); // a long string
        inner->set_parent(panel);
    }
    TMemoryStream whole;
    TWriter(whole, &root).write_component(*panel);
    free_with_children(panel);
    for (std::size_t size = 0; size < whole.bytes().size(); ++size) {
        TMemoryStream cut(
            std::vector<std::uint8_t>(whole.bytes().begin(), whole.bytes().begin() + std::ptrdiff_t(size)));
        TReader reader(cut, &root);
        EXPECT_THROW(reader.read_component(), EReadError) << size;
        EXPECT_EQ(root.components().size(), 0u) << "cut at " << size;
    }
}

TEST(ComponentFormat, AnUnknownPropertyGoesToTheErrorHandler)
{
    Registered registered;
    Root root(nullptr);
    TMemoryStream stream;
    {
        TWriter writer(stream, &root);
        writer.write_short_string("TPanel");
        writer.write_short_string("P");
        writer.write_integer_property("Nonsense", 5);
        writer.write_integer_property("Width", 77);
        writer.write_list_end();
        writer.write_list_end();
    }
    stream.set_position(0);
    TReader strict(stream, &root);
    EXPECT_THROW(strict.read_component(), EReadError);
    stream.set_position(0);
    TReader lenient(stream, &root);
    std::vector<std::string> errors;
    lenient.on_error = [&](const std::string& message, bool& handled) {
        errors.push_back(message);
        handled = true;
    };
    auto* panel = dynamic_cast<TPanel*>(lenient.read_component());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 77);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Nonsense"), std::string::npos);
}

} // namespace

#include "ide/ocl/dialogs.h"
#include "ide/ocl/forms.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace ocl;

TEST(FileDialog, APersonOpensAFolderAndChoosesAFileOfTheFilter)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("ksb-dialog-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "notes.txt") << "x";
    std::ofstream(folder / "sub" / "main.cpp") << "int main() {}";
    std::ofstream(folder / "sub" / "other.txt") << "x";

    auto* application = new TApplication(nullptr);
    Screen = new TScreen(nullptr);
    auto host = host::make_headless_host({});
    auto* screen = dynamic_cast<host::HeadlessScreen*>(host.get());
    application->initialize(std::move(host));
    TOpenDialog dialog(nullptr);
    dialog.filter = "Sources|*.cpp;*.h|Any file|*";
    dialog.filter_index = 1;
    dialog.file_name = (folder / "none").string();
    // Rows of the list lie 17 pixels apart below the frame, the caption and the list's own top.
    int window = screen->next_window();
    auto row = [](int index) { return 21 + 24 + 2 + index * 17 + 8; };
    // A double click on [sub] opens it; then a click on main.cpp (other.txt is filtered out), and one on Open.
    for (int press = 0; press < 3; ++press)
        screen->queue({host::EventKind::mouse_down, window, 40, row(1), 1});
    screen->queue({host::EventKind::mouse_down, window, 3 + 300, 21 + 16 * 17 + 104, 1});
    screen->queue({host::EventKind::mouse_up, window, 3 + 300, 21 + 16 * 17 + 104, 1});
    ASSERT_TRUE(run_file_dialog_on_screen(dialog));
    ASSERT_EQ(dialog.files.size(), 1u);
    EXPECT_EQ(dialog.files[0], (folder / "sub" / "main.cpp").string());
    EXPECT_EQ(screen->window_count(), 0) << "the dialog's window is gone";
    delete application;
    delete Screen;
    Screen = nullptr;
    fs::remove_all(folder);
}

} // namespace

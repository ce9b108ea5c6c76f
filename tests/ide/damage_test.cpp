// Damaged input from outside the IDE: stored bar layouts and form resources. None of it breaks the program; a layout
// that cannot be read keeps its bar, and a form that cannot be read leaves nothing half-made.
#include "ide_run.h"

#include "ide/ocl/resources.h"
#include "ide/ocl/streams.h"
#include "tests/harness/damage.h"

#include <gtest/gtest.h>

namespace ksb::test {
namespace {

using namespace ide::packages;

std::vector<std::string> bar_names(TAppBuilder& window)
{
    std::vector<std::string> names;
    for (TControl* bar : window.ListToolBars())
        names.push_back(bar->name());
    return names;
}

// Reads a damaged layout of the bar at `index`; false when it was refused, which must leave the window as it was.
bool read_damaged_layout(TAppBuilder& window, std::size_t index, const std::vector<std::uint8_t>& damaged)
{
    const std::vector<std::string> names = bar_names(window);
    std::size_t components = window.components().size();
    TControl* bar = window.ListToolBars()[index];
    std::string name = bar->name();
    TMemoryStream stream(damaged);
    bool read = true;
    try {
        window.ReadToolBarLayout(bar, stream);
    } catch (const EReadError&) {
        read = false;
    }
    EXPECT_EQ(bar_names(window), names);
    EXPECT_EQ(window.ListToolBars()[index], bar);
    EXPECT_EQ(window.find_component(name), bar);
    EXPECT_NE(bar->parent(), nullptr);
    if (!read) {
        EXPECT_EQ(window.components().size(), components) << "a half-made bar stayed";
    }
    return read;
}

TEST(DamagedInput, ALayoutThatCannotBeReadKeepsItsBar)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    const std::vector<std::string> names = bar_names(window);
    size_t made = 0, refused = 0;
    for (const char* name : {"MenuBar", "StandardToolBar", "PaletteBar"}) {
        SCOPED_TRACE(name);
        auto index = std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
        ASSERT_LT(index, names.size());
        TMemoryStream good;
        window.WriteToolBarLayout(window.ListToolBars()[index], good);
        auto use = [&](const std::vector<std::uint8_t>& damaged, std::string_view what) {
            SCOPED_TRACE(what);
            if (!read_damaged_layout(window, index, damaged)) {
                ++refused;
                return;
            }
            // What a damaged layout could still say is undone by the good one.
            TMemoryStream again(good.bytes());
            window.ReadToolBarLayout(window.ListToolBars()[index], again);
        };
        made += qz::test::for_each_damage(std::span(good.bytes()), {.rounds = 400, .seed = 3}, use);
    }
    EXPECT_GT(refused, made / 2);
    EXPECT_EQ(window.MenuBar->parent(), window.ControlBar1);
    EXPECT_TRUE(run.close());
    std::printf("damaged bar layouts: %zu\n", made);
}

class Root : public ocl::TComponent {
public:
    using TComponent::TComponent;
    std::string_view class_name() const override { return "TAppBuilder"; }
};

TEST(DamagedInput, AFormResourceThatCannotBeReadLeavesNothingBehind)
{
    SettingsDirectory settings;
    IdeRun run; // registers the classes that the form names
    std::span<const std::uint8_t> resource = ocl::find_resource("TAPPBUILDER");
    ASSERT_GT(resource.size(), 1000u);
    size_t read = 0;
    size_t made = qz::test::for_each_damage(
        resource, {.rounds = 1500, .seed = 9}, [&](const std::vector<std::uint8_t>& damaged, std::string_view what) {
            SCOPED_TRACE(what);
            Root root(nullptr);
            TMemoryStream stream(damaged);
            ocl::TReader reader(stream, &root);
            // Faults inside a property are passed over, as the designer does; what is left is the stream's form.
            reader.on_error = [](const std::string&, bool& handled) { handled = true; };
            try {
                reader.read_root_form();
                ++read;
            } catch (const ocl::Exception&) {
                // A read error, or a name that the damage made twice.
                EXPECT_EQ(root.components().size(), 0u);
            }
        });
    EXPECT_GT(read, 0u);
    std::printf("damaged form resources: %zu\n", made);
}

} // namespace
} // namespace ksb::test

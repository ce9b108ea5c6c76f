// Damaged input from outside the IDE: stored bar layouts, form resources and DDE traffic. None of it breaks the
// program; a layout that cannot be read keeps its bar, a form that cannot be read leaves nothing half-made, and a
// bad DDE block is dropped while the server keeps serving.
#include "ide_run.h"

#include "ide/dde/dde.h"
#include "ide/ocl/resources.h"
#include "ide/ocl/streams.h"
#include "ide/packages/call_log.h"
#include "tests/harness/damage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ksb::test {
namespace {

using namespace ide::packages;
namespace dde = ide::dde;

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

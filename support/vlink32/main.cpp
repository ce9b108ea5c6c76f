// vlink32 @response-file                      links a program or a DLL
// vlink32 --library output.lib input...       makes a library of objects and other libraries
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/vlink32/debug_info.h"
#include "support/vlink32/image.h"
#include "support/vlink32/link_error.h"

#include <algorithm>
#include <cstdio>

namespace qz::vlink32 {
namespace {

// Each output goes to a temporary file beside it and takes its place only when whole, so that a link that is killed
// leaves the files from before, never half a file under the output's name.
void write_output(const std::string& path, platform::ByteSpan contents)
{
    if (!platform::write_output_file(path, contents))
        throw LinkError("Unable to write file '" + path + "'");
}

void write_import_library(const std::string& dll_path, const Image& image)
{
    LibraryBuilder library;
    library.add_dll(platform::file_name_of(dll_path), image.exported_names);
    const bool is_package = platform::has_extension(dll_path, ".bpl");
    write_output(platform::replace_extension(dll_path, is_package ? ".bpi" : ".lib"), library.finish());
}

// A DLL that exports nothing still links and loads, and may do all its work from its entry point; more often its
// functions lack __declspec(dllexport), and a program that links with it fails on unresolved externals. What the run
// time's library modules export for the debugger does not count.
bool exports_its_own(const Link& link, const LinkRequest& request)
{
    const auto exports_own = [](const ObjectModule& module) {
        return !module.is_library_member && !module.exports.empty();
    };
    return !request.exports.empty() || std::ranges::any_of(link.modules, exports_own);
}

// A failed link leaves no image, not even an older one that could be mistaken for its result. The side file goes
// first and the image last, and both carry one stamp: a link killed in between leaves an image beside a side file
// that the debugger does not take for its own.
void link_image(const LinkRequest& request)
try {
    Link link;
    load_modules(link, request);
    Image image = build_image(link, request);
    if (request.writes_map)
        write_output(platform::replace_extension(request.output, ".map"), platform::as_bytes(link_map(link, image)));
    if (request.writes_import_library)
        write_import_library(request.output, image);
    const std::string side_file = platform::replace_extension(request.output, ".zds");
    platform::Bytes debug_info = request.writes_debug_info ? debug_information(link, image) : platform::Bytes();
    stamp_image(image, debug_info);
    if (!debug_info.empty())
        write_output(side_file, debug_info);
    else
        platform::delete_file(side_file);
    write_output(request.output, image.file);
    if (request.is_dll && !exports_its_own(link, request))
        std::printf("Warning: '%s' exports nothing of its own: mark its functions __declspec(dllexport), or list "
                    "them under EXPORTS in a module-definition file\n",
                    request.output.c_str());
} catch (const LinkError&) {
    platform::delete_file(request.output);
    platform::delete_file(platform::replace_extension(request.output, ".zds"));
    throw;
}

void make_library(const std::string& output, std::span<const std::string> inputs)
{
    LibraryBuilder library;
    for (const std::string& path : inputs) {
        if (platform::has_extension(path, ".lib"))
            library.add_library(path, read_input(path));
        else
            library.add_object(path, read_input(path));
    }
    write_output(output, library.finish());
}

void run(std::span<const std::string> arguments)
{
    if (arguments.size() >= 2 && arguments[0] == "--library")
        return make_library(arguments[1], arguments.subspan(2));
    const std::string_view argument = arguments.size() == 1 ? platform::trim(arguments[0]) : "";
    if (!argument.starts_with('@'))
        throw LinkError("usage: vlink32 @response-file, or vlink32 --library output.lib input...");
    link_image(parse_response_file(platform::as_text(read_input(std::string(argument.substr(1))))));
}

} // namespace
} // namespace qz::vlink32

int main(int argc, char** argv)
{
    try {
        qz::vlink32::run(std::vector<std::string>(argv + 1, argv + argc));
        return 0;
    } catch (const std::exception& error) {
        for (std::string_view line : qz::platform::split(error.what(), '\n'))
            std::printf("Error: %.*s\n", static_cast<int>(line.size()), line.data());
        return 1;
    }
}

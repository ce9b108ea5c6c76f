// The IDE program. It draws on a display when DISPLAY names one and headless otherwise; every allocation of the
// program goes through the shared memory manager, so that the heap monitor sees it.
//
// For measurements and comparisons: KSB_ANNOUNCE=1 prints "painted MS" once the main window's first frame after
// start-up is on its way to the screen and "frame MS" for drawing one more, KSB_FRAME_OUT=FILE.png writes that frame
// and ends the program, and KSB_SCREEN=WIDTHxHEIGHTxDEPTH sets the headless screen.
#include "ide/app/UI/AppMain.h"
#include "ide/app/UI/Startup.h"
#include "ide/host/image_io.h"
#include "ide/packages/shared_memory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#define KSB_EXPORT __attribute__((visibility("default")))

KSB_EXPORT void* operator new(std::size_t size)
{
    void* block = ide::packages::shared_get_mem(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

KSB_EXPORT void* operator new[](std::size_t size)
{
    return operator new(size);
}

KSB_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return ide::packages::shared_get_mem(size ? size : 1);
}

KSB_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ide::packages::shared_get_mem(size ? size : 1);
}

KSB_EXPORT void operator delete(void* block) noexcept
{
    if (block)
        ide::packages::shared_free_mem(block);
}

KSB_EXPORT void operator delete[](void* block) noexcept
{
    operator delete(block);
}

KSB_EXPORT void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

KSB_EXPORT void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

using clock_type = std::chrono::steady_clock;

std::unique_ptr<ide::host::WindowHost> choose_host()
{
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        if (auto host = ide::host::make_x11_host(display))
            return host;
        // Headless, nothing shows and nothing closes the window: whoever started the program hears why.
        std::fprintf(stderr, "ksb: the display %s cannot be reached; running without a window\n", display);
    }
    ide::host::ScreenInfo screen;
    if (const char* size = std::getenv("KSB_SCREEN"))
        std::sscanf(size, "%dx%dx%d", &screen.width, &screen.height, &screen.bits_per_pixel);
    return ide::host::make_headless_host(screen);
}

} // namespace

int main(int argc, char** argv)
{
    auto started = clock_type::now();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 0;
    try {
        ksb::InitializeUnits(argv[0], arguments, choose_host());
        ksb::ProgramMain(false);
        const char* announce = std::getenv("KSB_ANNOUNCE");
        if (announce && *announce != '1')
            announce = nullptr;
        const char* frame_out = std::getenv("KSB_FRAME_OUT");
        bool announced = false;
        while (!ocl::Application->terminated()) {
            // Until the first frame is out, the loop must not sleep when it runs dry.
            bool watching = (announce || frame_out) && !announced;
            ocl::Application->handle_message(!watching);
            ksb::TAppBuilder* window = ksb::AppBuilder;
            if (announced || !window || !window->startup_completed || window->paint_count() == 0 || window->dirty() ||
                ocl::Application->idle_count() == 0)
                continue;
            announced = true;
            if (announce) {
                auto elapsed = std::chrono::duration<double, std::milli>(clock_type::now() - started).count();
                // One more frame of the whole window, drawn as the first was.
                auto before = clock_type::now();
                window->repaint();
                auto frame = std::chrono::duration<double, std::milli>(clock_type::now() - before).count();
                std::printf("painted %.1f\nframe %.2f\n", elapsed, frame);
                std::fflush(stdout);
            }
            if (frame_out) {
                // The frame was what this run was for: not writing it is a failure of the run.
                if (!ide::host::write_png(frame_out, window->frame())) {
                    std::fprintf(stderr, "ksb: cannot write %s\n", frame_out);
                    status = 1;
                }
                ocl::Application->terminate();
            }
        }
        ksb::FinalizeUnits();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ksb: %s\n", error.what());
        return 1;
    }
    return status;
}

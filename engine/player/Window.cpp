#include "engine/player/Window.h"

#include "engine/core/Application.h"

#include <dlfcn.h>

namespace engine {

namespace {
Window* s_current = nullptr;
} // namespace

Window::Window() {
    s_current = this;
}

Window::~Window() {
    if (s_current == this)
        s_current = nullptr;
}

Window* Window::Current() {
    return s_current;
}

std::unique_ptr<Window> Window::Open(int width, int height, std::string& error) {
    // Only the module beside the executable: a bare name would have the loader search the library
    // path, which the environment can point anywhere.
    auto folder = Application::ExecutableFolder();
    if (folder.empty()) {
        error = "cannot open a window: the folder of the running program, where the window module lies, "
                "is not known. Run the player with --headless.";
        return nullptr;
    }
    auto module = folder / QUENMARK_WINDOW_MODULE;
    // Never unloaded: the window's own code, its destructor among it, lives in the module.
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    OpenFunction open = library ? reinterpret_cast<OpenFunction>(dlsym(library, ModuleEntry)) : nullptr;
    if (!open) {
        const char* why = dlerror();
        error = "cannot open a window: the window module cannot be used: " +
                (why ? std::string(why) : module.string() + " has no " + ModuleEntry) +
                ". Run the player with --headless, or build the window module beside the player.";
        return nullptr;
    }
    return std::unique_ptr<Window>(open(width, height, error));
}

} // namespace engine

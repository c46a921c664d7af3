#include "runtime/Assembly.h"

#include "engine/core/Result.h"
#include "runtime/BadImageFormatException.h"
#include "runtime/ModuleAbi.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace runtime {

namespace {

// Guards the two lists only: a module's static initialisers run inside dlopen and may use the
// runtime themselves.
std::mutex s_mutex;
// Holds a shared pointer to each assembly, so one stays alive after its callers have dropped it.
// New entries go to the end, which keeps the oldest first.
std::vector<std::shared_ptr<Assembly>> s_loaded;

// A library that loaded but turned out not to be an assembly. It stays loaded (it may not be
// unloadable), and so its in-memory file stays open: the dynamic loader knows libraries by path, and
// a later image written to a reused descriptor number would otherwise be handed this library.
struct RejectedLibrary {
    int fd;
    void* handle;
};
std::vector<RejectedLibrary> s_rejected;

void KeepRejected(int fd, void* handle) {
    std::lock_guard lock(s_mutex);
    s_rejected.push_back({fd, handle});
}

// The bytes in a sealed in-memory file: once loaded, nobody can change what was verified.
int WriteMemoryFile(const char* name, const std::vector<uint8_t>& bytes) {
    // Without MFD_ALLOW_SEALING the seals below would be refused. MFD_CLOEXEC keeps the descriptor
    // from leaking into programs started with exec.
    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create an in-memory file for the assembly");
    size_t written = 0;
    // write may take fewer bytes than offered. If it takes 4096 of 10000, the next round starts at
    // offset 4096 with 5904 left.
    while (written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // close may overwrite errno, so the cause is saved first.
            int error = errno;
            close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot write the assembly to memory");
        }
        written += static_cast<size_t>(count);
    }
    // Sealing has to follow the writing, as F_SEAL_WRITE blocks further writes. F_SEAL_SEAL fixes
    // the set of seals itself.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0) {
        int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(), "Cannot seal the in-memory assembly");
    }
    return fd;
}

// Descriptor 7 gives "/proc/self/fd/7". The path leads to the image only while that descriptor is
// open.
std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// dlerror() starts with the path it was given, which says nothing to a reader here.
std::string LoaderReason(const std::string& path) {
    // dlerror clears the error it returns, so it is called once, and before any other loader call.
    const char* error = dlerror();
    std::string reason = error ? error : "unknown error";
    // With the path "/proc/self/fd/7", "/proc/self/fd/7: invalid ELF header" becomes "invalid ELF
    // header"; the 2 covers the colon and the space.
    if (reason.rfind(path + ": ", 0) == 0)
        reason.erase(0, path.size() + 2);
    return reason;
}

using TypeMap = std::map<std::string, std::shared_ptr<Type>, std::less<>>;

// The types of a module table, once everything the runtime reads of it is checked; the error says
// why the image is not an assembly.
engine::Result<TypeMap> ReadTable(const QuenmarkModuleTable* table) {
    if (!table)
        return engine::Error{"its module table is null"};
    if (table->abiVersion != QUENMARK_MODULE_ABI_VERSION)
        return engine::Error{"its module table has interface version " + std::to_string(table->abiVersion) +
                             ", this runtime reads " + std::to_string(QUENMARK_MODULE_ABI_VERSION) +
                             "; rebuild the module against this runtime"};
    if (!table->assemblyName || !*table->assemblyName)
        return engine::Error{"its module table has no assembly name"};
    if (table->typeCount > 0 && !table->types)
        return engine::Error{"its module table lists types but has no type array"};
    TypeMap types;
    for (uint32_t i = 0; i < table->typeCount; ++i) {
        auto& entry = table->types[i];
        if (!entry.fullName || !*entry.fullName)
            return engine::Error{"type " + std::to_string(i) + " of its module table has no name"};
        if (entry.methodCount > 0 && !entry.methods)
            return engine::Error{"type " + std::string(entry.fullName) +
                                 " lists methods but has no method array"};
        Type::Methods methods;
        for (uint32_t j = 0; j < entry.methodCount; ++j) {
            auto& method = entry.methods[j];
            if (!method.name || !*method.name || !method.method)
                return engine::Error{"method " + std::to_string(j) + " of type " +
                                     std::string(entry.fullName) + " has no name or no function"};
            methods.emplace_back(method.name, method.method);
        }
        auto type = std::make_shared<Type>(entry.fullName, table->assemblyName, std::move(methods));
        if (!types.emplace(entry.fullName, std::move(type)).second)
            return engine::Error{"its module table declares the type " + std::string(entry.fullName) +
                                 " twice"};
    }
    return types;
}

} // namespace

// A symbolsFd of -1 means that no symbols were given; HasSymbols tests for it.
Assembly::Assembly(std::string name, std::map<std::string, std::shared_ptr<Type>, std::less<>> types,
                   int imageFd, int symbolsFd, void* library)
    : m_name(std::move(name)), m_types(std::move(types)), m_imageFd(imageFd), m_symbolsFd(symbolsFd),
      m_library(library) {}

std::shared_ptr<Assembly> Assembly::Load(const std::vector<uint8_t>& image) {
    return LoadImage(image, nullptr);
}

std::shared_ptr<Assembly> Assembly::Load(const std::vector<uint8_t>& image,
                                         const std::vector<uint8_t>& symbols) {
    return LoadImage(image, &symbols);
}

bool Assembly::IsSymbolImage(const std::vector<uint8_t>& bytes) {
    // An ELF header is 64 bytes for a 64-bit file; a debug file has at least that.
    return bytes.size() >= 64 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

std::shared_ptr<Assembly> Assembly::LoadImage(const std::vector<uint8_t>& image,
                                              const std::vector<uint8_t>* symbols) {
    if (symbols && !IsSymbolImage(*symbols))
        throw BadImageFormatException("The symbol image is not an ELF debug file; it should be the module's "
                                      ".debug file as the build splits it off");

    int imageFd = WriteMemoryFile("quenmark-assembly", image);
    auto path = FdPath(imageFd);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        auto reason = LoaderReason(path);
        close(imageFd);
        throw BadImageFormatException("Cannot load the assembly image (" + std::to_string(image.size()) +
                                      " bytes): " + reason);
    }

    auto tableFunction =
        reinterpret_cast<const QuenmarkModuleTable* (*)()>(dlsym(library, QUENMARK_MODULE_TABLE_SYMBOL));
    const QuenmarkModuleTable* table = tableFunction ? tableFunction() : nullptr;
    auto types = tableFunction
                     ? ReadTable(table)
                     : engine::Result<TypeMap>(engine::Error{"it exports no " QUENMARK_MODULE_TABLE_SYMBOL});
    if (!types) {
        KeepRejected(imageFd, library);
        throw BadImageFormatException(
            "The image is a shared object but not an assembly: " + types.ErrorMessage() + ".");
    }

    int symbolsFd = -1;
    try {
        if (symbols)
            symbolsFd = WriteMemoryFile("quenmark-symbols", *symbols);
    } catch (...) {
        KeepRejected(imageFd, library);
        throw;
    }
    auto assembly = std::shared_ptr<Assembly>(
        new Assembly(table->assemblyName, std::move(types).Value(), imageFd, symbolsFd, library));
    std::lock_guard lock(s_mutex);
    s_loaded.push_back(assembly);
    return assembly;
}

std::vector<std::shared_ptr<Assembly>> Assembly::LoadedAssemblies() {
    // The caller gets a copy of the list made under the lock, so it can walk it while other
    // threads load assemblies.
    std::lock_guard lock(s_mutex);
    return s_loaded;
}

std::shared_ptr<Type> Assembly::GetType(std::string_view fullName) const {
    auto it = m_types.find(fullName);
    return it == m_types.end() ? nullptr : it->second;
}

} // namespace runtime

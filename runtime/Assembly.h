#pragma once

#include "runtime/Type.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// A code module loaded from an image in memory. The image is a shared object exporting the table
// of runtime/ModuleAbi.h; it goes to an in-memory file and is loaded from there, never from disk.
// Assemblies are never unloaded: each keeps its library and its in-memory files for the life of
// the process, so loading the same bytes again gives a second, separate assembly.
class Assembly {
public:
    // Throws BadImageFormatException with the loader's reason when the image cannot be loaded.
    static std::shared_ptr<Assembly> Load(const std::vector<uint8_t>& image);
    // The same, keeping the symbol image (the module's separated debug information) with the assembly.
    static std::shared_ptr<Assembly> Load(const std::vector<uint8_t>& image,
                                          const std::vector<uint8_t>& symbols);

    // Whether the bytes can be a module's separated debug information (an ELF file); Load refuses
    // symbols that are not.
    static bool IsSymbolImage(const std::vector<uint8_t>& bytes);

    // Every assembly loaded so far, oldest first.
    static std::vector<std::shared_ptr<Assembly>> LoadedAssemblies();

    const std::string& GetName() const { return m_name; }
    // A type by its full name ("Namespace.Type"), or null.
    std::shared_ptr<Type> GetType(std::string_view fullName) const;
    bool HasSymbols() const { return m_symbolsFd >= 0; }

private:
    Assembly(std::string name, std::map<std::string, std::shared_ptr<Type>, std::less<>> types, int imageFd,
             int symbolsFd, void* library);
    static std::shared_ptr<Assembly> LoadImage(const std::vector<uint8_t>& image,
                                               const std::vector<uint8_t>* symbols);

    std::string m_name;
    std::map<std::string, std::shared_ptr<Type>, std::less<>> m_types;
    int m_imageFd;
    int m_symbolsFd;
    void* m_library;
};

} // namespace runtime

// quenmark-aot-metadata NAME OUTFILE: writes the metadata image of one of this build's
// ahead-of-time assemblies.

#include "runtime/MetadataImage.h"
#include "runtime/RuntimeApi.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* Usage = "usage: quenmark-aot-metadata NAME OUTFILE\n"
                              "Writes the metadata image of the ahead-of-time assembly NAME of this build.\n";

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // A lone "-" has size 1 and passes as an operand. The scan covers both operand positions,
        // so a NAME or OUTFILE that begins with a dash is taken for an option; an output path can
        // be given as "./-x" instead.
        if (option.size() > 1 && option[0] == '-') {
            std::fprintf(stderr, "quenmark-aot-metadata: unknown option '%s'\n%s", option.c_str(), Usage);
            return 2;
        }
    }
    if (argc != 3) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string name = argv[1];
    std::filesystem::path output = argv[2];
    auto& names = runtime::RuntimeApi::AotAssemblyNames();
    // The name is checked before anything is created on disk, so an unknown one leaves no file
    // behind. It exits with 1, while a malformed command line exits with 2.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string known;
        for (auto& each : names)
            known += (known.empty() ? "" : ", ") + each;
        std::fprintf(stderr,
                     "quenmark-aot-metadata: %s is not an ahead-of-time assembly of this build (%s)\n",
                     name.c_str(), known.c_str());
        return 1;
    }
    auto image = runtime::MetadataImage::Write(name, runtime::RuntimeApi::BuildId());
    // The result is dropped because a bare file name has an empty parent path, which may report an
    // error though nothing is wrong. A directory that is really missing shows up when the stream
    // fails to open.
    std::error_code ignored;
    std::filesystem::create_directories(output.parent_path(), ignored);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffered bytes, so a full disk may be noticed only here. The test after
    // it covers a failed open, write or close alike.
    out.close();
    if (!out) {
        std::fprintf(stderr, "quenmark-aot-metadata: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

// quenmark-pack: makes a resource package from a folder of content files.

#include "resources/PackageBuilder.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

void PrintUsage(FILE* out) {
    std::fputs("Usage: quenmark-pack --input DIR --output DIR --package NAME --version TEXT\n"
               "Copies every file below the input folder to the output folder and writes beside them\n"
               "the manifest (name, size and XXH3-128 hash of each file), its hash file and the\n"
               "version file. Serve the output folder as the package's base address.\n",
               out);
}

} // namespace

// Reads the options in any order, then hands the work to PackageBuilder. Returns 2 for a bad
// command line, 1 when the build throws and 0 on success; help also counts as success and ends the
// parsing at once.
int main(int argc, char** argv) {
    std::string input, output, package, version;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        // Picks the variable that the next argument fills; null marks an unknown option. A
        // repeated option overwrites the earlier value.
        std::string* target = option == "--input"     ? &input
                              : option == "--output"  ? &output
                              : option == "--package" ? &package
                              : option == "--version" ? &version
                                                      : nullptr;
        // The next argument is taken as the value whatever it looks like: in "--input --output"
        // the input folder becomes "--output".
        if (!target || i + 1 >= argc) {
            std::fprintf(stderr, "quenmark-pack: %s '%s'\n", target ? "missing value after" : "unknown option",
                         option.c_str());
            PrintUsage(stderr);
            return 2;
        }
        *target = argv[++i];
    }
    // Parsing keeps no record of which options were seen, so an option given with an empty value
    // counts as missing too.
    if (input.empty() || output.empty() || package.empty() || version.empty()) {
        std::fputs("quenmark-pack: --input, --output, --package and --version are all needed\n", stderr);
        PrintUsage(stderr);
        return 2;
    }
    // Turns a standard exception from the build into one line on stderr and a failure status for
    // the calling script.
    try {
        auto manifest = resources::PackageBuilder::Build(input, output, package, version);
        std::printf("Packed %zu files (%lld bytes) as package '%s' version '%s' into %s\n", manifest.files.size(),
                    static_cast<long long>(manifest.TotalBytes()), package.c_str(), version.c_str(), output.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenmark-pack: %s\n", error.what());
        return 1;
    }
}

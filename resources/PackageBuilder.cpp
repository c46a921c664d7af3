/*
 * Packs a folder of content files into an output folder that can be served as a package. It checks
 * the names, lists the input in sorted order, then copies and hashes each file into a manifest
 * entry. The manifest, its hash file and the version file follow in that order, each written under
 * a temporary name and renamed. A failure throws and leaves the files copied so far in the output.
 */
#include "resources/PackageBuilder.h"

#include "resources/PackageNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace resources {

namespace fs = std::filesystem;

namespace {

// Compares whole path components: /a/b lies within /a, /ab does not. Equal paths count as within
// each other. Both paths must be canonical, as links and ".." are not resolved here.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// Copies while hashing, in large pieces so memory stays small whatever the file size.
ContentHash CopyFile(const fs::path& from, const fs::path& to, std::vector<char>& buffer) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::runtime_error("Cannot read " + from.string() + ": " + std::strerror(errno));
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        // Saved first, because close may change errno.
        int error = errno;
        close(in);
        throw std::runtime_error("Cannot write " + to.string() + ": " + std::strerror(error));
    }
    ContentHasher hasher;
    std::string failure;
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = "Cannot read " + from.string() + ": " + std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        // The hash covers the bytes as read, the same ones that are then written.
        hasher.Update(buffer.data(), size_t(got));
        // write may take fewer bytes than offered: of 1000 bytes it may take 600, and the next
        // turn offers the other 400.
        for (ssize_t done = 0; done < got;) {
            ssize_t written = write(out, buffer.data() + done, size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                failure = "Cannot write " + to.string() + ": " + std::strerror(errno);
                break;
            }
            done += written;
        }
        if (!failure.empty())
            break;
    }
    close(in);
    // A write error can surface only at close, so its result counts too, unless an earlier failure
    // is already recorded.
    if (close(out) != 0 && failure.empty())
        failure = "Cannot write " + to.string() + ": " + std::strerror(errno);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return hasher.Digest();
}

void WriteText(const fs::path& file, const std::string& text) {
    fs::path temp = file;
    // The temporary file is in the same folder, so the rename stays within one file system and
    // replaces an old file in one step. A reader of the final name does not see half a text.
    temp += ".tmp";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("Cannot write " + temp.string());
    }
    std::error_code error;
    fs::rename(temp, file, error);
    if (error)
        throw std::runtime_error("Cannot write " + file.string() + ": " + error.message());
}

} // namespace

PackageManifest PackageBuilder::Build(const fs::path& input, const fs::path& output, const std::string& package,
                                      const std::string& version) {
    if (auto checked = PackageNames::CheckPackageName(package); !checked)
        throw std::invalid_argument("Cannot use package name '" + package + "': " + checked.ErrorMessage());
    if (auto checked = PackageNames::CheckVersion(version); !checked)
        throw std::invalid_argument("Cannot use version '" + version + "': " + checked.ErrorMessage());
    std::error_code error;
    if (!fs::is_directory(input, error))
        throw std::runtime_error("The input " + input.string() + " is not a folder");
    fs::create_directories(output, error);
    if (error)
        throw std::runtime_error("Cannot create the output folder " + output.string() + ": " + error.message());
    // canonical needs an existing path, which is why the output folder is created before the two
    // are compared.
    fs::path inputRoot = fs::canonical(input);
    fs::path outputRoot = fs::canonical(output);
    // An output inside the input would be packed as content on the next run; with equal folders,
    // CopyFile would truncate the file it is reading.
    if (IsWithin(outputRoot, inputRoot) || IsWithin(inputRoot, outputRoot))
        throw std::runtime_error("The input and output folders may not lie inside each other: " + inputRoot.string() +
                                 ", " + outputRoot.string());

    std::vector<std::string> names;
    // A failed step sets the error and ends the loop; the check after the loop tells that from a
    // finished walk.
    for (auto it = fs::recursive_directory_iterator(inputRoot, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string name = it->path().lexically_relative(inputRoot).generic_string();
        // A refused name stops the build before any file is copied.
        if (auto checked = PackageNames::CheckFileName(name); !checked)
            throw std::runtime_error("Cannot pack '" + name + "': " + checked.ErrorMessage());
        names.push_back(std::move(name));
    }
    if (error)
        throw std::runtime_error("Cannot read the input folder " + inputRoot.string() + ": " + error.message());
    // The order of a folder walk is unspecified; sorting gives the same input the same manifest
    // text.
    std::sort(names.begin(), names.end());

    PackageManifest manifest;
    manifest.package = package;
    manifest.version = version;
    std::vector<char> buffer(1 << 20);
    for (auto& name : names) {
        fs::path target = outputRoot / name;
        fs::create_directories(target.parent_path(), error);
        if (error)
            throw std::runtime_error("Cannot create " + target.parent_path().string() + ": " + error.message());
        ManifestFile file;
        // This is a view into names, which no longer changes; the manifest's push_back copies the
        // characters.
        file.name = name;
        file.hash = CopyFile(inputRoot / name, target, buffer);
        file.size = int64_t(fs::file_size(target));
        manifest.files.push_back(std::move(file));
    }

    std::string text = manifest.ToJson();
    WriteText(outputRoot / PackageNames::ManifestFile(package, version), text);
    // The hash is taken over the exact text written as the manifest, so any change to its
    // formatting changes it as well.
    WriteText(outputRoot / PackageNames::ManifestHashFile(package, version), ContentHash::Of(text).ToHex() + "\n");
    WriteText(outputRoot / PackageNames::VersionFile(package), version + "\n");
    return manifest;
}

} // namespace resources

/*
 * Gives tests a disk that is small, full or read-only without changing the mounts the rest of the
 * system sees. Both mounting functions first move into a mount namespace of their own, which needs
 * the right to do so and happens once. Results are plain strings: empty for success, otherwise a
 * message with the system's reason where a call failed.
 */
#include "tests/support/PrivateMounts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support::PrivateMounts {

namespace {

// Reads errno, so it has to be called right after the failed call.
std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string EnterOwnNamespace() {
    static bool entered = false;
    if (entered)
        return {};
    // This affects the calling thread and threads it starts later; threads already running keep
    // the old namespace.
    if (::unshare(CLONE_NEWNS) != 0)
        return Failure("cannot make a mount namespace");
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failure("cannot make the mounts private");
    // Set only after both steps worked, so a failed attempt is tried again on the next call.
    entered = true;
    return {};
}

} // namespace

std::string MountSmallDisk(const std::filesystem::path& folder, size_t bytes) {
    if (auto error = EnterOwnNamespace(); !error.empty())
        return error;
    // The kernel rounds the size up to whole pages: with pages of 4096 bytes, 1000000 becomes
    // 1003520.
    std::string options = "size=" + std::to_string(bytes);
    if (::mount("quenmark-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return Failure("cannot mount a small disk on " + folder.string());
    return {};
}

std::string MakeReadOnly(const std::filesystem::path& folder) {
    if (auto error = EnterOwnNamespace(); !error.empty())
        return error;
    // Two steps are needed, as a plain bind ignores the read-only flag. Binding the folder onto
    // itself makes it a mount of its own, and the remount then changes that mount alone.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return Failure("cannot make " + folder.string() + " read-only");
    return {};
}

std::string FillDisk(const std::filesystem::path& folder) {
    int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return Failure("cannot make the filler file");
    // At 4096 bytes a block, the loop gives up after 4 GiB.
    char block[4096] = {};
    // Bounded: the disks these tests mount are small.
    for (int i = 0; i < 1 << 20; ++i) {
        // The last block that fits is written in part; the next one is refused.
        if (::write(fd, block, sizeof block) <= 0) {
            ::close(fd);
            // The filler file stays in place, which is what keeps the disk full for the test.
            return {};
        }
    }
    ::close(fd);
    return "the disk did not fill up";
}

} // namespace testing_support::PrivateMounts

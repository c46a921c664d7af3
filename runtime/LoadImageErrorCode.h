#pragma once

namespace runtime {

// How a metadata image must relate to the ahead-of-time assembly it stands for. This build's
// images are made from the assemblies themselves, so they are both consistent with and a superset
// of them: both modes accept them.
enum class HomologousImageMode { Consistent = 0, SuperSet = 1 };

// The result of loading a metadata image.
enum class LoadImageErrorCode {
    OK,
    // Not a metadata image, or a damaged one: foreign file, truncated, failed checksum.
    BAD_IMAGE_FORMAT,
    // A metadata image of a format version this runtime does not read.
    UNSUPPORTED_IMAGE_VERSION,
    // A metadata image made by another build of the game.
    BUILD_MISMATCH,
    // A mode other than the ones of HomologousImageMode.
    INVALID_HOMOLOGOUS_MODE,
    // The image names an assembly that this build does not compile ahead of time.
    ASSEMBLY_NOT_AOT,
    // The metadata of that assembly is loaded already; the earlier load stays.
    ALREADY_LOADED,
};

// The code's name as the log shows it: "OK", "BAD_IMAGE_FORMAT", ...
const char* LoadImageErrorCodeName(LoadImageErrorCode code);

} // namespace runtime

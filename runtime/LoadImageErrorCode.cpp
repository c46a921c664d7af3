/*
 * Gives each load result a constant text that the caller must not free.
 */
#include "runtime/LoadImageErrorCode.h"

namespace runtime {

const char* LoadImageErrorCodeName(LoadImageErrorCode code) {
    // There is no default case, so compilers can warn when a new code is not handled here.
    switch (code) {
    case LoadImageErrorCode::OK:
        return "OK";
    case LoadImageErrorCode::BAD_IMAGE_FORMAT:
        return "BAD_IMAGE_FORMAT";
    case LoadImageErrorCode::UNSUPPORTED_IMAGE_VERSION:
        return "UNSUPPORTED_IMAGE_VERSION";
    case LoadImageErrorCode::BUILD_MISMATCH:
        return "BUILD_MISMATCH";
    case LoadImageErrorCode::INVALID_HOMOLOGOUS_MODE:
        return "INVALID_HOMOLOGOUS_MODE";
    case LoadImageErrorCode::ASSEMBLY_NOT_AOT:
        return "ASSEMBLY_NOT_AOT";
    case LoadImageErrorCode::ALREADY_LOADED:
        return "ALREADY_LOADED";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "UNKNOWN";
}

} // namespace runtime

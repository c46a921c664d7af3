/*
 * Writes and reads a small binary image that names an assembly and the build it belongs to. It
 * consists of the magic, a version and a total size of 4 bytes each, two length-prefixed texts and
 * a checksum over everything before it, with numbers stored low byte first. Write and Read must
 * agree on this layout, so a change to one needs the same change in the other.
 */
#include "runtime/MetadataImage.h"

#include <cstring>
#include <sodium.h>
#include <stdexcept>

namespace runtime {

namespace {

constexpr char Magic[8] = {'Q', 'M', 'K', 'A', 'O', 'T', 'M', 'D'};
constexpr size_t ChecksumSize = 16;
// 8 bytes of magic, 4 of version and 4 of total size: 16.
constexpr size_t HeaderSize = sizeof(Magic) + 4 + 4;

void Checksum(const uint8_t* data, size_t size, uint8_t* out) {
    // This throws instead of giving an error code, so Read can throw too.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    crypto_generichash(out, ChecksumSize, data, size, nullptr, 0);
}

// Bytes are split by shifting, so the result does not depend on the machine's byte order: 0x1234
// is stored as 34 12.
void PutU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    PutU16(out, value & 0xffff);
    PutU16(out, value >> 16);
}

void PutText(std::vector<uint8_t>& out, std::string_view text) {
    // The length prefix has two bytes, hence the upper limit; empty texts are refused because
    // GetText refuses them when reading.
    if (text.empty() || text.size() > 0xffff)
        throw std::invalid_argument("A metadata image text must have 1 to 65535 bytes");
    PutU16(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

uint32_t GetU16(const uint8_t* at) {
    return at[0] | (at[1] << 8);
}
uint32_t GetU32(const uint8_t* at) {
    return GetU16(at) | (GetU16(at + 2) << 16);
}

// Reads a length-prefixed text at `offset` within the first `end` bytes.
bool GetText(const std::vector<uint8_t>& bytes, size_t end, size_t& offset, std::string& text) {
    if (offset + 2 > end)
        return false;
    size_t length = GetU16(bytes.data() + offset);
    offset += 2;
    // A length reaching past `end` would take in the checksum or run beyond the buffer.
    if (length == 0 || offset + length > end)
        return false;
    text.assign(reinterpret_cast<const char*>(bytes.data() + offset), length);
    offset += length;
    return true;
}

} // namespace

std::vector<uint8_t> MetadataImage::Write(std::string_view assemblyName, std::string_view buildId) {
    std::vector<uint8_t> out(Magic, Magic + sizeof(Magic));
    PutU32(out, FormatVersion);
    // Holds the place of the total size, which is known only once both texts are written.
    PutU32(out, 0);
    PutText(out, assemblyName);
    PutText(out, buildId);
    // For the texts "Game" and "b1", 16 + 6 + 4 = 26 bytes are written so far, and the checksum
    // makes 42. The loop stores that at offsets 12 to 15 as 2a 00 00 00.
    uint32_t size = static_cast<uint32_t>(out.size() + ChecksumSize);
    for (int i = 0; i < 4; ++i)
        out[sizeof(Magic) + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
    out.resize(size);
    Checksum(out.data(), size - ChecksumSize, out.data() + size - ChecksumSize);
    return out;
}

LoadImageErrorCode MetadataImage::Read(const std::vector<uint8_t>& bytes, MetadataImage& image) {
    if (bytes.size() < HeaderSize || std::memcmp(bytes.data(), Magic, sizeof(Magic)) != 0)
        return LoadImageErrorCode::BAD_IMAGE_FORMAT;
    // A later format may lay out the rest differently, so the version decides before anything else.
    if (GetU32(bytes.data() + sizeof(Magic)) != FormatVersion)
        return LoadImageErrorCode::UNSUPPORTED_IMAGE_VERSION;
    size_t size = GetU32(bytes.data() + sizeof(Magic) + 4);
    // The exact match catches truncated and extended files. The minimum keeps the subtraction
    // below from wrapping around and leaves body at or after the header's end.
    if (size != bytes.size() || size < HeaderSize + ChecksumSize)
        return LoadImageErrorCode::BAD_IMAGE_FORMAT;
    uint8_t checksum[ChecksumSize];
    size_t body = size - ChecksumSize;
    Checksum(bytes.data(), body, checksum);
    if (sodium_memcmp(checksum, bytes.data() + body, ChecksumSize) != 0)
        return LoadImageErrorCode::BAD_IMAGE_FORMAT;
    // Filled separately, so the caller's image stays unchanged when a text is refused.
    MetadataImage read;
    size_t offset = HeaderSize;
    // The texts must end exactly where the checksum begins. In the 42-byte example offset goes
    // from 16 to 22 to 26, which equals body.
    if (!GetText(bytes, body, offset, read.assemblyName) || !GetText(bytes, body, offset, read.buildId) ||
        offset != body)
        return LoadImageErrorCode::BAD_IMAGE_FORMAT;
    image = std::move(read);
    return LoadImageErrorCode::OK;
}

} // namespace runtime

/*
 * Holds images as rows of RGBA bytes, reads and writes them as PNG through libpng, and caches
 * those loaded from the assets folder. LoadAsset checks the path, looks in the cache by file and
 * modification time, and falls back to Load, which reports failure through its error text. Pixel
 * access converts between bytes and float colours, and SetPixel raises the version so that a
 * holder of a copy can tell it is out of date.
 */
#include "engine/world/Texture2D.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"

#include <png.h>

#include <algorithm>
#include <map>

namespace engine {

namespace {

struct CachedTexture {
    std::filesystem::file_time_type modified;
    std::shared_ptr<Texture2D> texture;
};
// Keyed by the normalised full path, so different spellings of one path share an entry. An entry
// keeps its texture alive even when nobody else holds it.
std::map<std::filesystem::path, CachedTexture> s_cache;

// Clamping first keeps the cast in range, and adding 0.5 rounds to nearest: 0.5 becomes 128, 1
// becomes 255.
uint8_t ToByte(float channel) {
    return static_cast<uint8_t>(std::clamp(channel, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// A relative path that stays below the folder; "..", absolute paths and a root name are refused.
bool StaysInside(const std::string& relativePath) {
    std::filesystem::path path(relativePath);
    if (relativePath.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return false;
    // Normalising first lets harmless detours through: "a/../b.png" becomes "b.png", while
    // "a/../../b.png" becomes "../b.png" and is refused.
    for (auto& part : path.lexically_normal())
        if (part == "..")
            return false;
    return true;
}

} // namespace

Texture2D::Texture2D(int width, int height, Color fill)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_pixels(static_cast<size_t>(m_width) * m_height * 4) {
    for (size_t i = 0; i < m_pixels.size(); i += 4) {
        m_pixels[i] = ToByte(fill.r);
        m_pixels[i + 1] = ToByte(fill.g);
        m_pixels[i + 2] = ToByte(fill.b);
        m_pixels[i + 3] = ToByte(fill.a);
    }
}

std::shared_ptr<Texture2D> Texture2D::Load(const std::filesystem::path& file, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        error = "cannot read the image " + file.string() + ": " + image.message;
        return nullptr;
    }
    // Only the header has been read so far, so an oversized image is turned down before its pixels
    // are allocated. The product is taken in 64 bits because 100000 x 100000 does not fit in 32.
    if (static_cast<uint64_t>(image.width) * image.height > MaxPixels) {
        error = "cannot read the image " + file.string() + ": it has " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels, more than the " + std::to_string(MaxPixels) +
                " a texture may have";
        png_image_free(&image);
        return nullptr;
    }
    // Asks libpng to convert any source format to four bytes a pixel, the layout m_pixels has; the
    // row stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    auto texture = std::make_shared<Texture2D>(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!png_image_finish_read(&image, nullptr, texture->m_pixels.data(), 0, nullptr)) {
        error = "cannot read the image " + file.string() + ": " + image.message;
        png_image_free(&image);
        return nullptr;
    }
    texture->SetName(file.stem().string());
    return texture;
}

bool Texture2D::SavePng(const std::filesystem::path& file, std::string& error) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m_width);
    image.height = static_cast<png_uint_32>(m_height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, file.c_str(), 0, m_pixels.data(), 0, nullptr)) {
        error = "cannot write the image " + file.string() + ": " + image.message;
        return false;
    }
    return true;
}

std::shared_ptr<Texture2D> Texture2D::LoadAsset(const std::string& relativePath) {
    if (!StaysInside(relativePath)) {
        Log::Error("Texture '" + relativePath +
                   "' not loaded: a texture is named by a relative path inside the assets folder, "
                   "e.g. \"Textures/Overlay.png\".");
        return nullptr;
    }
    auto file = (Application::AssetsPath() / relativePath).lexically_normal();
    std::error_code statError;
    // The time is read before the file, so if the file is rewritten during loading, the older time
    // is stored and a later call loads it again.
    auto modified = std::filesystem::last_write_time(file, statError);
    if (!statError) {
        auto cached = s_cache.find(file);
        // All callers share the cached object, so pixels set through one are seen by the others. A
        // changed file yields a new object, and earlier holders keep the old one.
        if (cached != s_cache.end() && cached->second.modified == modified)
            return cached->second.texture;
    }
    std::string error;
    auto texture = Load(file, error);
    if (!texture) {
        Log::Error("Texture '" + relativePath + "' not loaded: " + error);
        return nullptr;
    }
    texture->m_assetPath = relativePath;
    // Without a modification time the entry could not be checked later, so the texture is not
    // cached. Failed loads are not remembered either, and the next call tries again.
    if (!statError)
        s_cache[file] = {modified, texture};
    return texture;
}

Color Texture2D::GetPixel(int x, int y) const {
    // Outside the image the result is transparent black, all four channels 0.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    // Rows follow each other with four bytes a pixel: in an image 10 wide, (3, 2) starts at byte
    // (2 * 10 + 3) * 4 = 92.
    const uint8_t* pixel = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
    return {pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, pixel[3] / 255.0f};
}

void Texture2D::SetPixel(int x, int y, Color color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    uint8_t* pixel = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
    pixel[0] = ToByte(color.r);
    pixel[1] = ToByte(color.g);
    pixel[2] = ToByte(color.b);
    pixel[3] = ToByte(color.a);
    // Counts each write inside the image, even one that stores the same colour; writes outside
    // return earlier and leave the version alone.
    ++m_version;
}

} // namespace engine

#pragma once

#include "engine/scene/Object.h"
#include "engine/world/Color.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// An image in memory: RGBA, 8 bits a channel, rows from the top. Read from a PNG file or made in code.
class Texture2D : public Object {
public:
    // A texture of one colour.
    Texture2D(int width, int height, Color fill = Color::White());

    // The largest image read from a file: 8192 x 8192 pixels (256 MiB in memory). A file whose header
    // claims more is refused before any pixel memory is taken.
    static constexpr uint64_t MaxPixels = 8192ull * 8192ull;

    // Reads a PNG file. Null when it cannot be read; `error` then says what failed.
    static std::shared_ptr<Texture2D> Load(const std::filesystem::path& file, std::string& error);
    // Writes the pixels as an RGBA PNG file. False with `error` set when it cannot be written.
    bool SavePng(const std::filesystem::path& file, std::string& error) const;

    // A PNG file by its path under the assets folder, read once and shared while its file is
    // unchanged. Null when it cannot be read or the path leaves the assets folder; the error goes
    // to the log.
    static std::shared_ptr<Texture2D> LoadAsset(const std::string& relativePath);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The asset path it was read from; empty for a texture made in code.
    const std::string& AssetPath() const { return m_assetPath; }

    // (x, y) from the top-left corner; outside the image: transparent black.
    Color GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Color color);
    const std::vector<uint8_t>& Pixels() const { return m_pixels; }
    // Grows with every change of the pixels, so a renderer knows when to upload them again.
    uint64_t Version() const { return m_version; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_pixels;
    std::string m_assetPath;
    uint64_t m_version = 0;
};

} // namespace engine

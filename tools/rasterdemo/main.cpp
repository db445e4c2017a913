// raster-demo: draws a small RGB565 test card with the raster routines (fills,
// quarter turns, the bilinear stretch, inversion) and a blend through the
// framework's requests, and writes each result as a PNG file, so what the
// routines do can be looked at.
//
//   raster-demo DIRECTORY
//
// Writes card.png, turn1.png, turn2.png, turn4.png, stretch.png, invert.png
// and blend.png (the card with its own upside-down copy blended over it at
// half strength: top and bottom mirror each other) into DIRECTORY.
#include "rasterfw/Raster.h"
#include "rasterfw/RasterFw.h"

#include "platform/BitmapType.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The sides differ so that a quarter turn visibly swaps width and height.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Keeps the top 5, 6 and 5 bits of the 8-bit channels, which must lie in 0 to 255 or they spill
// into their neighbours. Yellow (255, 255, 0) becomes 0xFFE0.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

struct Image {
    uint32_t width;
    uint32_t height;
    std::vector<uint16_t> pixels; // RGB565, stride == width
};

// The CRC-32 that PNG uses, one bit at a time. The mask is all ones when the lowest bit is set and
// zero otherwise, which replaces a branch. Inverting on entry and exit lets an earlier result be
// passed as crc to continue over more data.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the high byte first, and so does the checksum at the end of a zlib
// stream.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers the four type letters and the data. That
// is why both are joined in body first.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, crc32(body.data(), body.size()));
}

// An 8-bit RGB PNG, its image data in stored (uncompressed) deflate blocks.
bool writePng(const std::string& path, const Image& image)
{
    // Each row takes one filter byte and three bytes per pixel. The card comes to 48 x 193 = 9264
    // bytes, the stretched picture to 144 x 577 = 83088.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0); // no filter
        for (uint32_t x = 0; x < image.width; ++x) {
            uint16_t p = image.pixels[y * image.width + x];
            uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
            // Repeating the top bits in the low ones spreads 5 or 6 bits over the full 8-bit
            // range: 31 gives 255, 16 gives 132 and 0 stays 0.
            raw.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
            raw.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
            raw.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block holds at most 65535 bytes, so the stretched picture needs two: 65535 and
    // 17553 bytes. The test for at == 0 still produces one final block when there are no bytes at
    // all.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        // The first byte flags the last block. The length and its complement follow with the low
        // byte first, unlike the PNG fields around them.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        if (at + n >= raw.size())
            break;
    }
    // Adler-32 over the uncompressed bytes, filter bytes included, as the zlib stream requires at
    // its end.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, image.width);
    put32(header, image.height);
    // Bit depth 8 and colour type 2 (RGB), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // Buffered data may fail to reach the disk only on closing, so the result of fclose counts
    // too. It comes first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && ok;
}

// Gradients, a border and a mark in the top left corner, so every turn and
// the stretch's smoothing show.
Image testCard()
{
    Image card{kWidth, kHeight, std::vector<uint16_t>(kWidth * kHeight)};
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            card.pixels[y * kWidth + x] = rgb565(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), 128);
    uint16_t* base = card.pixels.data();
    // The fills go over the gradient, so they must come after it. Rows are chosen by moving the
    // base pointer and columns by the offset argument: the corner mark covers columns 6 to 17 and
    // rows 6 to 13.
    RasterFillC16(base, kWidth, 0, kWidth, 2, 0xFFFF);
    RasterFillC16(base + (kHeight - 2) * kWidth, kWidth, 0, kWidth, 2, 0xFFFF);
    RasterFillC16(base, kWidth, 0, 2, kHeight, 0xFFFF);
    RasterFillC16(base, kWidth, kWidth - 2, 2, kHeight, 0xFFFF);
    RasterFillC16(base + 6 * kWidth, kWidth, 6, 12, 8, rgb565(0, 0, 0)); // the corner mark
    RasterFillC16(base + 30 * kWidth, kWidth, 40, 16, 12, rgb565(255, 255, 0));
    return card;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: raster-demo DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    Image card = testCard();
    bool ok = writePng(dir + "/card.png", card);

    for (uint32_t transformation : {1u, 2u, 4u}) {
        // Transformations 1 and 4 give a 48 x 64 picture, 2 keeps 64 x 48. The pixel count is the
        // same, but the target stride must follow the turned width.
        bool quarter = transformation != 2;
        Image turned{quarter ? kHeight : kWidth, quarter ? kWidth : kHeight, std::vector<uint16_t>(kWidth * kHeight)};
        RasterCopyC16Transformation(card.pixels.data(), kWidth, 0, turned.pixels.data(), turned.width, 0, kWidth,
                                    kHeight, transformation);
        // Writing comes before the test of ok, so one failed picture does not keep the others from
        // being written.
        ok = writePng(dir + "/turn" + std::to_string(transformation) + ".png", turned) && ok;
    }

    Image stretched{kWidth * 3, kHeight * 3, std::vector<uint16_t>(kWidth * kHeight * 9)};
    RasterStretchBltC16(card.pixels.data(), kWidth, 0, kWidth, kHeight, stretched.pixels.data(), stretched.width, 0,
                        stretched.width, stretched.height);
    ok = writePng(dir + "/stretch.png", stretched) && ok;

    // Inversion works in place, so it gets a copy: the blend below still needs the untouched card.
    Image inverted = card;
    RasterInvertC16(inverted.pixels.data(), kWidth, 0, kWidth, kHeight);
    ok = writePng(dir + "/invert.png", inverted) && ok;

    RfwHandle handle = nullptr;
    RasterFwCaps caps{};
    int reserved = 0;
    Image blended = card;
    // Here the stride is in bytes, two per pixel, where the raster routines above take it in
    // pixels. Source and target have separate buffers, so the flipped copy is read from pixels the
    // blend does not change.
    const BitMap source{kBitmapTypeRgb565, kWidth, kHeight, card.pixels.data(), kWidth * 2};
    const BitMap target{kBitmapTypeRgb565, kWidth, kHeight, blended.pixels.data(), kWidth * 2};
    const Opts flipped{0, 0, 0, 1, 0, 0, 0};
    const BlendOpts half{kRfwSrcModeGlobalOnly, 128, 0, 0};
    // The blend needs the handle from the initialisation, and the picture is written only after a
    // completed blend. A failure at any step makes the whole run fail.
    ok = ZolRasterFwInit(&handle, &caps, &reserved) == 1 &&
         ZolRasterFwBlend(handle, &source, &target, &half, &flipped) == kRfwDone &&
         writePng(dir + "/blend.png", blended) && ok;
    if (!ok) {
        std::fprintf(stderr, "raster-demo: cannot write the pictures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

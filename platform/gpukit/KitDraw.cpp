/*
 * Draws in software straight into a surface's pixel memory and reads it back, and creates and
 * destroys OpenVG images. The drawing entry points take the object lock, fetch the calling
 * thread's context and return quietly unless it belongs to their API. Clear colours and the
 * scissor box are kept in the context by the setters and used by a later clear. A clear goes
 * through clip to get the pixels inside the surface and then through fill, which writes the
 * surface's own pixel layout; readPixel undoes that layout for both read-back calls.
 */
#include "KitDraw.h"

#include "KitObjects.h"
#include "KitVg.h"

#include "eglport/GraphicsOs.h"
#include "platform/BitmapType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpukit {

namespace {

// Holds the object lock for a scope, so the many early returns release it too. Copying is
// forbidden because a copy would unlock a second time.
class ObjectLock {
public:
    ObjectLock() { lockObjects(); }
    ~ObjectLock() { unlockObjects(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
};

bool isGl(const Context* c)
{
    return c != nullptr && (c->api == ContextApi::Gles1 || c->api == ContextApi::Gles2);
}

bool isVg(const Context* c)
{
    return c != nullptr && c->api == ContextApi::Vg;
}

// Clear colours are stored as the client gave them and are limited to 0..1 only here. The result
// is rounded: 0.5 gives 127.5 and so 128.
uint8_t channel(float value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// A rectangle in the client APIs' bottom-up coordinates, clipped to the
// surface.
struct Area {
    // x1 and y1 are exclusive, so equal edges mean an empty area.
    int32_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area clip(const Surface& s, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The sum is made in 64 bits because x + w can pass the 32-bit range. On a surface 100 wide, x
    // = -5 and w = 20 give 0..15, while x = 150 and w = 10 give 150..100, which empty() reports. A
    // negative size counts as 0.
    const int64_t x1 = static_cast<int64_t>(x) + std::max(w, 0);
    const int64_t y1 = static_cast<int64_t>(y) + std::max(h, 0);
    return {std::max(x, 0), std::max(y, 0), static_cast<int32_t>(std::min<int64_t>(x1, s.width)),
            static_cast<int32_t>(std::min<int64_t>(y1, s.height))};
}

unsigned char* rowOf(const Surface& s, int32_t y)
{
    // Row y from the bottom is row height - 1 - y of the buffer.
    return static_cast<unsigned char*>(s.pixels) + static_cast<size_t>(s.height - 1 - y) * s.stride;
}

void fill(const Surface& s, const Area& area, const float colour[4])
{
    // The colour is converted once for the whole area. There is no bounds check below, so the area
    // has to come from clip.
    const uint8_t r = channel(colour[0]);
    const uint8_t g = channel(colour[1]);
    const uint8_t b = channel(colour[2]);
    const uint8_t a = channel(colour[3]);
    for (int32_t y = area.y0; y < area.y1; ++y) {
        unsigned char* row = rowOf(s, y);
        for (int32_t x = area.x0; x < area.x1; ++x) {
            if (s.kind == SurfaceKind::Pixmap && s.bitmapType == kBitmapTypeMono) {
                // The leftmost pixel is the top bit of its byte: x = 10 is byte 1, bit 0x20. Only
                // alpha decides whether the bit is set, from 128 up; the colour is dropped.
                const auto bit = static_cast<unsigned char>(0x80u >> (x % 8));
                row[x / 8] = static_cast<unsigned char>(a >= 128 ? row[x / 8] | bit : row[x / 8] & ~bit);
            } else if (s.kind == SurfaceKind::Pixmap && s.bitmapType == kBitmapTypeTtrrggbb) {
                // This layout stores transparency in its first byte, so opaque alpha 255 is
                // written as 0.
                const unsigned char bytes[4] = {static_cast<unsigned char>(255 - a), r, g, b};
                std::memcpy(row + 4 * x, bytes, 4);
            } else if (s.bitsPerPixel == 32) {
                // The word is 0xAARRGGBB in the machine's byte order. It is copied with memcpy so
                // that the row needs no particular alignment.
                const uint32_t word =
                    static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
                std::memcpy(row + 4 * x, &word, 4);
            } else {
                // Drops the low bits to fit 5, 6 and 5: 255 becomes 31, 63 and 31, so white is
                // 0xFFFF. Alpha is lost.
                const uint16_t word = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                std::memcpy(row + 2 * x, &word, 2);
            }
        }
    }
}

// One pixel as R, G, B, A bytes.
void readPixel(const Surface& s, int32_t x, int32_t y, unsigned char* out)
{
    const unsigned char* row = rowOf(s, y);
    if (s.kind == SurfaceKind::Pixmap && s.bitmapType == kBitmapTypeMono) {
        // Shifts the bit that fill selects with 0x80 >> (x % 8) down to bit 0. The pixel reads
        // back as black, with the bit as its alpha.
        const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
        out[0] = out[1] = out[2] = 0;
        out[3] = set ? 0xFF : 0;
    } else if (s.kind == SurfaceKind::Pixmap && s.bitmapType == kBitmapTypeTtrrggbb) {
        out[0] = row[4 * x + 1];
        out[1] = row[4 * x + 2];
        out[2] = row[4 * x + 3];
        out[3] = static_cast<unsigned char>(255 - row[4 * x]);
    } else if (s.bitsPerPixel == 32) {
        uint32_t word;
        std::memcpy(&word, row + 4 * x, 4);
        out[0] = static_cast<unsigned char>(word >> 16);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word);
        out[3] = static_cast<unsigned char>(word >> 24);
    } else {
        uint16_t word;
        std::memcpy(&word, row + 2 * x, 2);
        const unsigned r = word >> 11, g = (word >> 5) & 0x3F, b = word & 0x1F;
        // The top bits are repeated in the low ones so that full intensity survives: 31 gives 248
        // | 7 = 255, where a shift alone would stop at 248.
        out[0] = static_cast<unsigned char>(r << 3 | r >> 2);
        out[1] = static_cast<unsigned char>(g << 2 | g >> 4);
        out[2] = static_cast<unsigned char>(b << 3 | b >> 2);
        // The 16-bit layout has no alpha, so each pixel reads as opaque.
        out[3] = 0xFF;
    }
}

} // namespace

void draw_glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (!isGl(c))
        return;
    c->clearColour[0] = red;
    c->clearColour[1] = green;
    c->clearColour[2] = blue;
    c->clearColour[3] = alpha;
}

void draw_glClear(GLbitfield mask)
{
    ObjectLock lock;
    Context* c = currentContext();
    // Only the colour buffer can be cleared; a mask with just other bits changes nothing.
    if (!isGl(c) || c->draw == nullptr || (mask & GL_COLOR_BUFFER_BIT) == 0)
        return;
    const Surface& s = *c->draw;
    Area area = clip(s, 0, 0, s.width, s.height);
    if (c->scissorTest) {
        // The box may reach past the surface, so it is clipped and then intersected with the full
        // area. On a surface 100 wide, a box at x = 80 with width 50 leaves 80..100. A box of
        // width or height 0 leaves nothing to clear.
        const Area box = clip(s, c->scissor[0], c->scissor[1], c->scissor[2], c->scissor[3]);
        area = {std::max(area.x0, box.x0), std::max(area.y0, box.y0), std::min(area.x1, box.x1),
                std::min(area.y1, box.y1)};
    }
    if (!area.empty())
        fill(s, area, c->clearColour);
}

void draw_glScissor(GLint x, GLint y, GLsizei width, GLsizei height)
{
    ObjectLock lock;
    Context* c = currentContext();
    // A negative size leaves the previous box in force.
    if (!isGl(c) || width < 0 || height < 0)
        return;
    c->scissor[0] = x;
    c->scissor[1] = y;
    c->scissor[2] = width;
    c->scissor[3] = height;
}

void draw_glEnable(GLenum cap)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (isGl(c) && cap == GL_SCISSOR_TEST)
        c->scissorTest = true;
}

void draw_glDisable(GLenum cap)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (isGl(c) && cap == GL_SCISSOR_TEST)
        c->scissorTest = false;
}

void draw_glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (!isGl(c) || c->read == nullptr || pixels == nullptr || format != GL_RGBA || type != GL_UNSIGNED_BYTE ||
        width < 0 || height < 0)
        return;
    const Surface& s = *c->read;
    auto* out = static_cast<unsigned char*>(pixels);
    // Rows of the output are tightly packed, bottom row first; pixels outside
    // the surface are left as they are.
    for (GLsizei j = 0; j < height; ++j)
        for (GLsizei i = 0; i < width; ++i) {
            // 64-bit sums keep x + i and y + j from overflowing near the 32-bit limit. Skipped
            // pixels still take their place in the output: at width 4, j = 1 and i = 2 write at
            // byte 4 * (1 * 4 + 2) = 24.
            const int64_t px = static_cast<int64_t>(x) + i, py = static_cast<int64_t>(y) + j;
            if (px >= 0 && py >= 0 && px < s.width && py < s.height)
                readPixel(s, static_cast<int32_t>(px), static_cast<int32_t>(py),
                          out + 4 * (static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i)));
        }
}

void draw_vgClear(VGint x, VGint y, VGint width, VGint height)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (!isVg(c) || c->draw == nullptr || width <= 0 || height <= 0)
        return;
    // The scissor box set by draw_glScissor plays no part here, and the colour is the context's
    // separate OpenVG one.
    const Area area = clip(*c->draw, x, y, width, height);
    if (!area.empty())
        fill(*c->draw, area, c->vgClearColour);
}

void draw_vgReadPixels(void* data, VGint dataStride, VGImageFormat dataFormat, VGint sx, VGint sy, VGint width,
                       VGint height)
{
    ObjectLock lock;
    Context* c = currentContext();
    if (!isVg(c) || c->read == nullptr || data == nullptr || dataFormat != VG_sRGBA_8888 || width <= 0 || height <= 0)
        return;
    const Surface& s = *c->read;
    // VG_sRGBA_8888 words are 0xRRGGBBAA; the first row of data is the bottom
    // row sy.
    for (VGint j = 0; j < height; ++j)
        for (VGint i = 0; i < width; ++i) {
            const int64_t px = static_cast<int64_t>(sx) + i, py = static_cast<int64_t>(sy) + j;
            if (px < 0 || py < 0 || px >= s.width || py >= s.height)
                continue;
            unsigned char rgba[4];
            readPixel(s, static_cast<int32_t>(px), static_cast<int32_t>(py), rgba);
            // Opaque red becomes 0xFF0000FF as a word, so the order of its bytes in memory follows
            // the machine's byte order.
            const uint32_t word = static_cast<uint32_t>(rgba[0]) << 24 | static_cast<uint32_t>(rgba[1]) << 16 |
                                  static_cast<uint32_t>(rgba[2]) << 8 | rgba[3];
            // The stride is signed and in bytes, so a negative one steps backwards from data, and
            // data need not be aligned.
            std::memcpy(static_cast<unsigned char*>(data) + static_cast<ptrdiff_t>(j) * dataStride + 4 * i, &word, 4);
        }
}

VGImage draw_vgCreateImage(VGImageFormat format, VGint width, VGint height, VGbitfield)
{
    constexpr VGint kMaxSide = 2048;
    // Stays 0 for a format the switch does not list, which is how it is recognised below.
    uint32_t bits = 0;
    switch (format) {
    case VG_A_1:
    case VG_BW_1:
        bits = 1;
        break;
    case VG_A_4:
        bits = 4;
        break;
    case VG_A_8:
        bits = 8;
        break;
    case VG_sRGB_565:
        bits = 16;
        break;
    case VG_sARGB_8888:
    case VG_sBGRA_8888:
        bits = 32;
        break;
    default:
        break;
    }
    ObjectLock lock;
    if (!isVg(currentContext()))
        return VG_INVALID_HANDLE;
    if (bits == 0) {
        vgRaiseError(VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        vgRaiseError(VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    auto* image = static_cast<Image*>(graphics_os_calloc(1, sizeof(Image)));
    if (image == nullptr) {
        vgRaiseError(VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    image->format = format;
    image->width = width;
    image->height = height;
    // Rounds each row up to whole bytes: 10 pixels at 1 bit take 2 bytes, at 4 bits 5 bytes.
    image->stride = (static_cast<uint32_t>(width) * bits + 7) / 8;
    image->pixels = graphics_os_calloc(static_cast<size_t>(image->stride) * static_cast<size_t>(height), 1);
    // A failed pixel allocation and a full image table both end in the invalid handle, so one
    // branch below undoes the work for the two cases.
    const VGImage handle = image->pixels == nullptr ? VG_INVALID_HANDLE : addImage(image);
    if (handle == VG_INVALID_HANDLE) {
        graphics_os_free(image->pixels);
        graphics_os_free(image);
        vgRaiseError(VG_OUT_OF_MEMORY_ERROR);
    }
    return handle;
}

void draw_vgDestroyImage(VGImage handle)
{
    ObjectLock lock;
    Image* image = liveImage(handle);
    // An image destroyed while a pbuffer uses it keeps its table slot, so the flag is needed to
    // refuse a second destroy.
    if (image == nullptr || image->destroyed) {
        if (isVg(currentContext()))
            vgRaiseError(VG_BAD_HANDLE_ERROR);
        return;
    }
    image->destroyed = true;
    // While a pbuffer uses the image its pixels are the pbuffer's pixels, so freeing is left to
    // freeSurface, which checks the destroyed flag.
    if (!image->inUse)
        freeImage(image);
}

} // namespace gpukit

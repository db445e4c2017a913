#include "KitVg.h"

#include "KitObjects.h"
#include "KitVgRaster.h"

#include "gpukit/KitCalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace gpukit {

namespace {

// Object handles: images are the kit's (1 to 256); paths, paints and fonts
// carry their kind in the bits above 16.
constexpr VGHandle kPathTag = 0x10000;
constexpr VGHandle kPaintTag = 0x20000;
constexpr VGHandle kFontTag = 0x30000;
constexpr VGHandle kTagMask = 0xFFFF0000;
constexpr VGint kMaxDashes = 16;
constexpr VGint kModeCount = 5;
constexpr VGParamType kBlendMode = VG_BLEND_MODE;
constexpr VGint kBlendSrcOver = 0x2001;
constexpr VGint kRenderingBetter = 0x1202;
constexpr VGint kImageFaster = 1 << 1;

struct Paint {
    float rgba[4] = {0, 0, 0, 1};
};

struct Path {
    VgPathData data;
    VGbitfield capabilities = 0;
};

struct ImageCopy {
    VGImageFormat format = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> pixels;
};

struct Glyph {
    bool isPath = false;
    bool empty = true; // VG_INVALID_HANDLE given: advances only
    VgPathData path;
    ImageCopy image;
    float origin[2] = {0, 0};
    float escapement[2] = {0, 0};
};

struct Font {
    std::map<VGuint, Glyph> glyphs;
};

struct VgState {
    std::map<VGParamType, std::vector<float>> parameters;
    float matrices[kModeCount][9];
    VGPaint fillPaint = VG_INVALID_HANDLE;
    VGPaint strokePaint = VG_INVALID_HANDLE;
    VGErrorCode error = VG_NO_ERROR;
};

struct Fault {
    int skip; // calls that still succeed first
    int count;
    VGErrorCode error;
};

struct VgObjects {
    std::unordered_map<const Context*, VgState> states;
    std::map<VGHandle, Path> paths;
    std::map<VGHandle, Paint> paints;
    std::map<VGHandle, Font> fonts;
    VGHandle nextPath = 1, nextPaint = 1, nextFont = 1;
    std::map<std::string, Fault> faults;
};

// Guarded by the kit's object lock, except the faults (their own lock, as
// the control side sets them from any thread).
VgObjects& vg()
{
    static VgObjects* objects = new VgObjects;
    return *objects;
}

std::mutex& faultMutex()
{
    static std::mutex m;
    return m;
}

class ObjectLock {
public:
    ObjectLock() { lockObjects(); }
    ~ObjectLock() { unlockObjects(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
};

void identity(float* m)
{
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, id, sizeof id);
}

VgState makeState()
{
    VgState s;
    s.parameters[VG_MATRIX_MODE] = {float(VG_MATRIX_PATH_USER_TO_SURFACE)};
    s.parameters[VG_FILL_RULE] = {float(VG_EVEN_ODD)};
    s.parameters[VG_IMAGE_QUALITY] = {float(kImageFaster)};
    s.parameters[VG_RENDERING_QUALITY] = {float(kRenderingBetter)};
    s.parameters[kBlendMode] = {float(kBlendSrcOver)};
    s.parameters[VG_IMAGE_MODE] = {float(VG_DRAW_IMAGE_NORMAL)};
    s.parameters[VG_STROKE_LINE_WIDTH] = {1.0f};
    s.parameters[VG_STROKE_CAP_STYLE] = {float(VG_CAP_BUTT)};
    s.parameters[VG_STROKE_JOIN_STYLE] = {float(VG_JOIN_MITER)};
    s.parameters[VG_STROKE_MITER_LIMIT] = {4.0f};
    s.parameters[VG_STROKE_DASH_PATTERN] = {};
    s.parameters[VG_CLEAR_COLOR] = {0, 0, 0, 0};
    s.parameters[VG_GLYPH_ORIGIN] = {0, 0};
    for (float* m : s.matrices)
        identity(m);
    return s;
}

// The calling thread's OpenVG context and its state, or null.
VgState* current(Context** context = nullptr)
{
    Context* c = currentContext();
    if (c == nullptr || c->api != ContextApi::Vg)
        return nullptr;
    if (context != nullptr)
        *context = c;
    auto found = vg().states.find(c);
    if (found == vg().states.end())
        found = vg().states.emplace(c, makeState()).first;
    return &found->second;
}

void setError(VgState* s, VGErrorCode error)
{
    if (s != nullptr && s->error == VG_NO_ERROR)
        s->error = error;
}

// Fixed-size parameters and whether a value is acceptable.
bool parameterSize(VGParamType type, VGint* size)
{
    switch (type) {
    case VG_MATRIX_MODE:
    case VG_FILL_RULE:
    case VG_IMAGE_QUALITY:
    case VG_RENDERING_QUALITY:
    case kBlendMode:
    case VG_IMAGE_MODE:
    case VG_STROKE_LINE_WIDTH:
    case VG_STROKE_CAP_STYLE:
    case VG_STROKE_JOIN_STYLE:
    case VG_STROKE_MITER_LIMIT:
        *size = 1;
        return true;
    case VG_GLYPH_ORIGIN:
        *size = 2;
        return true;
    case VG_CLEAR_COLOR:
        *size = 4;
        return true;
    case VG_STROKE_DASH_PATTERN:
        *size = -1;
        return true;
    default:
        return false;
    }
}

bool acceptable(VGParamType type, float value)
{
    const auto v = static_cast<VGint>(value);
    switch (type) {
    case VG_MATRIX_MODE:
        return v >= VG_MATRIX_PATH_USER_TO_SURFACE && v <= VG_MATRIX_GLYPH_USER_TO_SURFACE;
    case VG_FILL_RULE:
        return v == VG_EVEN_ODD || v == VG_NON_ZERO;
    case VG_IMAGE_MODE:
        return v >= VG_DRAW_IMAGE_NORMAL && v <= VG_DRAW_IMAGE_STENCIL;
    case VG_STROKE_CAP_STYLE:
        return v >= VG_CAP_BUTT && v <= VG_CAP_SQUARE;
    case VG_STROKE_JOIN_STYLE:
        return v >= VG_JOIN_MITER && v <= VG_JOIN_BEVEL;
    default:
        return std::isfinite(value);
    }
}

void setVector(VGParamType type, VGint count, const float* values)
{
    VgState* s = current();
    if (s == nullptr)
        return;
    VGint size = 0;
    if (!parameterSize(type, &size) || count < 0 || (count > 0 && values == nullptr) || (size >= 0 && count != size) ||
        (size < 0 && count > kMaxDashes)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    for (VGint i = 0; i < count; ++i)
        if (!acceptable(type, values[i])) {
            setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
    s->parameters[type].assign(values, values + count);
}

const std::vector<float>* getVector(VGParamType type)
{
    VgState* s = current();
    if (s == nullptr)
        return nullptr;
    const auto found = s->parameters.find(type);
    if (found == s->parameters.end()) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return nullptr;
    }
    return &found->second;
}

float scalar(const VgState& s, VGParamType type)
{
    const auto found = s.parameters.find(type);
    return found == s.parameters.end() || found->second.empty() ? 0.0f : found->second[0];
}

VGint modeIndex(const VgState& s)
{
    return static_cast<VGint>(scalar(s, VG_MATRIX_MODE)) - VG_MATRIX_PATH_USER_TO_SURFACE;
}

float* currentMatrix(VgState& s)
{
    return s.matrices[modeIndex(s)];
}

bool affineMode(const VgState& s)
{
    return modeIndex(s) != VG_MATRIX_IMAGE_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE;
}

// r = a b (column-major 3 x 3).
void multiply(const float* a, const float* b, float* r)
{
    float out[9];
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            out[col * 3 + row] =
                a[0 * 3 + row] * b[col * 3 + 0] + a[1 * 3 + row] * b[col * 3 + 1] + a[2 * 3 + row] * b[col * 3 + 2];
    std::memcpy(r, out, sizeof out);
}

void postMultiply(VgState& s, const float* m)
{
    float* target = currentMatrix(s);
    multiply(target, m, target);
    if (affineMode(s)) {
        target[2] = target[5] = 0;
        target[8] = 1;
    }
}

bool finite(const float* values, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

bool aligned(const void* p)
{
    return p != nullptr && reinterpret_cast<uintptr_t>(p) % 4 == 0;
}

int coordinateCount(uint8_t segment)
{
    switch (segment) {
    case VG_CLOSE_PATH:
        return 0;
    case VG_MOVE_TO_ABS:
    case VG_LINE_TO_ABS:
        return 2;
    case VG_QUAD_TO_ABS:
        return 4;
    case VG_CUBIC_TO_ABS:
        return 6;
    default:
        return -1;
    }
}

uint32_t bitsOf(VGImageFormat format)
{
    switch (format) {
    case VG_A_1:
    case VG_BW_1:
        return 1;
    case VG_A_4:
        return 4;
    case VG_A_8:
        return 8;
    case VG_sRGB_565:
        return 16;
    default:
        return 32;
    }
}

const float* paintColour(VGPaint handle)
{
    static const float black[4] = {0, 0, 0, 1};
    const auto found = vg().paints.find(handle);
    return found == vg().paints.end() ? black : found->second.rgba;
}

VgStroke strokeOf(const VgState& s)
{
    return {scalar(s, VG_STROKE_LINE_WIDTH), static_cast<VGint>(scalar(s, VG_STROKE_CAP_STYLE)),
            static_cast<VGint>(scalar(s, VG_STROKE_JOIN_STYLE)), scalar(s, VG_STROKE_MITER_LIMIT)};
}

void drawImageView(Context* c, VgState& s, const VgImageView& view, const float* matrix)
{
    if (c->draw == nullptr)
        return;
    const auto mode = static_cast<VGint>(scalar(s, VG_IMAGE_MODE));
    const bool alphaOnly = view.format == VG_A_1 || view.format == VG_A_4 || view.format == VG_A_8;
    rasterImage(*c->draw, view, matrix, mode == VG_DRAW_IMAGE_MULTIPLY || (alphaOnly && mode != VG_DRAW_IMAGE_NORMAL),
                paintColour(s.fillPaint));
}

void translated(const float* m, float tx, float ty, float* out)
{
    const float t[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
    multiply(m, t, out);
}

void drawGlyphs(VGFont font, VGint count, const VGuint* indices, const VGfloat* adjustX, const VGfloat* adjustY,
                VGbitfield modes)
{
    Context* c = nullptr;
    VgState* s = current(&c);
    if (s == nullptr)
        return;
    const auto found = vg().fonts.find(font);
    if (found == vg().fonts.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (count <= 0 || !aligned(indices) || (adjustX != nullptr && !aligned(adjustX)) ||
        (adjustY != nullptr && !aligned(adjustY)) || (modes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const Font& f = found->second;
    for (VGint i = 0; i < count; ++i)
        if (f.glyphs.count(indices[i]) == 0) {
            setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
    std::vector<float>& origin = s->parameters[VG_GLYPH_ORIGIN];
    const float* glyphMatrix = s->matrices[VG_MATRIX_GLYPH_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE];
    const auto rule = static_cast<VGint>(scalar(*s, VG_FILL_RULE));
    for (VGint i = 0; i < count; ++i) {
        const Glyph& g = f.glyphs.at(indices[i]);
        if (!g.empty && c->draw != nullptr && (modes != 0 || !g.isPath)) {
            float m[9];
            translated(glyphMatrix, origin[0] - g.origin[0], origin[1] - g.origin[1], m);
            if (g.isPath)
                rasterPath(*c->draw, g.path, m, modes, rule, strokeOf(*s), paintColour(s->fillPaint),
                           paintColour(s->strokePaint));
            else
                drawImageView(
                    c, *s, {g.image.format, g.image.width, g.image.height, g.image.stride, g.image.pixels.data()}, m);
        }
        origin[0] += g.escapement[0] + (adjustX != nullptr ? adjustX[i] : 0.0f);
        origin[1] += g.escapement[1] + (adjustY != nullptr ? adjustY[i] : 0.0f);
    }
}

Font* fontFor(VgState* s, VGFont font)
{
    const auto found = vg().fonts.find(font);
    if (found == vg().fonts.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return nullptr;
    }
    return &found->second;
}

} // namespace

void forgetVgState(const Context* context)
{
    vg().states.erase(context);
}

void vgRaiseError(VGErrorCode error)
{
    setError(current(), error);
}

bool vgFaultFires(const char* name)
{
    VGErrorCode error = VG_NO_ERROR;
    {
        std::lock_guard<std::mutex> lock(faultMutex());
        const auto found = vg().faults.find(name);
        if (found == vg().faults.end())
            return false;
        if (found->second.skip > 0) {
            --found->second.skip;
            return false;
        }
        error = found->second.error;
        if (--found->second.count <= 0)
            vg().faults.erase(found);
    }
    ObjectLock lock;
    setError(current(), error);
    return true;
}

VGErrorCode draw_vgGetError()
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return VG_NO_CONTEXT_ERROR;
    const VGErrorCode error = s->error;
    s->error = VG_NO_ERROR;
    return error;
}

void draw_vgSetf(VGParamType type, VGfloat value)
{
    ObjectLock lock;
    setVector(type, 1, &value);
}

void draw_vgSeti(VGParamType type, VGint value)
{
    ObjectLock lock;
    const auto f = static_cast<float>(value);
    setVector(type, 1, &f);
}

void draw_vgSetfv(VGParamType type, VGint count, const VGfloat* values)
{
    ObjectLock lock;
    if (count > 0 && !aligned(values)) {
        setError(current(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    setVector(type, count, values);
    Context* c = nullptr;
    if (type == VG_CLEAR_COLOR && count == 4 && current(&c) != nullptr)
        std::memcpy(c->vgClearColour, values, sizeof c->vgClearColour);
}

void draw_vgSetiv(VGParamType type, VGint count, const VGint* values)
{
    ObjectLock lock;
    if (count < 0 || count > kMaxDashes || (count > 0 && !aligned(values))) {
        setError(current(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    float converted[kMaxDashes];
    for (VGint i = 0; i < count; ++i)
        converted[i] = static_cast<float>(values[i]);
    setVector(type, count, converted);
}

VGfloat draw_vgGetf(VGParamType type)
{
    ObjectLock lock;
    const std::vector<float>* v = getVector(type);
    return v == nullptr || v->empty() ? 0.0f : (*v)[0];
}

VGint draw_vgGeti(VGParamType type)
{
    ObjectLock lock;
    const std::vector<float>* v = getVector(type);
    return v == nullptr || v->empty() ? 0 : static_cast<VGint>(std::floor((*v)[0]));
}

VGint draw_vgGetVectorSize(VGParamType type)
{
    ObjectLock lock;
    const std::vector<float>* v = getVector(type);
    return v == nullptr ? 0 : static_cast<VGint>(v->size());
}

void draw_vgGetfv(VGParamType type, VGint count, VGfloat* values)
{
    ObjectLock lock;
    const std::vector<float>* v = getVector(type);
    if (v == nullptr)
        return;
    if (count <= 0 || !aligned(values) || static_cast<size_t>(count) > v->size()) {
        setError(current(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    std::memcpy(values, v->data(), sizeof(float) * static_cast<size_t>(count));
}

void draw_vgGetiv(VGParamType type, VGint count, VGint* values)
{
    ObjectLock lock;
    const std::vector<float>* v = getVector(type);
    if (v == nullptr)
        return;
    if (count <= 0 || !aligned(values) || static_cast<size_t>(count) > v->size()) {
        setError(current(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    for (VGint i = 0; i < count; ++i)
        values[i] = static_cast<VGint>(std::floor((*v)[static_cast<size_t>(i)]));
}

void draw_vgSetParameteri(VGHandle object, VGint paramType, VGint value)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    if (vg().paints.count(object) != 0) {
        if (paramType != VG_PAINT_TYPE || value != VG_PAINT_TYPE_COLOR)
            setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    setError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    const auto found = vg().paints.find(object);
    if (found == vg().paints.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (paramType != VG_PAINT_COLOR || count != 4 || !aligned(values) || !finite(values, 4)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    for (int i = 0; i < 4; ++i)
        found->second.rgba[i] = std::fmin(std::fmax(values[i], 0.0f), 1.0f);
}

VGint draw_vgGetParameteri(VGHandle object, VGint paramType)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return 0;
    if (Image* image = (object & kTagMask) == 0 ? liveImage(object) : nullptr; image != nullptr && !image->destroyed) {
        switch (paramType) {
        case VG_IMAGE_FORMAT:
            return static_cast<VGint>(image->format);
        case VG_IMAGE_WIDTH:
            return image->width;
        case VG_IMAGE_HEIGHT:
            return image->height;
        default:
            setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return 0;
        }
    }
    if (vg().paints.count(object) != 0) {
        if (paramType == VG_PAINT_TYPE)
            return VG_PAINT_TYPE_COLOR;
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return 0;
    }
    setError(s, VG_BAD_HANDLE_ERROR);
    return 0;
}

void draw_vgLoadIdentity()
{
    ObjectLock lock;
    if (VgState* s = current())
        identity(currentMatrix(*s));
}

void draw_vgLoadMatrix(const VGfloat* m)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    if (!aligned(m) || !finite(m, 9)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    float* target = currentMatrix(*s);
    std::memcpy(target, m, 9 * sizeof(float));
    if (affineMode(*s)) {
        target[2] = target[5] = 0;
        target[8] = 1;
    }
}

void draw_vgGetMatrix(VGfloat* m)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    if (!aligned(m)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    std::memcpy(m, currentMatrix(*s), 9 * sizeof(float));
}

void draw_vgMultMatrix(const VGfloat* m)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    if (!aligned(m) || !finite(m, 9)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    float copy[9];
    std::memcpy(copy, m, sizeof copy);
    if (affineMode(*s)) {
        copy[2] = copy[5] = 0;
        copy[8] = 1;
    }
    postMultiply(*s, copy);
}

void draw_vgTranslate(VGfloat tx, VGfloat ty)
{
    ObjectLock lock;
    if (VgState* s = current()) {
        const float t[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
        postMultiply(*s, t);
    }
}

void draw_vgScale(VGfloat sx, VGfloat sy)
{
    ObjectLock lock;
    if (VgState* s = current()) {
        const float t[9] = {sx, 0, 0, 0, sy, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

void draw_vgShear(VGfloat shx, VGfloat shy)
{
    ObjectLock lock;
    if (VgState* s = current()) {
        const float t[9] = {1, shy, 0, shx, 1, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

void draw_vgRotate(VGfloat angle)
{
    ObjectLock lock;
    if (VgState* s = current()) {
        const double radians = static_cast<double>(angle) * M_PI / 180.0;
        const auto cosine = static_cast<float>(std::cos(radians));
        const auto sine = static_cast<float>(std::sin(radians));
        const float t[9] = {cosine, sine, 0, -sine, cosine, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

VGPath draw_vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias, VGint, VGint,
                         VGbitfield capabilities)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    if (pathFormat != VG_PATH_FORMAT_STANDARD || datatype != VG_PATH_DATATYPE_F) {
        setError(s, VG_UNSUPPORTED_PATH_FORMAT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (scale != 1.0f || bias != 0.0f) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (vg().nextPath >= kPathTag) {
        setError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGPath handle = kPathTag | vg().nextPath++;
    vg().paths[handle].capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
    return handle;
}

void draw_vgClearPath(VGPath path, VGbitfield capabilities)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    const auto found = vg().paths.find(path);
    if (found == vg().paths.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    found->second.data = {};
    found->second.capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
}

void draw_vgDestroyPath(VGPath path)
{
    ObjectLock lock;
    VgState* s = current();
    if (s != nullptr && vg().paths.erase(path) == 0)
        setError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgAppendPathData(VGPath dstPath, VGint numSegments, const VGubyte* pathSegments, const void* pathData)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    const auto found = vg().paths.find(dstPath);
    if (found == vg().paths.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if ((found->second.capabilities & VG_PATH_CAPABILITY_APPEND_TO) == 0) {
        setError(s, VG_PATH_CAPABILITY_ERROR);
        return;
    }
    if (numSegments <= 0 || pathSegments == nullptr) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    size_t coordinates = 0;
    for (VGint i = 0; i < numSegments; ++i) {
        const int n = coordinateCount(pathSegments[i]);
        if (n < 0) {
            setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
        coordinates += static_cast<size_t>(n);
    }
    if (coordinates > 0 && !aligned(pathData)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const auto* values = static_cast<const float*>(pathData);
    if (coordinates > 0 && !finite(values, static_cast<int>(coordinates))) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    VgPathData& data = found->second.data;
    data.segments.insert(data.segments.end(), pathSegments, pathSegments + numSegments);
    if (coordinates > 0)
        data.coords.insert(data.coords.end(), values, values + coordinates);
}

void draw_vgDrawPath(VGPath path, VGbitfield paintModes)
{
    ObjectLock lock;
    Context* c = nullptr;
    VgState* s = current(&c);
    if (s == nullptr)
        return;
    const auto found = vg().paths.find(path);
    if (found == vg().paths.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (paintModes == 0 || (paintModes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (c->draw == nullptr)
        return;
    rasterPath(*c->draw, found->second.data, s->matrices[0], paintModes, static_cast<VGint>(scalar(*s, VG_FILL_RULE)),
               strokeOf(*s), paintColour(s->fillPaint), paintColour(s->strokePaint));
}

VGPaint draw_vgCreatePaint()
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    if (vg().nextPaint >= kPathTag) {
        setError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGPaint handle = kPaintTag | vg().nextPaint++;
    vg().paints[handle] = Paint{};
    return handle;
}

void draw_vgDestroyPaint(VGPaint paint)
{
    ObjectLock lock;
    VgState* s = current();
    if (s != nullptr && vg().paints.erase(paint) == 0)
        setError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetPaint(VGPaint paint, VGbitfield paintModes)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    if (paint != VG_INVALID_HANDLE && vg().paints.count(paint) == 0) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (paintModes == 0 || (paintModes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (paintModes & VG_FILL_PATH)
        s->fillPaint = paint;
    if (paintModes & VG_STROKE_PATH)
        s->strokePaint = paint;
}

VGPaint draw_vgGetPaint(VGPaintMode paintMode)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    if (paintMode == VG_FILL_PATH)
        return s->fillPaint;
    if (paintMode == VG_STROKE_PATH)
        return s->strokePaint;
    setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
    return VG_INVALID_HANDLE;
}

void draw_vgSetColor(VGPaint paint, VGuint rgba)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    const auto found = vg().paints.find(paint);
    if (found == vg().paints.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    for (int i = 0; i < 4; ++i)
        found->second.rgba[i] = static_cast<float>((rgba >> (24 - 8 * i)) & 0xFF) / 255.0f;
}

VGuint draw_vgGetColor(VGPaint paint)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return 0;
    const auto found = vg().paints.find(paint);
    if (found == vg().paints.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return 0;
    }
    VGuint word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<VGuint>(std::lround(found->second.rgba[i] * 255.0f)) << (24 - 8 * i);
    return word;
}

void draw_vgImageSubData(VGImage handle, const void* data, VGint dataStride, VGImageFormat dataFormat, VGint x, VGint y,
                         VGint width, VGint height)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    Image* image = (handle & kTagMask) == 0 ? liveImage(handle) : nullptr;
    if (image == nullptr || image->destroyed) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (dataFormat != image->format) {
        setError(s, VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return;
    }
    if (data == nullptr || width <= 0 || height <= 0 || (bitsOf(dataFormat) >= 16 && !aligned(data))) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const uint32_t bits = bitsOf(dataFormat);
    // Whole-byte copies only: sub-byte formats start at a byte boundary.
    if (bits < 8 && (x * static_cast<VGint>(bits)) % 8 != 0) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, image->width));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, image->height));
    if (x0 >= x1 || y0 >= y1)
        return;
    const auto* source = static_cast<const uint8_t*>(data);
    auto* pixels = static_cast<uint8_t*>(image->pixels);
    for (int32_t row = y0; row < y1; ++row) {
        const uint8_t* from = source + static_cast<ptrdiff_t>(row - y) * dataStride;
        uint8_t* to = pixels + static_cast<size_t>(row) * image->stride;
        if (bits >= 8) {
            const size_t bytes = bits / 8;
            std::memcpy(to + static_cast<size_t>(x0) * bytes, from + static_cast<size_t>(x0 - x) * bytes,
                        static_cast<size_t>(x1 - x0) * bytes);
        } else {
            for (int32_t col = x0; col < x1; ++col) {
                const int32_t sourceBit = (col - x) * static_cast<int32_t>(bits);
                const int32_t targetBit = col * static_cast<int32_t>(bits);
                const uint32_t mask = (1u << bits) - 1;
                const uint32_t value = (from[sourceBit / 8] >> (sourceBit % 8)) & mask;
                to[targetBit / 8] =
                    static_cast<uint8_t>((to[targetBit / 8] & ~(mask << (targetBit % 8))) | (value << (targetBit % 8)));
            }
        }
    }
}

void draw_vgDrawImage(VGImage handle)
{
    ObjectLock lock;
    Context* c = nullptr;
    VgState* s = current(&c);
    if (s == nullptr)
        return;
    Image* image = (handle & kTagMask) == 0 ? liveImage(handle) : nullptr;
    if (image == nullptr || image->destroyed) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (image->inUse) {
        setError(s, VG_IMAGE_IN_USE_ERROR);
        return;
    }
    drawImageView(
        c, *s, {image->format, image->width, image->height, image->stride, static_cast<const uint8_t*>(image->pixels)},
        s->matrices[VG_MATRIX_IMAGE_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE]);
}

VGFont draw_vgCreateFont(VGint glyphCapacityHint)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    if (glyphCapacityHint < 0) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    if (vg().nextFont >= kPathTag) {
        setError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGFont handle = kFontTag | vg().nextFont++;
    vg().fonts[handle] = Font{};
    return handle;
}

void draw_vgDestroyFont(VGFont font)
{
    ObjectLock lock;
    VgState* s = current();
    if (s != nullptr && vg().fonts.erase(font) == 0)
        setError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path, VGboolean, const VGfloat* glyphOrigin,
                           const VGfloat* escapement)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    if (f == nullptr)
        return;
    const auto found = vg().paths.find(path);
    if (path != VG_INVALID_HANDLE && found == vg().paths.end()) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (!aligned(glyphOrigin) || !aligned(escapement) || !finite(glyphOrigin, 2) || !finite(escapement, 2)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    Glyph g;
    g.isPath = true;
    g.empty = path == VG_INVALID_HANDLE;
    if (!g.empty)
        g.path = found->second.data;
    std::memcpy(g.origin, glyphOrigin, sizeof g.origin);
    std::memcpy(g.escapement, escapement, sizeof g.escapement);
    f->glyphs[glyphIndex] = std::move(g);
}

void draw_vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image, const VGfloat* glyphOrigin,
                            const VGfloat* escapement)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    if (f == nullptr)
        return;
    Image* record = (image & kTagMask) == 0 ? liveImage(image) : nullptr;
    if (image != VG_INVALID_HANDLE && (record == nullptr || record->destroyed)) {
        setError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (!aligned(glyphOrigin) || !aligned(escapement) || !finite(glyphOrigin, 2) || !finite(escapement, 2)) {
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    Glyph g;
    g.empty = image == VG_INVALID_HANDLE;
    if (!g.empty) {
        g.image.format = record->format;
        g.image.width = record->width;
        g.image.height = record->height;
        g.image.stride = record->stride;
        const auto* pixels = static_cast<const uint8_t*>(record->pixels);
        g.image.pixels.assign(pixels, pixels + static_cast<size_t>(record->stride) * record->height);
    }
    std::memcpy(g.origin, glyphOrigin, sizeof g.origin);
    std::memcpy(g.escapement, escapement, sizeof g.escapement);
    f->glyphs[glyphIndex] = std::move(g);
}

void draw_vgClearGlyph(VGFont font, VGuint glyphIndex)
{
    ObjectLock lock;
    VgState* s = current();
    if (s == nullptr)
        return;
    Font* f = fontFor(s, font);
    if (f != nullptr && f->glyphs.erase(glyphIndex) == 0)
        setError(s, VG_ILLEGAL_ARGUMENT_ERROR);
}

void draw_vgDrawGlyph(VGFont font, VGuint glyphIndex, VGbitfield paintModes, VGboolean)
{
    ObjectLock lock;
    drawGlyphs(font, 1, &glyphIndex, nullptr, nullptr, paintModes);
}

void draw_vgDrawGlyphs(VGFont font, VGint glyphCount, const VGuint* glyphIndices, const VGfloat* adjustmentsX,
                       const VGfloat* adjustmentsY, VGbitfield paintModes, VGboolean)
{
    ObjectLock lock;
    drawGlyphs(font, glyphCount, glyphIndices, adjustmentsX, adjustmentsY, paintModes);
}

} // namespace gpukit

void gpukitVgFailNext(const char* name, int count, uint32_t error)
{
    gpukitVgFailAfter(name, 0, count, error);
}

void gpukitVgFailAfter(const char* name, int skip, int count, uint32_t error)
{
    if (name == nullptr || count <= 0 || skip < 0)
        return;
    std::lock_guard<std::mutex> lock(gpukit::faultMutex());
    gpukit::vg().faults[name] = {skip, count, error};
}

void gpukitVgClearFaults()
{
    std::lock_guard<std::mutex> lock(gpukit::faultMutex());
    gpukit::vg().faults.clear();
}

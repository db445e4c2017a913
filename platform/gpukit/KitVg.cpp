// The kit's OpenVG state: the error word, parameters, matrices and paints
// of each context, the scripted failures of the entries.
#include "KitVg.h"
#include "KitVgState.h"
#include "gpukit/KitVgError.h"

#include "gpukit/KitCalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpukit {

// Created on first use and never deleted, so the objects stay valid for calls that arrive while
// static objects are being destroyed at exit.
VgObjects& vgObjects()
{
    static VgObjects* objects = new VgObjects;
    return *objects;
}

// Guards the scripted failures apart from the object lock, so a script can be set without that
// lock. The code here does not hold both at once, which rules out a deadlock between them.
std::mutex& vgFaultMutex()
{
    static std::mutex m;
    return m;
}

namespace {

void identity(float* m)
{
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, id, sizeof id);
}

// The starting state of a context. The keys entered here are also the parameters that can be read:
// getVector refuses a type that has no entry. Enumerated values are stored as floats like the
// rest, which is exact for integers of up to 24 bits.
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
    // Empty but present, so that asking for its size answers 0 without raising an error.
    s.parameters[VG_STROKE_DASH_PATTERN] = {};
    s.parameters[VG_CLEAR_COLOR] = {0, 0, 0, 0};
    s.parameters[VG_GLYPH_ORIGIN] = {0, 0};
    for (float* m : s.matrices)
        identity(m);
    return s;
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
    // A size of -1 means a variable length; setVector then limits the count to kMaxDashes.
    case VG_STROKE_DASH_PATTERN:
        *size = -1;
        return true;
    default:
        return false;
    }
}

// Enumerated types are checked against their ranges. The range check on VG_MATRIX_MODE matters
// most, because modeIndex turns that value into an array index unchecked. Types without a case,
// such as the blend mode and the two qualities, take any finite value.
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

// The common path of the four setters. Everything is checked before the assignment, so a refused
// call leaves the old value whole. Without a current OpenVG context it returns without an error,
// as there is nowhere to keep one.
void setVector(VGParamType type, VGint count, const float* values)
{
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    VGint size = 0;
    // The order matters: size has a meaning once parameterSize has accepted the type.
    // VG_CLEAR_COLOR with a count of 3 is refused because its size is 4, while a dash pattern
    // passes with any count from 0 to kMaxDashes.
    if (!parameterSize(type, &size) || count < 0 || (count > 0 && values == nullptr) || (size >= 0 && count != size) ||
        (size < 0 && count > kMaxDashes)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    for (VGint i = 0; i < count; ++i)
        if (!acceptable(type, values[i])) {
            vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
    // A count of 0 empties the entry but keeps it in the map, so the parameter stays readable.
    s->parameters[type].assign(values, values + count);
}

// The result points into the context's own state, so callers must finish with it before they give
// up the object lock or set the same parameter.
const std::vector<float>* getVector(VGParamType type)
{
    VgState* s = vgCurrent();
    if (s == nullptr)
        return nullptr;
    const auto found = s->parameters.find(type);
    if (found == s->parameters.end()) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return nullptr;
    }
    return &found->second;
}

// The matrix modes are consecutive values, so subtracting the first gives the index: the path
// matrix is 0 and the image matrix 1. The stored mode was range-checked when it was set.
VGint modeIndex(const VgState& s)
{
    return static_cast<VGint>(vgScalar(s, VG_MATRIX_MODE)) - VG_MATRIX_PATH_USER_TO_SURFACE;
}

float* currentMatrix(VgState& s)
{
    return s.matrices[modeIndex(s)];
}

// The image matrix is the one that may carry a perspective row; the other modes are held to affine
// transforms.
bool affineMode(const VgState& s)
{
    return modeIndex(s) != VG_MATRIX_IMAGE_USER_TO_SURFACE - VG_MATRIX_PATH_USER_TO_SURFACE;
}

// The current matrix times m; affine modes stay affine.
void postMultiply(VgState& s, const float* m)
{
    float* target = currentMatrix(s);
    vgMultiply(target, m, target);
    if (affineMode(s)) {
        // Matrices are stored by column, so elements 2, 5 and 8 form the bottom row. It is written
        // back exactly as 0, 0, 1, so rounding or odd input cannot build up there over many
        // products.
        target[2] = target[5] = 0;
        target[8] = 1;
    }
}

} // namespace

// The state is made the first time a context is used. It is keyed by the context's address, so
// forgetVgState must run before that address is reused, or a new context would inherit the old
// matrices and errors.
VgState& vgStateOf(Context* c)
{
    auto found = vgObjects().states.find(c);
    if (found == vgObjects().states.end())
        found = vgObjects().states.emplace(c, makeState()).first;
    return found->second;
}

// Answers null both without a context and with one of another API, so callers need a single test.
// The optional context pointer is written on success alone and otherwise keeps its value.
VgState* vgCurrent(Context** context)
{
    Context* c = currentContext();
    if (c == nullptr || c->api != ContextApi::Vg)
        return nullptr;
    if (context != nullptr)
        *context = c;
    return &vgStateOf(c);
}

// A null state is accepted, so callers can pass the result of vgCurrent directly. The first error
// wins until draw_vgGetError reads and clears it.
void vgSetError(VgState* s, VGErrorCode error)
{
    // The state is always the current context's: the report logs the code
    // and stores it back through qcvgSetContextError.
    if (s != nullptr && s->error == VG_NO_ERROR && error != VG_NO_ERROR)
        vg_misc_seterror(currentContext(), error);
}

// Reads a missing or empty parameter as 0, without raising an error as getVector would.
float vgScalar(const VgState& s, VGParamType type)
{
    const auto found = s.parameters.find(type);
    return found == s.parameters.end() || found->second.empty() ? 0.0f : found->second[0];
}

// Computes a times b for matrices stored by column. The product is built in a local array first,
// so r may be the same array as a or b; postMultiply relies on this. With a scaling by 2 and b
// translating by 10 in x, element 6 becomes 2 * 10 = 20.
void vgMultiply(const float* a, const float* b, float* r)
{
    float out[9];
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            out[col * 3 + row] =
                a[0 * 3 + row] * b[col * 3 + 0] + a[1 * 3 + row] * b[col * 3 + 1] + a[2 * 3 + row] * b[col * 3 + 2];
    std::memcpy(r, out, sizeof out);
}

bool vgFinite(const float* values, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Null counts as unaligned, so this one test also serves as the null check for the arrays that
// callers pass in.
bool vgAligned(const void* p)
{
    return p != nullptr && reinterpret_cast<uintptr_t>(p) % 4 == 0;
}

// A handle without a paint draws in opaque black. That covers both VG_INVALID_HANDLE and a paint
// destroyed while a context still has it set, so destroying one need not search the contexts. The
// pointer is good until the paint is destroyed.
const float* vgPaintColour(VGPaint handle)
{
    static const float black[4] = {0, 0, 0, 1};
    const auto found = vgObjects().paints.find(handle);
    return found == vgObjects().paints.end() ? black : found->second.rgba;
}

VgStroke vgStrokeOf(const VgState& s)
{
    return {vgScalar(s, VG_STROKE_LINE_WIDTH), static_cast<VGint>(vgScalar(s, VG_STROKE_CAP_STYLE)),
            static_cast<VGint>(vgScalar(s, VG_STROKE_JOIN_STYLE)), vgScalar(s, VG_STROKE_MITER_LIMIT)};
}

void forgetVgState(const Context* context)
{
    vgObjects().states.erase(context);
}

void vgRaiseError(VGErrorCode error)
{
    vgSetError(vgCurrent(), error);
}

// Skipped calls are counted down first, then the failures. With skip 2 and count 1, the first two
// calls answer false, the third records the error and answers true, and the script is gone before
// the fourth.
bool vgFaultFires(const char* name)
{
    VGErrorCode error = VG_NO_ERROR;
    {
        std::lock_guard<std::mutex> lock(vgFaultMutex());
        const auto found = vgObjects().faults.find(name);
        if (found == vgObjects().faults.end())
            return false;
        if (found->second.skip > 0) {
            --found->second.skip;
            return false;
        }
        error = found->second.error;
        // The error was copied out above because this erase invalidates the entry.
        if (--found->second.count <= 0)
            vgObjects().faults.erase(found);
    }
    // The fault mutex was released at the end of the block above, before the object lock is taken.
    // Without a current OpenVG context the failure is still used up and true is answered, but no
    // error is stored.
    VgObjectLock lock;
    vgSetError(vgCurrent(), error);
    return true;
}

// Reading clears the word, which lets the next error in. Having no OpenVG context is itself
// reported as an error, since there is no word to read.
VGErrorCode draw_vgGetError()
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return VG_NO_CONTEXT_ERROR;
    const VGErrorCode error = s->error;
    s->error = VG_NO_ERROR;
    return error;
}

void draw_vgSetf(VGParamType type, VGfloat value)
{
    VgObjectLock lock;
    setVector(type, 1, &value);
}

void draw_vgSeti(VGParamType type, VGint value)
{
    VgObjectLock lock;
    const auto f = static_cast<float>(value);
    setVector(type, 1, &f);
}

void draw_vgSetfv(VGParamType type, VGint count, const VGfloat* values)
{
    VgObjectLock lock;
    // Alignment is tested before setVector reads the array. A count of 0 may come with a null
    // pointer, which is how a dash pattern is emptied.
    if (count > 0 && !vgAligned(values)) {
        vgSetError(vgCurrent(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    setVector(type, count, values);
    Context* c = nullptr;
    if (type == VG_CLEAR_COLOR && count == 4 && vgCurrent(&c) != nullptr)
        std::memcpy(c->vgClearColour, values, sizeof c->vgClearColour);
}

void draw_vgSetiv(VGParamType type, VGint count, const VGint* values)
{
    VgObjectLock lock;
    // The count is limited here as well as in setVector, because the conversion below fills an
    // array of kMaxDashes elements before setVector sees the count.
    if (count < 0 || count > kMaxDashes || (count > 0 && !vgAligned(values))) {
        vgSetError(vgCurrent(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    float converted[kMaxDashes];
    for (VGint i = 0; i < count; ++i)
        converted[i] = static_cast<float>(values[i]);
    setVector(type, count, converted);
}

VGfloat draw_vgGetf(VGParamType type)
{
    VgObjectLock lock;
    const std::vector<float>* v = getVector(type);
    return v == nullptr || v->empty() ? 0.0f : (*v)[0];
}

VGint draw_vgGeti(VGParamType type)
{
    VgObjectLock lock;
    const std::vector<float>* v = getVector(type);
    // Rounds down instead of towards zero: a stored 2.7 reads as 2 and -1.5 as -2.
    return v == nullptr || v->empty() ? 0 : static_cast<VGint>(std::floor((*v)[0]));
}

VGint draw_vgGetVectorSize(VGParamType type)
{
    VgObjectLock lock;
    const std::vector<float>* v = getVector(type);
    return v == nullptr ? 0 : static_cast<VGint>(v->size());
}

void draw_vgGetfv(VGParamType type, VGint count, VGfloat* values)
{
    VgObjectLock lock;
    const std::vector<float>* v = getVector(type);
    if (v == nullptr)
        return;
    // Fewer values than are stored may be asked for and give the leading ones; asking for more is
    // refused and writes nothing. An empty dash pattern therefore cannot be read with any count.
    if (count <= 0 || !vgAligned(values) || static_cast<size_t>(count) > v->size()) {
        vgSetError(vgCurrent(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    std::memcpy(values, v->data(), sizeof(float) * static_cast<size_t>(count));
}

void draw_vgGetiv(VGParamType type, VGint count, VGint* values)
{
    VgObjectLock lock;
    const std::vector<float>* v = getVector(type);
    if (v == nullptr)
        return;
    if (count <= 0 || !vgAligned(values) || static_cast<size_t>(count) > v->size()) {
        vgSetError(vgCurrent(), VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    for (VGint i = 0; i < count; ++i)
        values[i] = static_cast<VGint>(std::floor((*v)[static_cast<size_t>(i)]));
}

void draw_vgSetParameteri(VGHandle object, VGint paramType, VGint value)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    // Colour is the one paint type accepted. Setting it changes nothing, so it is checked and not
    // stored.
    if (vgObjects().paints.count(object) != 0) {
        if (paramType != VG_PAINT_TYPE || value != VG_PAINT_TYPE_COLOR)
            vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    vgSetError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    const auto found = vgObjects().paints.find(object);
    if (found == vgObjects().paints.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (paramType != VG_PAINT_COLOR || count != 4 || !vgAligned(values) || !vgFinite(values, 4)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // Clamping on entry keeps each component within 0 to 1, so draw_vgGetColor can pack it into
    // eight bits: 1.5 is stored as 1 and -0.25 as 0.
    for (int i = 0; i < 4; ++i)
        found->second.rgba[i] = std::fmin(std::fmax(values[i], 0.0f), 1.0f);
}

VGint draw_vgGetParameteri(VGHandle object, VGint paramType)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return 0;
    // Image handles carry no tag bits, so the tag is tested before the image lookup and a paint,
    // path or font handle is not taken for an image. A destroyed image falls through to the bad
    // handle error.
    if (Image* image = (object & kTagMask) == 0 ? liveImage(object) : nullptr; image != nullptr && !image->destroyed) {
        switch (paramType) {
        case VG_IMAGE_FORMAT:
            return static_cast<VGint>(image->format);
        case VG_IMAGE_WIDTH:
            return image->width;
        case VG_IMAGE_HEIGHT:
            return image->height;
        default:
            vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
            return 0;
        }
    }
    if (vgObjects().paints.count(object) != 0) {
        if (paramType == VG_PAINT_TYPE)
            return VG_PAINT_TYPE_COLOR;
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return 0;
    }
    vgSetError(s, VG_BAD_HANDLE_ERROR);
    return 0;
}

void draw_vgLoadIdentity()
{
    VgObjectLock lock;
    if (VgState* s = vgCurrent())
        identity(currentMatrix(*s));
}

// The matrix is checked whole before any of it is stored. In affine modes the caller's bottom row
// is dropped without an error.
void draw_vgLoadMatrix(const VGfloat* m)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    if (!vgAligned(m) || !vgFinite(m, 9)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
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
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    if (!vgAligned(m)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    std::memcpy(m, currentMatrix(*s), 9 * sizeof(float));
}

void draw_vgMultMatrix(const VGfloat* m)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    if (!vgAligned(m) || !vgFinite(m, 9)) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // The caller's array is const, so the bottom row is corrected in a copy. This must come before
    // the multiplication: a stray value in that row would mix the current translation into the
    // other columns, and the reset in postMultiply would not take that out again.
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
    VgObjectLock lock;
    if (VgState* s = vgCurrent()) {
        // The offsets sit in the third column. As the product is taken on the right, the
        // translation acts in the coordinates before the current matrix: after a scaling by 2, a
        // tx of 10 moves the drawing by 20.
        const float t[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
        postMultiply(*s, t);
    }
}

void draw_vgScale(VGfloat sx, VGfloat sy)
{
    VgObjectLock lock;
    if (VgState* s = vgCurrent()) {
        const float t[9] = {sx, 0, 0, 0, sy, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

void draw_vgShear(VGfloat shx, VGfloat shy)
{
    VgObjectLock lock;
    if (VgState* s = vgCurrent()) {
        // By columns this gives x + shx * y and y + shy * x, which is why shy comes before shx.
        const float t[9] = {1, shy, 0, shx, 1, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

void draw_vgRotate(VGfloat angle)
{
    VgObjectLock lock;
    if (VgState* s = vgCurrent()) {
        // The angle is in degrees. At 90 the first column becomes (0, 1), so the x axis turns onto
        // the y axis.
        const double radians = static_cast<double>(angle) * M_PI / 180.0;
        const auto cosine = static_cast<float>(std::cos(radians));
        const auto sine = static_cast<float>(std::sin(radians));
        const float t[9] = {cosine, sine, 0, -sine, cosine, 0, 0, 0, 1};
        postMultiply(*s, t);
    }
}

VGPaint draw_vgCreatePaint()
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    // The running number must stay below kPathTag so that it cannot reach into the tag bits joined
    // to it. Numbers are not reused after a paint is destroyed, so an old handle stays unknown
    // instead of naming a newer paint.
    if (vgObjects().nextPaint >= kPathTag) {
        vgSetError(s, VG_OUT_OF_MEMORY_ERROR);
        return VG_INVALID_HANDLE;
    }
    const VGPaint handle = kPaintTag | vgObjects().nextPaint++;
    vgObjects().paints[handle] = Paint{};
    return handle;
}

void draw_vgDestroyPaint(VGPaint paint)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s != nullptr && vgObjects().paints.erase(paint) == 0)
        vgSetError(s, VG_BAD_HANDLE_ERROR);
}

void draw_vgSetPaint(VGPaint paint, VGbitfield paintModes)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    // VG_INVALID_HANDLE is accepted and brings back the default black. Both arguments are checked
    // before either paint changes, and a mask with both bits sets fill and stroke together.
    if (paint != VG_INVALID_HANDLE && vgObjects().paints.count(paint) == 0) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    if (paintModes == 0 || (paintModes & ~(VG_FILL_PATH | VG_STROKE_PATH)) != 0) {
        vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (paintModes & VG_FILL_PATH)
        s->fillPaint = paint;
    if (paintModes & VG_STROKE_PATH)
        s->strokePaint = paint;
}

VGPaint draw_vgGetPaint(VGPaintMode paintMode)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return VG_INVALID_HANDLE;
    // Exactly one mode must be named; both bits together match neither test and are refused,
    // unlike in draw_vgSetPaint.
    if (paintMode == VG_FILL_PATH)
        return s->fillPaint;
    if (paintMode == VG_STROKE_PATH)
        return s->strokePaint;
    vgSetError(s, VG_ILLEGAL_ARGUMENT_ERROR);
    return VG_INVALID_HANDLE;
}

void draw_vgSetColor(VGPaint paint, VGuint rgba)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return;
    const auto found = vgObjects().paints.find(paint);
    if (found == vgObjects().paints.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return;
    }
    // The word holds red in its top byte and alpha in its lowest: 0xFF800040 gives 1, 128/255, 0
    // and 64/255.
    for (int i = 0; i < 4; ++i)
        found->second.rgba[i] = static_cast<float>((rgba >> (24 - 8 * i)) & 0xFF) / 255.0f;
}

VGuint draw_vgGetColor(VGPaint paint)
{
    VgObjectLock lock;
    VgState* s = vgCurrent();
    if (s == nullptr)
        return 0;
    const auto found = vgObjects().paints.find(paint);
    if (found == vgObjects().paints.end()) {
        vgSetError(s, VG_BAD_HANDLE_ERROR);
        return 0;
    }
    VGuint word = 0;
    // Rounding to the nearest value returns a colour set by draw_vgSetColor as the same word,
    // where truncation could lose one. A component of 0.5 gives 127.5 and so 128.
    for (int i = 0; i < 4; ++i)
        word |= static_cast<VGuint>(std::lround(found->second.rgba[i] * 255.0f)) << (24 - 8 * i);
    return word;
}

} // namespace gpukit

void gpukitVgFailNext(const char* name, int count, uint32_t error)
{
    gpukitVgFailAfter(name, 0, count, error);
}

// A call with a null name, a negative skip or a count below 1 is ignored. Otherwise the script
// replaces any earlier one for that name, including its remaining skips and failures.
void gpukitVgFailAfter(const char* name, int skip, int count, uint32_t error)
{
    if (name == nullptr || count <= 0 || skip < 0)
        return;
    std::lock_guard<std::mutex> lock(gpukit::vgFaultMutex());
    gpukit::vgObjects().faults[name] = {skip, count, error};
}

void gpukitVgClearFaults()
{
    std::lock_guard<std::mutex> lock(gpukit::vgFaultMutex());
    gpukit::vgObjects().faults.clear();
}

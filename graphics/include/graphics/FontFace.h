// The parts of font faces, font files and font-format drivers that the font
// manager works with. The format drivers derive their faces from TFontFace
// and return their files as TFontFile records.
#pragma once

#include "graphics/FontData.h"
#include "graphics/FontMetrics.h"
#include "graphics/FontSpec.h"
#include "graphics/FontStream.h"

#include "base/Array.h"
#include "base/LruCache.h"
#include "base/Memory.h"
#include "base/String.h"

#include <cstdint>

// A driver's answer for data that is not in its format: the manager tries
// the next driver.
constexpr int32_t kStatusNotThisFormat = 0x52450000;

enum : uint32_t {
    kFaceFlagScalable = 1, // clear on faces with fixed sizes only
    kFaceFlagSff4 = 2,
    kFaceFlagKerning = 4,
    kFaceFlagHidden = 8, // taken only by an explicit request
    kFaceFlagOutlines = 0x10,
};

// Script bit of Han, which faces with CJK variant bits cover.
constexpr uint32_t kScriptMaskHan = 0x40000000u;

class TFontFace : public TLibraryObject {
public:
    TFontFace();
    virtual ~TFontFace() = default;
    TFontFace(const TFontFace&) = delete;
    TFontFace& operator=(const TFontFace&) = delete;

    virtual bool HasGlyph(int32_t codePoint) const = 0;
    // The available pixel size nearest to the one asked for; faces without
    // kFaceFlagScalable answer one of their fixed sizes.
    virtual int32_t NearestSize(int32_t size) const { return size; }
    // The style's own name, or null.
    virtual const TStringBase* StyleName() const { return nullptr; }
    // Drops what the face keeps per size and no longer needs.
    virtual void DropCaches() { }

    int32_t id = 0;
    // Faces of equal family and style form a ring; the first registered one
    // stands for all. A face alone links to itself.
    TFontFace* nextLinked = this;
    // The face's own style word, script mask and family.
    TFontKey key;
    uint32_t flags = kFaceFlagScalable;
    int32_t hintingWord = 0; // registered with the font, 0 until set
    // Fallback faces found for this face's characters; emptied whenever the
    // manager's lists change.
    TLruCache fallbackCache;
    // The request the face is prepared for and what follows from it: the
    // sizes in 16.16 pixels and the metrics.
    TFontSpec request;
    TFixed horizontalSize = 0;
    TFixed verticalSize = 0;
    TFontMetrics metrics;
};

// What a driver's OpenFont returns: the faces of one file, owned, and the
// source the file was read from once the manager has taken it.
class TFontFile : public TLibraryObject {
public:
    TFontFile() : faces(sizeof(TFontFace*)) { }
    ~TFontFile();
    TFontFile(const TFontFile&) = delete;
    TFontFile& operator=(const TFontFile&) = delete;

    // Takes the face (deleted on failure, status 1).
    int32_t AddFace(TFontFace* face);
    int32_t FaceCount() const { return faces.Count(); }
    TFontFace* Face(int32_t i) const { return *static_cast<TFontFace* const*>(faces.At(i)); }

    int32_t references = 1;
    TFontData* data = nullptr; // owned

private:
    TArray faces;
};

class TFontDriver : public TLibraryObject {
public:
    virtual ~TFontDriver() = default;
    // The file's faces, or null with the status: kStatusNotThisFormat for
    // data of another format, any other code for a bad file of this one.
    virtual TFontFile* OpenFont(int32_t* status, TFontStream& stream) = 0;
};

// Mutated font files through the font drivers' own readers: the "cbtf"
// bitmap face, the "sff4" face and the sfnt face (its character map, name
// and kerning readers over FreeType's open). Input: a driver byte (bits 0-1:
// 0 "cbtf", 1 "sff4", 2 sfnt, 3 every driver in turn; bit 2: the data in
// blocks of kBlockBytes, which the sfnt face reads through its stream and
// its own character map, not from memory), a request byte
// (pixel size 1 to 64 in bits 0-5, bit 6 a synthetic bold, bit 7 outlines,
// which scale a bitmap strike), then the font data. Every face that opens is
// prepared for the request and loads glyphs across its map; what must hold
// is that nothing reads outside the data or leaks (AddressSanitizer and
// LeakSanitizer watch), and that a glyph comes back exactly when the status
// says so.
#include "graphics/CbtfFont.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Sff4Font.h"
#include "graphics/SfntFont.h"

#include "base/Status.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int32_t kHeaderBytes = 2;
constexpr uint8_t kDriverCbtf = 0;
constexpr uint8_t kDriverSff4 = 1;
constexpr uint8_t kDriverSfnt = 2;
constexpr uint8_t kDriverMask = 3;
constexpr uint8_t kInBlocks = 4;
constexpr int32_t kBlockBytes = 61;
constexpr int32_t kMaxGlyphsPerFace = 96;
constexpr int32_t kSizeMask = 0x3F;
constexpr uint8_t kRequestBold = 0x40;
constexpr uint8_t kRequestOutlines = 0x80;
constexpr uint32_t kBoldWeight = 0xC0;
constexpr int32_t kNameIds[] = {1, 2, 4, 6};

[[noreturn]] void Fail(const char* what, int32_t status)
{
    std::fprintf(stderr, "font fuzz: %s (status %d)\n", what, status);
    std::abort();
}

class TDiscardingNames final : public TNameConsumer {
public:
    void Begin(int32_t units) override
    {
        if (units < 0)
            Fail("negative name length", units);
    }
    void Units(const char16_t* units, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            sum += units[i];
    }
    uint32_t sum = 0;
};

// A code point of the face: the map's range is walked in steps that visit
// at most kMaxGlyphsPerFace of them, plus its two ends and their outsides.
int32_t Probe(const TFontFace* face, int32_t i)
{
    const int32_t first = face->firstCodePoint;
    const int32_t last = face->lastCodePoint;
    switch (i) {
    case 0:
        return first - 1;
    case 1:
        return last + 1;
    case 2:
        return 0x41;
    default:
        break;
    }
    const int64_t span = int64_t{last} - first + 1;
    const int64_t step = span / kMaxGlyphsPerFace + 1;
    return static_cast<int32_t>(first + (i - 3) * step);
}

void LoadGlyphs(TFaceEngine* engine, TFontFace* face, uint8_t request)
{
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = 1 + (request & kSizeMask);
    if ((request & kRequestBold) != 0)
        spec.effectWord |= kBoldWeight;
    if ((request & kRequestOutlines) != 0)
        spec.effectWord |= kFontEffectOutlines;
    if (face->PrepareFor(engine, spec, engine->NewRequestId()) != kStatusSuccess)
        return;
    auto* cbtf = dynamic_cast<TCbtfFontFace*>(face);
    for (int32_t i = 0; i < kMaxGlyphsPerFace + 3; ++i) {
        const int32_t c = Probe(face, i);
        if (i >= 3 && c > face->lastCodePoint)
            break;
        int32_t status = kStatusSuccess;
        uint32_t applied = 0;
        face->HasGlyph(c);
        face->GlyphIndex(c);
        std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, engine, c, 0, 0, &applied));
        if ((glyph != nullptr) != (status == kStatusSuccess))
            Fail("glyph and status disagree", status);
        if (glyph != nullptr && glyph->Bitmap() != nullptr) {
            const TBitmap* image = glyph->Bitmap();
            if (image->width < 0 || image->height < 0 || image->stride < 0)
                Fail("negative image shape", image->stride);
            // Every pixel byte is read: a short buffer shows.
            uint32_t sum = 0;
            for (int32_t b = 0; b < BitmapDataBytes(image); ++b)
                sum += image->pixels[b];
            (void)sum;
        }
        face->Kerning(c, c + 1);
        if (cbtf != nullptr) {
            int32_t adjusting = kStatusSuccess;
            cbtf->Adjustment(&adjusting, c, Probe(face, i + 1));
        }
    }
    TDiscardingNames names;
    for (int32_t id : kNameIds)
        face->GetName(id, &names);
    int32_t em = 0;
    int32_t extra = 0;
    face->SizeMetrics(spec.size, &em, &extra);
    TFontSpec snapped;
    face->SnapRequest(spec, &snapped);
}

void OpenWith(TFontDriver* driver, TFaceEngine* engine, const uint8_t* bytes, int32_t length, bool inBlocks,
              uint8_t request)
{
    int32_t status = kStatusSuccess;
    const int32_t first = inBlocks ? std::min(length, kBlockBytes) : length;
    TMemoryFontData* memory = TMemoryFontData::Create(&status, bytes, first, false);
    std::unique_ptr<TFontData> data(memory);
    if (data == nullptr)
        return;
    for (int32_t at = first; at < length && status == kStatusSuccess; at += kBlockBytes)
        status = memory->Append(bytes + at, std::min(kBlockBytes, length - at));
    if (status != kStatusSuccess)
        return;
    TFontStream stream(&status, data.get());
    if (status != kStatusSuccess)
        return;
    std::unique_ptr<TFontFile> file(driver->OpenFont(&status, stream));
    if ((file != nullptr) != (status == kStatusSuccess))
        Fail("file and status disagree", status);
    if (file == nullptr)
        return;
    for (int32_t i = 0; i < file->FaceCount(); ++i)
        LoadGlyphs(engine, file->Face(i), request);
}

struct TDrivers {
    TDrivers()
    {
        int32_t status = kStatusSuccess;
        sfnt.reset(TSfntFontDriver::Create(&status));
        if (sfnt == nullptr || engine.Init() != kStatusSuccess)
            Fail("the drivers do not start", status);
    }
    TCbtfFontDriver cbtf;
    TSff4FontDriver sff4;
    std::unique_ptr<TSfntFontDriver> sfnt;
    TFontManager manager;
    TFaceEngine engine{&manager};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TDrivers* drivers = new TDrivers();
    if (size < static_cast<size_t>(kHeaderBytes) || size > static_cast<size_t>(INT32_MAX))
        return 0;
    const uint8_t which = data[0];
    const uint8_t request = data[1];
    const uint8_t* font = data + kHeaderBytes;
    const auto length = static_cast<int32_t>(size - kHeaderBytes);
    TFontDriver* const all[] = {&drivers->cbtf, &drivers->sff4, drivers->sfnt.get()};
    for (uint8_t d : {kDriverCbtf, kDriverSff4, kDriverSfnt}) {
        if ((which & kDriverMask) == d || (which & kDriverMask) == kDriverMask)
            OpenWith(all[d], &drivers->engine, font, length, (which & kInBlocks) != 0, request);
    }
    return 0;
}

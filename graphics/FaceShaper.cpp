// A face shaper stays open across clusters until the cursor reaches the
// end of the run it was opened for, so consecutive clusters of one run are
// shaped with the same context. Positions are code-unit indexes into the
// run's text; a surrogate pair is one character.
#include "graphics/FaceShaper.h"

#include "graphics/FontFace.h"
#include "text/Normalization.h"

#include <cstring>

namespace {

// Limit for each side of the run, counted in characters, so it can span 16 code units of surrogate
// pairs.
constexpr int32_t kContextCharacters = 8;

bool High(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool Low(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The character at i (i < end) and its length in code units. A lone
// surrogate is one character of its own.
int32_t CharAt(const char16_t* text, int32_t i, int32_t end, int32_t* length)
{
    char16_t u = text[i];
    if (High(u) && i + 1 < end && Low(text[i + 1])) {
        *length = 2;
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    *length = 1;
    return u;
}

// The character that ends just before i (i > start), and its length.
int32_t CharBefore(const char16_t* text, int32_t i, int32_t start, int32_t* length)
{
    char16_t u = text[i - 1];
    if (Low(u) && i - 2 >= start && High(text[i - 2])) {
        *length = 2;
        return 0x10000 + ((text[i - 2] - 0xD800) << 10) + (u - 0xDC00);
    }
    *length = 1;
    return u;
}

bool AsciiLetter(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

} // namespace

bool FaceShaperRightToLeft(int32_t c)
{
    return (c >= 0x0590 && c <= 0x07FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Only the character at the cursor is tested for this. Takes does not ask, so a blank the face has
// a glyph for can lie inside an open range: its cluster is declined, and the shaper stays open for
// the text after it.
bool FaceShaperBlank(int32_t c)
{
    return c == 0x0020 || c == 0x00A0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F);
}

void TFaceShaper::Reset()
{
    // A runEnd of -1 marks that nothing was opened yet, which lets Open look back for context. It
    // also puts any cursor past the range, so the next cluster opens a shaper anew.
    contextStart = contextEnd = runStart = runEnd = -1;
}

void TFaceShaper::ReleaseFaceShaper()
{
    // The shaper goes back to the face that created it, so face is cleared only afterwards. The
    // range stays, and a later Open therefore does not count as the first.
    if (faceShaper) {
        face->ReleaseShaper(faceShaper);
    }
    face = nullptr;
    faceShaper = nullptr;
}

bool TFaceShaper::Takes(const TFontFace* f, int32_t c) const
{
    return !FaceShaperRightToLeft(c) && f->HasGlyph(c);
}

bool TFaceShaper::Open(int32_t cursor, const TShapeRun& run)
{
    ReleaseFaceShaper();
    int32_t length = 0;
    int32_t c = CharAt(run.text, cursor, run.textEnd, &length);
    void* sizedFont = nullptr;
    TFontFace* found = finder->FaceFor(c, &sizedFont);
    if (!found || !found->HasShaper()) {
        return false;
    }
    // Must be read before runEnd is overwritten below. Later openings start their context at the
    // cursor, with nothing from before it.
    bool firstOpening = runEnd < 0;
    runStart = cursor;
    contextStart = cursor;
    if (firstOpening) {
        for (int32_t n = 0; n < kContextCharacters && contextStart > run.textStart; ++n) {
            int32_t before = 0;
            int32_t p = CharBefore(run.text, contextStart, run.textStart, &before);
            if (!Takes(found, p)) {
                break;
            }
            contextStart -= before;
        }
    }
    // The first character is taken without asking Takes, so the range is never empty.
    runEnd = cursor + length;
    while (runEnd < run.runEnd) {
        int32_t next = 0;
        int32_t p = CharAt(run.text, runEnd, run.textEnd, &next);
        if (!Takes(found, p)) {
            break;
        }
        runEnd += next;
    }
    contextEnd = runEnd;
    // This adds something only when the run stopped at its own end. If it stopped at a refused
    // character, the same character ends this loop at once.
    for (int32_t n = 0; n < kContextCharacters && contextEnd < run.textEnd; ++n) {
        int32_t next = 0;
        int32_t p = CharAt(run.text, contextEnd, run.textEnd, &next);
        if (!Takes(found, p)) {
            break;
        }
        contextEnd += next;
    }
    TShapeRun range = run;
    range.textStart = contextStart;
    range.textEnd = contextEnd;
    range.runStart = runStart;
    range.runEnd = runEnd;
    range.source = nullptr;
    int32_t status = 0;
    TShaper* opened = found->CreateShaper(&status, range, sizedFont);
    // On failure face and faceShaper are still null from the release above, so the next cluster
    // tries to open again.
    if (status != 0 || !opened) {
        if (opened) {
            found->ReleaseShaper(opened);
        }
        return false;
    }
    face = found;
    faceShaper = opened;
    return true;
}

int32_t TFaceShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    int32_t at = *cursor;
    if (at < run.textStart || at >= run.textEnd) {
        return 0;
    }
    int32_t length = 0;
    int32_t c = CharAt(run.text, at, run.textEnd, &length);
    if (FaceShaperRightToLeft(c) || FaceShaperBlank(c)) {
        return 0;
    }
    // A cursor outside the open range (the chain shaped what lay between)
    // needs a shaper opened where it stands.
    if (!faceShaper || at >= runEnd || at < runStart) {
        if (!Open(at, run)) {
            return 0;
        }
    }
    TShapeRun range = run;
    range.textStart = contextStart;
    range.textEnd = contextEnd;
    range.runStart = runStart;
    range.runEnd = runEnd;
    range.source = nullptr;
    int32_t answer = faceShaper->ShapeCluster(cursor, range, result);
    alternative.glyphCount = 0;
    alternative.alternativeCount = 0;
    // Only a letter and one more unit that the face shaped as several glyphs are composed: e
    // (0x65) followed by 0x301 becomes 0xE9. The separately shaped glyphs are kept in alternative
    // for Finish to hand out.
    if (answer != 0 && *cursor - at == 2 && result->glyphCount > 1 && AsciiLetter(run.text[at])) {
        int32_t codes[2] = {run.text[at], run.text[at + 1]};
        int32_t composite = 0;
        int32_t consumed = 0;
        if (UnicodeCompose(&composite, codes, 2, &consumed) == 1 && consumed == 2) {
            alternative = *result;
            alternative.alternativeCount = 0;
            *result = TClusterResult();
            result->glyphCount = 1;
            result->glyphs[0] = static_cast<uint32_t>(composite);
            result->placement[0].anchor = kAnchorNone;
        }
    }
    return answer;
}

void TFaceShaper::Finish(TClusterResult* result)
{
    result->alternativeCount = alternative.glyphCount;
    // The arrays are copied whole; alternativeCount tells how many entries count.
    std::memcpy(result->alternative, alternative.glyphs, sizeof result->alternative);
    std::memcpy(result->alternativePlacement, alternative.placement, sizeof result->alternativePlacement);
}

TShaper* TLayoutShaperSource::CreateShaper(int32_t* status, const TShapeRun& /*run*/, void* /*reserved*/)
{
    *status = 0;
    // The same shaper object serves each request, so the old range must be forgotten before new
    // text is shaped.
    shaper->Reset();
    return shaper;
}

void TLayoutShaperSource::ReleaseShaper(TShaper* /*released*/)
{
    shaper->ReleaseFaceShaper();
}

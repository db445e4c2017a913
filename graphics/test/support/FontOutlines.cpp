/*
 * Opens a font through FreeType and turns its glyphs into the library's outlines. A failed open is
 * recorded as a test failure and leaves the face null; the loading and listing methods check for
 * that and return false, null or an empty list. Set a pixel size before loading an outline, and
 * convert it before the next load, which reuses the same glyph slot.
 */
#include "graphics_test/FontOutlines.h"

#include <gtest/gtest.h>

TTestFont::TTestFont(const char* path) : name(path)
{
    if (FT_Init_FreeType(&library) != 0) {
        ADD_FAILURE() << "FreeType could not start";
        library = nullptr;
        return;
    }
    if (FT_New_Face(library, path, 0, &face) != 0) {
        ADD_FAILURE() << "cannot open the comparison font " << path;
        face = nullptr;
    }
}

TTestFont::~TTestFont()
{
    // The face goes first, because closing the library also frees its faces.
    if (face) {
        FT_Done_Face(face);
    }
    if (library) {
        FT_Done_FreeType(library);
    }
}

bool TTestFont::SetPixelSize(int pixels)
{
    // Width 0 tells FreeType to use the height for both.
    return face && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0;
}

FT_Outline* TTestFont::LoadOutline(uint32_t glyphIndex)
{
    if (!face || FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        return nullptr;
    }
    // A blank glyph such as a space loads without points and also gives null.
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) {
        return nullptr;
    }
    return &face->glyph->outline;
}

std::vector<uint32_t> TTestFont::AllGlyphs() const
{
    std::vector<uint32_t> glyphs;
    for (FT_Long i = 0; face && i < face->num_glyphs; ++i) {
        glyphs.push_back(static_cast<uint32_t>(i));
    }
    return glyphs;
}

std::vector<uint32_t> TTestFont::CharacterGlyphs(uint32_t first, uint32_t last, uint32_t step) const
{
    std::vector<uint32_t> glyphs;
    for (uint32_t c = first; face && c <= last; c += step) {
        FT_UInt g = FT_Get_Char_Index(face, c);
        // Index 0 means the font lacks the character.
        if (g != 0) {
            glyphs.push_back(g);
        }
    }
    return glyphs;
}

void ConvertOutline(const FT_Outline& source, TOutline* target)
{
    target->Clear();
    int first = 0;
    for (int c = 0; c < source.n_contours; ++c) {
        target->StartContour();
        // Contour entries hold inclusive last indices: ends 3 and 7 give points 0-3 and 4-7.
        for (int i = first; i <= source.contours[c]; ++i) {
            int tag = FT_CURVE_TAG(source.tags[i]);
            int kind = tag == FT_CURVE_TAG_ON ? kOutlineOnCurve
                                              : (tag == FT_CURVE_TAG_CONIC ? kOutlineQuadratic : kOutlineCubic);
            target->AddPoint(static_cast<int32_t>(source.points[i].x), static_cast<int32_t>(source.points[i].y), kind);
        }
        first = source.contours[c] + 1;
    }
}

std::vector<uint32_t> SampleGlyphs(const std::vector<uint32_t>& glyphs, size_t count)
{
    if (glyphs.size() <= count) {
        return glyphs;
    }
    std::vector<uint32_t> sample;
    for (size_t i = 0; i < count; ++i) {
        // Ten glyphs with count 4 pick positions 0, 2, 5 and 7.
        sample.push_back(glyphs[i * glyphs.size() / count]);
    }
    return sample;
}

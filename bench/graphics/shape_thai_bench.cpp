// The rule-based Thai shaper against HarfBuzz on a Thai paragraph in
// Garuda at 16 pixels. Ours: the engine's shaper chain (every shaper, as
// the core makes it) cuts the text into clusters and each glyph code is
// looked up with FT_Get_Char_Index. HarfBuzz: hb_shape over the same text
// with an hb-ft font, its buffer reused. Prints
// "ratio shape_thai_rules_vs_harfbuzz: X" (our time over HarfBuzz's) and
// the absolute figures.
#include "graphics/ShaperChain.h"

#include "base/Status.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kRuns = 9;
// The paragraph is repeated 40 times into one long text, which each side shapes in a single pass.
constexpr int kParagraphs = 40;
constexpr int kPixels = 16;

using Clock = std::chrono::steady_clock;

// Returns the best of nine runs in microseconds. Totals gathered inside the callable cover all
// nine runs, which is why the report divides the counts by kRuns.
template <typename Run>
double Time(Run run)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

// Everyday Thai with upper and lower vowels, tone marks, SARA AM and the
// consonants with variant forms.
const char16_t kParagraph[] = u"ภาษาไทยเป็นภาษาที่มีวรรณยุกต์ ผู้คนในประเทศไทยใช้ภาษานี้ในชีวิตประจำวัน ทั้งการพูด การอ่าน "
                              u"และการเขียน ตัวอักษรไทยมีพยัญชนะสี่สิบสี่ตัว สระหลายรูป และเครื่องหมายวรรณยุกต์สี่รูป "
                              u"คำบางคำมีสระอยู่ข้างบนหรือข้างล่างของพยัญชนะ เช่น คำว่า น้ำ ปู่ ญี่ปุ่น ปิ่นโต และฐานข้อมูล "
                              u"การจัดวางเครื่องหมายให้ถูกที่จึงสำคัญมากสำหรับการแสดงผลข้อความบนหน้าจอโทรศัพท์ ";

} // namespace

int main()
{
    std::u16string text;
    for (int i = 0; i < kParagraphs; ++i)
        text += kParagraph;
    const int32_t length = static_cast<int32_t>(text.size());

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The size is set here, before the hb-ft font is made from this face, because that font takes
    // its scale from the size in force.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, KAVRO_FONT_GARUDA, 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, kPixels) != 0) {
        std::fprintf(stderr, "shape_thai_bench: %s does not open\n", KAVRO_FONT_GARUDA);
        return 1;
    }
    int32_t status = kStatusSuccess;
    std::unique_ptr<TShaperChain> chain(
        TShaperChain::New(&status, kScriptSetComposing | kScriptSetArabic | kScriptSetHebrew | kScriptSetThai));
    if (chain == nullptr)
        return 1;
    // The runner is given a plain pointer; the chain is declared first and so is destroyed after
    // it.
    TShapeRunner runner(chain.get());
    TShapeRun run;
    run.text = text.data();
    run.textEnd = length;
    run.runEnd = length;
    run.pixelSize = kPixels;

    int64_t ourClusters = 0;
    int64_t ourGlyphs = 0;
    // The sums are printed at the end, so the glyph indexes on both sides have a visible use and
    // the loops that read them cannot be optimised away.
    uint64_t ourSum = 0;
    const double ours = Time([&] {
        // A run that cannot begin adds nothing to the counters. If every run fails this way, the
        // check for zero glyphs below catches it.
        if (runner.BeginRun(run, nullptr) != kStatusSuccess)
            return;
        TClusterResult cluster;
        int32_t cursor = runner.Run().runStart;
        // Any result other than 1 ends the loop, so the end of the text and a failed cluster both
        // stop it, and EndRun follows in either case.
        while (runner.ShapeNextCluster(&cursor, &cluster) == 1) {
            ourClusters++;
            for (int32_t i = 0; i < cluster.glyphCount; ++i) {
                // The chain gives codes that still have to be looked up in the font, while
                // HarfBuzz's output is already glyph indexes. The lookup is timed so that both
                // sides end with the same kind of result.
                ourSum += FT_Get_Char_Index(face, cluster.glyphs[i]);
                ourGlyphs++;
            }
        }
        runner.EndRun();
    });

    // The font takes a reference to the FreeType face and gives it up in hb_font_destroy, ahead of
    // FT_Done_Face.
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buffer = hb_buffer_create();
    int64_t theirGlyphs = 0;
    uint64_t theirSum = 0;
    const double theirs = Time([&] {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), length, 0, length);
        // These follow the clearing because it resets them. Setting them outright spares HarfBuzz
        // a guess from the text; the -1 says that the language string ends at its zero.
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, HB_SCRIPT_THAI);
        hb_buffer_set_language(buffer, hb_language_from_string("th", -1));
        hb_shape(font, buffer, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        // After shaping, the codepoint field holds a glyph index and not a character.
        for (unsigned int i = 0; i < count; ++i)
            theirSum += infos[i].codepoint;
        theirGlyphs += count;
    });
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // The counts are not compared with each other, since rules and font tables may build the same
    // text from different numbers of glyphs. Nothing at all on either side is an error.
    if (ourGlyphs == 0 || theirGlyphs == 0) {
        std::fprintf(stderr, "shape_thai_bench: nothing was shaped\n");
        return 1;
    }
    // Counts are brought back to one pass, but the sums in brackets are the last three digits over
    // all nine runs. The two sums need not agree.
    std::printf("shape_thai_rules_vs_harfbuzz: %d characters, ours %.0f us (%lld clusters, %lld glyphs), "
                "HarfBuzz %.0f us (%lld glyphs)  [%llu %llu]\n",
                length, ours, static_cast<long long>(ourClusters / kRuns), static_cast<long long>(ourGlyphs / kRuns),
                theirs, static_cast<long long>(theirGlyphs / kRuns), static_cast<unsigned long long>(ourSum % 1000),
                static_cast<unsigned long long>(theirSum % 1000));
    std::printf("ratio shape_thai_rules_vs_harfbuzz: %.3f\n", ours / theirs);
    return 0;
}

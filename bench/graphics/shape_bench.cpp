// The sfnt face's HarfBuzz path against HarfBuzz itself: a Thai paragraph
// on Garuda at 16 pixels shaped through the face's shaper into clusters
// (shaper made, every cluster taken, shaper released) against hb_shape of
// the same text with HarfBuzz's FreeType font functions over the same
// FreeType face and load flags. Prints
// "ratio shape_harfbuzz_path_vs_harfbuzz: X" (our time over HarfBuzz's)
// and the absolute figures.
#include "graphics/FontManager.h"
#include "graphics/SfntFont.h"

#include "base/Status.h"

#include <hb-ft.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr int32_t kPixels = 16;
constexpr int kRuns = 15;
// One timing covers 200 paragraphs, which makes it long against the clock's own cost. The absolute
// figures printed at the end are for all 200 together.
constexpr int kParagraphsPerRun = 200;

using Clock = std::chrono::steady_clock;

// The best of kRuns timings of each side, the two sides taking turns so
// that a busy machine slows both alike.
template <typename Ours, typename Theirs>
void TimeBoth(Ours ours, Theirs theirs, double* oursBest, double* theirsBest)
{
    *oursBest = 1e300;
    *theirsBest = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        ours();
        *oursBest = std::min(*oursBest, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        theirs();
        *theirsBest = std::min(*theirsBest, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// A paragraph of running Thai text: words without spaces between them,
// spaces between phrases, tone marks, SARA AM, a few digits.
const char kParagraph[] = "ประเทศไทยตั้งอยู่ในภูมิภาคเอเชียตะวันออกเฉียงใต้ มีพื้นที่ประมาณห้าแสนตารางกิโลเมตร "
                          "ภาคเหนือเป็นภูเขาสูงสลับกับหุบเขา มีแม่น้ำสายสำคัญหลายสายไหลลงสู่ที่ราบภาคกลาง "
                          "ซึ่งเป็นแหล่งปลูกข้าวที่อุดมสมบูรณ์ที่สุดของประเทศ ในฤดูฝนน้ำจะท่วมทุ่งนาเป็นบริเวณกว้าง "
                          "ชาวนาจึงต้องเตรียมดินและหว่านเมล็ดพันธุ์ให้ทันเวลา ตอนค่ำอากาศเย็นลงเล็กน้อย "
                          "ผู้คนมักออกมานั่งพักผ่อนริมน้ำ พูดคุยกันถึงเรื่องราวในชีวิตประจำวัน เด็กๆ วิ่งเล่นกันอย่างสนุกสนาน "
                          "กรุงเทพมหานครเป็นเมืองหลวงและศูนย์กลางทางเศรษฐกิจ มีประชากรกว่า 10 ล้านคน";

// Turns UTF-8 into one UTF-16 unit per character. The input must be well formed and stay within
// sequences of one to three bytes, since no surrogate pairs are made. The paragraph's first letter
// is E0 B8 9B: 0xE0 & 0x0F gives 0, then 0x38, then (0x38 << 6) | 0x1B = 0x0E1B.
std::u16string Utf16(const char* utf8)
{
    std::u16string out;
    for (const char* p = utf8; *p != 0;) {
        const auto byte = static_cast<unsigned char>(*p);
        char32_t cp = byte;
        int extra = 0;
        // The larger bound is tested first because a three-byte lead is also at least 0xC0. A byte
        // below both is ASCII and is taken as it is, with no bytes to follow.
        if (byte >= 0xE0) {
            cp = byte & 0x0F;
            extra = 2;
        } else if (byte >= 0xC0) {
            cp = byte & 0x1F;
            extra = 1;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
        out.push_back(static_cast<char16_t>(cp));
        p += 1 + extra;
    }
    return out;
}

} // namespace

int main()
{
    int32_t status = kStatusSuccess;
    TSfntFontDriver* driver = TSfntFontDriver::Create(&status);
    TFontManager manager;
    TFaceEngine engine(&manager);
    if (driver == nullptr || manager.AddDriver(driver) != kStatusSuccess || engine.Init() != kStatusSuccess) {
        std::fprintf(stderr, "shape_bench: no font engine (%d)\n", status);
        return 1;
    }
    const std::string narrowPath = KAVRO_FONT_GARUDA;
    // Each byte of the path becomes one UTF-16 unit, which is right for ASCII paths. The source
    // holds a pointer into this string, so the string has to live until AddFont has used it.
    const std::u16string path(narrowPath.begin(), narrowPath.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = path.c_str();
    TFontFile* file = nullptr;
    if (manager.AddFont(source, &file, nullptr, false, 0, 0, 0) != kStatusSuccess) {
        std::fprintf(stderr, "shape_bench: %s does not open\n", KAVRO_FONT_GARUDA);
        return 1;
    }
    // The cast relies on the sfnt driver being the one driver this program adds to the manager.
    auto* face = static_cast<TSfntFontFace*>(file->Face(0));
    TFontSpec spec;
    spec.family = face->key.family;
    spec.styleWord = face->key.styleWord;
    spec.size = kPixels;
    // The face is prepared before it is asked for its shaper. Without a HarfBuzz shaper the
    // comparison would have no meaning, so the program stops here.
    if (face->PrepareFor(&engine, spec, engine.NewRequestId()) != kStatusSuccess || face->HasShaper() != 1) {
        std::fprintf(stderr, "shape_bench: Garuda does not shape through HarfBuzz\n");
        return 1;
    }

    const std::u16string text = Utf16(kParagraph);
    // The run points into the text and does not own it, so the text must stay unchanged while
    // shaping goes on. Both ends are the text's length, which makes the whole paragraph a single
    // run.
    TShapeRun run;
    run.text = text.data();
    run.textEnd = static_cast<int32_t>(text.size());
    run.runEnd = run.textEnd;
    run.pixelSize = kPixels;
    run.source = face;

    // hb-ft takes its scale from the size set on the FreeType face, so this font is made after
    // PrepareFor has been asked for 16 pixels. It holds its own reference to that face until
    // hb_font_destroy.
    hb_font_t* font = hb_ft_font_create_referenced(face->FreeTypeFace());
    // Without the face's flags hb-ft would load glyphs with its own defaults, and the two sides
    // would not be doing the same work.
    hb_ft_font_set_load_flags(font, face->LoadFlags());
    hb_buffer_t* buffer = hb_buffer_create();

    int64_t ourGlyphs = 0;
    bool failed = false;
    const auto shapeOurs = [&] {
        for (int p = 0; p < kParagraphsPerRun; ++p) {
            int32_t s = kStatusSuccess;
            TShaper* shaper = face->CreateShaper(&s, run, nullptr);
            if (shaper == nullptr) {
                // Failures are noted in a flag and reported after the timing, which keeps printing
                // out of the measured code.
                failed = true;
                return;
            }
            TClusterResult cluster;
            // ShapeCluster moves the cursor past the characters it took, and the loop ends when
            // the cursor reaches the end of the run. A failed cluster breaks out of this loop
            // alone, so the shaper is still released below.
            for (int32_t cursor = 0; cursor < run.runEnd;) {
                if (shaper->ShapeCluster(&cursor, run, &cluster) != 1) {
                    failed = true;
                    break;
                }
                ourGlyphs += cluster.glyphCount;
            }
            face->ReleaseShaper(shaper);
        }
    };
    int64_t theirGlyphs = 0;
    const auto shapeTheirs = [&] {
        for (int p = 0; p < kParagraphsPerRun; ++p) {
            // After hb_shape the buffer holds glyphs, so it is emptied before it takes text again;
            // its memory is kept for the next paragraph.
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()),
                                0, static_cast<int>(text.size()));
            // Clearing also dropped the script, direction and language, so they are worked out
            // again for each paragraph, inside the timing.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);
            // Once shaped, the buffer's length counts glyphs and no longer characters.
            theirGlyphs += hb_buffer_get_length(buffer);
        }
    };
    double ours = 0;
    double theirs = 0;
    TimeBoth(shapeOurs, shapeTheirs, &ours, &theirs);
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    // Both totals cover 15 runs of 200 paragraphs, so a difference in a single paragraph shows up
    // as 3000 glyphs or more. Equal totals do not show that the glyphs themselves are the same.
    if (failed || ourGlyphs != theirGlyphs) {
        std::fprintf(stderr, "shape_bench: the two sides made different glyphs (%lld, %lld)\n",
                     static_cast<long long>(ourGlyphs), static_cast<long long>(theirGlyphs));
        return 1;
    }
    std::printf("shape_harfbuzz_path_vs_harfbuzz: %d paragraphs of %zu characters, ours %.0f us, HarfBuzz %.0f us\n",
                kParagraphsPerRun, text.size(), ours, theirs);
    std::printf("ratio shape_harfbuzz_path_vs_harfbuzz: %.3f\n", ours / theirs);
    return 0;
}

// The test font format of the font tests: a text file of faces whose
// characters are given as ranges. Its faces answer a glyph for every
// character they have (a box glyph of the face's advance table), count
// their calls and write each glyph request to a log shared by the driver,
// so the ring, the fallback order and the blanks become observable.
//
// The format: a first line "TESTFONT", then one line per face:
//   face FAMILY|STYLE WORD (hex)|RANGES (hex a-b, comma separated)|SIZES|STYLE NAME
// A face with sizes has only those (it is not scalable).
#pragma once

#include "graphics/FontFace.h"
#include "graphics/GlyphEntry.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testfont {

constexpr char kMagic[] = "TESTFONT\n";
constexpr int32_t kGlyphAdvance = 10; // pixels, every glyph of a test face
constexpr int32_t kSpaceAdvance = 5;

inline std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

inline void Assign(TStringBase* s, const std::string& ascii)
{
    const std::u16string wide(ascii.begin(), ascii.end());
    s->Replace(0, s->Length(), wide.data(), static_cast<int32_t>(wide.size()), 2);
}

inline std::string Ascii(const TStringBase& s)
{
    return std::string(s.Data(), s.Data() + s.Length());
}

class TTestFace final : public TFontFace {
public:
    bool HasGlyph(int32_t c) const override
    {
        ++hasGlyphCalls;
        for (const auto& r : ranges) {
            if (c >= r.first && c <= r.second)
                return true;
        }
        return false;
    }
    int32_t NearestSize(int32_t size) const override
    {
        int32_t nearest = sizes.empty() ? size : sizes[0];
        for (int32_t s : sizes) {
            if (std::abs(s - size) < std::abs(nearest - size))
                nearest = s;
        }
        return nearest;
    }
    const TStringBase* StyleName() const override { return styleName.Length() > 0 ? &styleName : nullptr; }
    void DropCaches() override { ++drops; }

    int32_t Prepare(TFaceEngine*) override
    {
        ++prepareCalls;
        const int32_t size = request.size;
        metrics = TFontMetrics{};
        metrics.height = size;
        metrics.ascent = size - size / 4;
        metrics.maxAscent = metrics.ascent;
        metrics.descent = size / 4;
        metrics.maxDescent = metrics.descent;
        metrics.underlinePosition = underlinePosition;
        metrics.underlineThickness = 1;
        metrics.lineGap = lineGap;
        metrics.spaceAdvance = kSpaceAdvance;
        return prepareStatus;
    }
    TGlyphEntry* GetGlyph(int32_t* status, TFaceEngine*, int32_t c, int32_t, int32_t, uint32_t*) override
    {
        ++getGlyphCalls;
        if (log != nullptr) {
            char line[64];
            std::snprintf(line, sizeof line, "%s U+%04X", Ascii(key.family).c_str(), static_cast<unsigned>(c));
            log->push_back(line);
        }
        if (glyphStatus != kStatusSuccess) {
            *status = glyphStatus;
            return nullptr;
        }
        if (!HasGlyph(c)) {
            *status = kStatusNotFound;
            return nullptr;
        }
        auto* glyph = new TBoxGlyph(this, TGlyphMetrics{0, -1, kGlyphAdvance * kFixedOne, 1, 1}, nullptr, 0);
        if (glyph == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        glyph->key.code = c;
        return glyph;
    }
    void ResetSize() override { ++resets; }
    void AdvanceInfo(TAdvanceInfo* info) const override
    {
        info->xSize = horizontalSize;
        info->spaceAdvance = kSpaceAdvance * kFixedOne;
    }
    void SizeMetrics(int32_t pixelSize, int32_t* em, int32_t* extra) const override
    {
        *em = pixelSize - emReduction;
        *extra = emReduction;
    }

    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<int32_t> sizes;
    TString styleName;
    std::vector<std::string>* log = nullptr;
    int32_t glyphStatus = kStatusSuccess; // what GetGlyph answers instead of a glyph
    int32_t prepareStatus = kStatusSuccess;
    int32_t emReduction = 0;
    int32_t lineGap = 0;
    int32_t underlinePosition = 1;
    int drops = 0;
    int resets = 0;
    int prepareCalls = 0;
    int getGlyphCalls = 0;
    mutable int hasGlyphCalls = 0;
};

class TTestDriver final : public TFontDriver {
public:
    TFontFile* OpenFont(int32_t* status, TFontStream& stream) override
    {
        ++opens;
        std::string text(static_cast<size_t>(stream.Size()), '\0');
        int32_t read = 0;
        stream.Read(&read, text.data(), stream.Size());
        if (read != 0 || text.rfind(kMagic, 0) != 0) {
            *status = kStatusNotThisFormat;
            return nullptr;
        }
        auto* file = new TFontFile();
        for (const std::string& line : Split(text.substr(sizeof kMagic - 1), '\n')) {
            if (line.rfind("face ", 0) != 0)
                continue;
            std::vector<std::string> f = Split(line.substr(5), '|');
            f.resize(5);
            auto* face = new TTestFace();
            Assign(&face->key.family, f[0]);
            face->key.styleWord = static_cast<uint32_t>(std::stoul(f[1], nullptr, 16));
            for (const std::string& r : Split(f[2], ',')) {
                const std::vector<std::string> ends = Split(r, '-');
                face->ranges.emplace_back(std::stoi(ends[0], nullptr, 16), std::stoi(ends.back(), nullptr, 16));
            }
            for (const std::string& s : Split(f[3], ','))
                face->sizes.push_back(std::stoi(s));
            if (!face->sizes.empty())
                face->flags &= ~kFaceFlagScalable;
            Assign(&face->styleName, f[4]);
            face->log = &log;
            EXPECT_EQ(file->AddFace(face), 0);
        }
        return file;
    }
    int opens = 0;
    std::vector<std::string> log; // every GetGlyph of its faces, "FAMILY U+XXXX"
};

} // namespace testfont

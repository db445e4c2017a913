// What the font engine core's tests share: an allocator that fails chosen
// allocations, font registration by path and fonts by family.
#pragma once

#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace coretest {

// Fails `count` allocations from the n-th after Arm(n, count) (none after
// Arm(0)); a count below 0 fails every one from the n-th on.
class FailingAllocator final : public TMallocAllocator {
public:
    FailingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~FailingAllocator() override { SetContextAllocator(previous); }
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    void Arm(int32_t n, int32_t count = 1)
    {
        failAt = n;
        failCount = count;
        seen = 0;
        failed = 0;
    }
    void* Alloc(int32_t size) override
    {
        ++seen;
        if (failAt > 0 && seen >= failAt && (failCount < 0 || failed < failCount)) {
            ++failed;
            return nullptr;
        }
        return TMallocAllocator::Alloc(size);
    }
    int32_t Failed() const { return failed; }

private:
    int32_t failAt = 0;
    int32_t failCount = 0;
    int32_t seen = 0;
    int32_t failed = 0;
    TAllocator* previous = nullptr;
};

inline int32_t AddPath(TFontEngineCore* core, const char* path, TFontFile** file = nullptr, uint32_t styleValue = 0,
                       uint32_t styleMask = 0)
{
    const std::string narrow(path);
    const std::u16string wide(narrow.begin(), narrow.end());
    TFontSource source;
    source.kind = kFontSourcePath;
    source.path = wide.c_str();
    TFontFile* added = nullptr;
    const int32_t status = core->AddFont(source, &added, nullptr, false, styleValue, styleMask, 0);
    if (file != nullptr)
        *file = added;
    return status;
}

inline void SetFamily(TCoreFont* font, const char* family)
{
    const std::string narrow(family);
    const std::u16string wide(narrow.begin(), narrow.end());
    font->SetFamily(TStringRef(wide.c_str()));
}

inline std::string FamilyOf(const TFontFace* face)
{
    return face == nullptr ? std::string("(none)")
                           : std::string(face->key.family.Data(), face->key.family.Data() + face->key.family.Length());
}

// The glyph's image rows, or nothing without an image.
inline std::vector<uint8_t> Pixels(TGlyphEntry* glyph)
{
    std::vector<uint8_t> bytes;
    TBitmap* image = glyph != nullptr ? glyph->Bitmap() : nullptr;
    if (image == nullptr)
        return bytes;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->pixels + static_cast<int64_t>(y) * image->stride;
        bytes.insert(bytes.end(), row, row + image->stride);
    }
    return bytes;
}

#ifdef KAVRO_FONT_DEJAVU_SANS
// A core with DejaVu Sans registered and a font object of it, resolved at
// fontSize pixels: the set-up most layout tests share.
class TDejaVuCoreTest : public ::testing::Test {
protected:
    explicit TDejaVuCoreTest(int32_t size = 16) : fontSize(size) { }
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        ASSERT_NE(core, nullptr) << status;
        ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
        font = std::make_unique<TCoreFont>(core);
        SetFamily(font.get(), "DejaVu Sans");
        font->SetSize(fontSize);
        ASSERT_NE(font->Resolve(), nullptr);
    }
    void TearDown() override
    {
        font.reset();
        delete core;
    }

    const int32_t fontSize;
    TFontEngineCore* core = nullptr;
    std::unique_ptr<TCoreFont> font;
};
#endif

} // namespace coretest

// The font manager of the engine core: the registered font-format drivers,
// the loaded font files and their faces, the per-script fallback families
// and the family alias lists. It answers which face best matches a font
// request (a TFontSpec) and covers a character. Every change of its lists raises
// `generation`, which font objects compare to know when to resolve again.
// One thread at a time.
#pragma once

#include "graphics/FontData.h"
#include "graphics/FontFace.h"
#include "graphics/FontSpec.h"

#include "base/Array.h"
#include "base/Memory.h"

#include <cstdint>

class TFontManager;

// Called by FindFace, at most once per outermost search, when no face
// matches the requested family; it may add fonts, which are then scored.
using TFontRequestHook = void (*)(void* context, TFontManager* manager, const TFontSpec& spec);

class TFontManager : public TLibraryObject {
public:
    TFontManager();
    ~TFontManager();
    TFontManager(const TFontManager&) = delete;
    TFontManager& operator=(const TFontManager&) = delete;

    // Takes the driver (deleted on failure, status 1). Drivers are tried in
    // the order they were added.
    int32_t AddDriver(TFontDriver* driver);

    // Opens the source with the first driver that takes it and registers its
    // faces. 3 when no driver takes it, a driver's own error, or what making
    // the source answered; the lists are then unchanged. Memory sources are
    // copied unless SetMemoryWithoutCopy allows otherwise. familyOverride
    // replaces every face's family; the bits of styleMask in each style word
    // take styleValue's.
    int32_t AddFont(const TFontSource& source, TFontFile** file, const TStringBase* familyOverride, bool hidden,
                    uint32_t styleValue, uint32_t styleMask, int32_t hintingWord);
    // 37 while a FindFace runs (the hook may call this); 3 for a file that is
    // not registered.
    int32_t RemoveFont(TFontFile* file);

    // The best face for the requested font, covering the character when one
    // is given (0 = none), or null.
    TFontFace* FindFace(const TFontSpec& spec, int32_t character, bool explicitRequest);
    // OR of the flag words of the faces of this family (ignoring case) and,
    // when given, this style word.
    uint32_t FamilyFlags(const TStringBase& family, const uint32_t* style) const;
    // The family (compared ignoring case) gets the scripts; every other
    // family loses them, and families left with none are dropped.
    int32_t SetFallback(const TStringBase& family, uint32_t scriptMask);
    // "Alias, Substitute{h=0.9}{w=1.1}, Other": the first name is the alias,
    // the others its substitutes in order, each with height and width scales
    // (1.0 by default). A name alone removes its alias list. 2 for malformed
    // text or a scale that is not a positive finite number; the lists are
    // then unchanged.
    int32_t SetAliases(const char16_t* text);
    // The scales of the substitute faceFamily of the alias `requested`, or
    // 1.0 each when there is none.
    void AliasScale(const TStringBase& requested, const TStringBase& faceFamily, double* height, double* width) const;
    TFontFace* FaceById(int32_t id);
    void PurgeFonts();

    void SetRequestHook(TFontRequestHook hook, void* context);
    void SetMemoryWithoutCopy(bool allow) { memoryWithoutCopy = allow; }

    int32_t Generation() const { return generation; }
    int32_t FileCount() const { return fontFiles.Count(); }
    TFontFile* File(int32_t i) const { return *static_cast<TFontFile* const*>(fontFiles.At(i)); }
    int32_t FallbackCount() const { return fallbacks.Count(); }
    int32_t AliasListCount() const { return aliases.Count(); }

private:
    struct Fallback;
    struct AliasEntry;
    class AliasList;
    struct Search;

    void ListsChanged();
    void RegisterFace(TFontFace* face);
    const AliasList* FindAliasList(const TStringBase& family) const;
    void ResolveLists(Search* search) const;
    void ScoreFace(Search* search, TFontFace* face) const;
    static int32_t ParseAliasEntry(const char16_t** cursor, AliasEntry** entry);
    int32_t AliasIndex(const TStringBase& family) const;

    TArray drivers;   // TFontDriver*, owned
    TArray fontFiles; // TFontFile*, owned
    TArray fallbacks; // Fallback*, owned
    TArray aliases;   // AliasList*, owned
    int32_t generation = 0;
    bool memoryWithoutCopy = false;
    TFontFace* cachedFace = nullptr;
    int32_t cachedFaceId = 0;
    int32_t nextFaceId = 1;
    TFontRequestHook requestHook = nullptr;
    void* requestHookContext = nullptr;
    int32_t searchDepth = 0; // FindFace calls running
    bool hookRunning = false;
};

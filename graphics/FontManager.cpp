/*
 * Keeps loaded font files, the drivers that open them, and the fallback and alias records that
 * steer face matching. AddFont turns a source into font data, offers it to the drivers in order
 * and registers the resulting faces; FindFace then scores those faces against a request, using the
 * script fallback and alias list picked by ResolveLists. FindFace may call a client hook that adds
 * files in the middle of a search, so RemoveFont refuses to work while one runs. Changes to fonts,
 * fallbacks or aliases end in ListsChanged, which drops cached results that could point at stale
 * faces.
 */
#include "graphics/FontManager.h"

#include "base/Status.h"
#include "text/Unicode.h"

#include <cmath>
#include <cstring>

namespace {

// A score is compared as one number, so higher bits outweigh all lower ones: the coverage bit
// stands above the family part, and the family part above the size part.
constexpr uint32_t kFamilyPart = 0xFF00000u;
constexpr uint32_t kFallbackFamilyScore = 0xFE00000u;
// The first substitute scores 0xFD00000, one step below the fallback family, and each later one
// loses another step, so earlier names in an alias win.
constexpr uint32_t kFirstSubstituteScore = 0xFD00000u;
constexpr uint32_t kSubstituteStep = 0x100000u;
// The 253rd substitute still gets 0xFD00000 - 252 * 0x100000 = 0x100000; the 254th would get zero
// and look like a face with no family match.
constexpr int32_t kMaxScoredSubstitutes = 0xFD; // later ones would pass below zero
constexpr uint32_t kCoverageScore = 0x10000000u;
constexpr uint32_t kSizePart = 0x1FF00u;
constexpr uint32_t kExactSize = 0xFF00u;
constexpr int32_t kMaxSizeDistance = 255;
// Scores from here up end the search at once. Coverage, the fallback family and all lower bits set
// make 0x10000000 + 0xFE00000 + 0xFFFFF = 0x1FEFFFFF, which is below this, so a fallback or
// substitute match does not by that alone stop the walk.
constexpr uint32_t kGoodEnough = 0x1FF5FFFFu;

bool SameFamily(const TStringBase& a, const TStringBase& b)
{
    return a.Length() == b.Length() && a.Compare(b, true) == 0;
}

// Stricter than SameFamily: the UTF-16 units must be identical, since the memory is compared
// directly. RegisterFace uses it to decide which faces share a ring.
bool SameText(const TStringBase& a, const TStringBase& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Data(), b.Data(), sizeof(char16_t) * a.Length()) == 0;
}

// The arrays hold raw pointers as untyped elements, so T must be the type the array was filled
// with; nothing checks it here.
template <typename T>
T* PointerAt(const TArray& array, int32_t i)
{
    return *static_cast<T* const*>(array.At(i));
}

// The face before `face` in its ring.
TFontFace* PreviousInRing(TFontFace* face)
{
    TFontFace* p = face;
    // Ends only when a link leads back to `face`, so a face that stands alone must be linked to
    // itself; the walk then returns the face itself.
    while (p->nextLinked != face)
        p = p->nextLinked;
    return p;
}

// Leaves the face linked to itself, so unchaining it again, or walking its ring, still works.
void Unchain(TFontFace* face)
{
    TFontFace* previous = PreviousInRing(face);
    previous->nextLinked = face->nextLinked;
    face->nextLinked = face;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

// Face and file records ----------------------------------------------------------

TFontFile::~TFontFile()
{
    // The file owns both its faces and its data. Deleting a null `data` does nothing, and AddFont
    // relies on that when it detaches data that stays with the client.
    for (int32_t i = 0; i < faces.Count(); ++i)
        delete Face(i);
    delete data;
}

// Takes ownership of the face even on failure: it is deleted when the append fails, so a caller
// must not touch it after any status but success.
int32_t TFontFile::AddFace(TFontFace* face)
{
    const int32_t status = faces.Append(&face, 1);
    if (status != kStatusSuccess)
        delete face;
    return status;
}

// Manager records ----------------------------------------------------------

struct TFontManager::Fallback : TLibraryObject {
    int32_t spare = 0;
    TInlineString32 family; // cut to 32 units
    // The scripts this family serves, one bit each. SetFallback moves bits between records, and a
    // record left with none is deleted.
    uint32_t scriptMask = 0;
};

struct TFontManager::AliasEntry : TLibraryObject {
    TString family;
    // Scales for a face reached through this substitute name, as handed out by AliasScale; 1.0
    // stays in force for a group the alias text does not give.
    double heightScale = 1.0;
    double widthScale = 1.0;
};

// The first entry names the alias; the others are its substitutes in order.
class TFontManager::AliasList : public TLibraryObject {
public:
    AliasList() : entries(sizeof(AliasEntry*)) { }
    ~AliasList()
    {
        for (int32_t i = 0; i < entries.Count(); ++i)
            delete Entry(i);
    }
    int32_t Count() const { return entries.Count(); }
    AliasEntry* Entry(int32_t i) const { return PointerAt<AliasEntry>(entries, i); }
    // Owns the entry from here on, also on failure, when it is deleted at once.
    int32_t Add(AliasEntry* entry)
    {
        const int32_t status = entries.Append(&entry, 1);
        if (status != kStatusSuccess)
            delete entry;
        return status;
    }

private:
    TArray entries;
};

namespace {

// Reads a decimal number (digits, optionally a point and more digits);
// false when there is none.
bool ParseNumber(const char16_t** cursor, double* value)
{
    // Works on a copy of the cursor, so the caller's position and value stay untouched when false
    // is returned.
    const char16_t* p = *cursor;
    double v = 0;
    bool digits = false;
    while (*p >= u'0' && *p <= u'9') {
        v = v * 10 + (*p++ - u'0');
        digits = true;
    }
    // The point needs a digit on at least one side: "5." and ".5" are numbers, "." alone is not.
    // "1.25" is read as 1, then 2 * 0.1, then 5 * 0.01. A sign or an exponent is not understood.
    if (*p == u'.') {
        ++p;
        double scale = 0.1;
        while (*p >= u'0' && *p <= u'9') {
            v += (*p++ - u'0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    if (!digits)
        return false;
    *value = v;
    *cursor = p;
    return true;
}

} // namespace

// The manager ----------------------------------------------------------

TFontManager::TFontManager()
    : drivers(sizeof(TFontDriver*)), fontFiles(sizeof(TFontFile*)), fallbacks(sizeof(Fallback*)),
      aliases(sizeof(AliasList*))
{
}

TFontManager::~TFontManager()
{
    for (int32_t i = 0; i < aliases.Count(); ++i)
        delete PointerAt<AliasList>(aliases, i);
    for (int32_t i = 0; i < fallbacks.Count(); ++i)
        delete PointerAt<Fallback>(fallbacks, i);
    // Faces may hold what their driver owns (a FreeType library): files go
    // first.
    for (int32_t i = 0; i < fontFiles.Count(); ++i)
        delete File(i);
    for (int32_t i = 0; i < drivers.Count(); ++i)
        delete PointerAt<TFontDriver>(drivers, i);
}

// The manager owns the driver, also when adding it fails. The order of adding is the order in
// which AddFont tries the drivers.
int32_t TFontManager::AddDriver(TFontDriver* driver)
{
    const int32_t status = drivers.Append(&driver, 1);
    if (status != kStatusSuccess)
        delete driver;
    return status;
}

// Must follow each change to files, fallbacks or aliases. Per-face fallback caches and the face
// remembered by FaceById may name faces that are gone or no longer the best choice; the raised
// generation number lets holders of older results notice the change.
void TFontManager::ListsChanged()
{
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount(); ++i)
            file->Face(i)->fallbackCache.Clear();
    }
    cachedFace = nullptr;
    cachedFaceId = 0;
    ++generation;
}

void TFontManager::RegisterFace(TFontFace* face)
{
    face->id = nextFaceId++;
    // Reads the style word after AddFont has applied its style mask, so a CJK bit set by the
    // caller adds the Han script too.
    if ((face->key.styleWord & kFontStyleCjkMask) != 0)
        face->key.scriptMask |= kScriptMaskHan;
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            TFontFace* other = file->Face(i);
            if (other == face || other->key.styleWord != face->key.styleWord ||
                !SameText(other->key.family, face->key.family))
                continue;
            // Behind the last face of the first one's ring.
            TFontFace* last = PreviousInRing(other);
            face->nextLinked = other;
            last->nextLinked = face;
            return;
        }
    }
}

int32_t TFontManager::AddFont(const TFontSource& source, TFontFile** out, const TStringBase* familyOverride,
                              bool hidden, uint32_t styleValue, uint32_t styleMask, int32_t hintingWord)
{
    if (out != nullptr)
        *out = nullptr;
    if (drivers.Count() == 0)
        return kStatusNotFound;
    // A local copy, so the caller's descriptor is not altered. Memory sources are copied unless
    // memoryWithoutCopy is set; without a copy the client's block has to outlive the font.
    TFontSource opened = source;
    if (opened.kind == kFontSourceMemory && !memoryWithoutCopy)
        opened.copy = true;
    int32_t status = kStatusSuccess;
    TFontData* data = CreateFontData(&status, opened);
    if (data == nullptr)
        return status;

    TFontFile* file = nullptr;
    status = kStatusNotFound;
    // Only kStatusNotThisFormat passes the data on to the next driver. Any other failure ends the
    // loop and is reported, and when every driver declines the format the result is
    // kStatusNotFound.
    for (int32_t d = 0; d < drivers.Count() && file == nullptr; ++d) {
        int32_t opening = kStatusSuccess;
        // Each driver gets a new stream over the same data, so it does not inherit the stream
        // object an earlier driver has used.
        TFontStream stream(&opening, data);
        if (opening == kStatusSuccess)
            file = PointerAt<TFontDriver>(drivers, d)->OpenFont(&opening, stream);
        if (file != nullptr)
            break;
        if (opening != kStatusNotThisFormat) {
            status = opening != kStatusSuccess ? opening : kStatusNotFound;
            break;
        }
    }
    // Data handed over by the client stays the client's until it is
    // registered.
    const bool handedOver = source.kind == kFontSourceData;
    if (file == nullptr) {
        if (!handedOver)
            delete data;
        return status;
    }
    // From here the file's destructor deletes the data, which is why a failed append must first
    // clear the pointer for client data.
    file->data = data;
    if ((status = fontFiles.Append(&file, 1)) != kStatusSuccess) {
        if (handedOver)
            file->data = nullptr;
        delete file;
        return status;
    }
    // The overrides go in before RegisterFace, which compares family and style word and derives
    // the Han bit from them. Only the bits in styleMask change: word 0x5 with mask 0x3 and value
    // 0x2 becomes 0x6.
    for (int32_t i = 0; i < file->FaceCount(); ++i) {
        TFontFace* face = file->Face(i);
        if (familyOverride != nullptr)
            face->key.family.Replace(0, face->key.family.Length(), familyOverride->Data(), familyOverride->Length(),
                                     sizeof(char16_t));
        if (hidden)
            face->flags |= kFaceFlagHidden;
        face->key.styleWord = (face->key.styleWord & ~styleMask) | (styleValue & styleMask);
        face->hintingWord = hintingWord;
        RegisterFace(face);
    }
    ListsChanged();
    if (out != nullptr)
        *out = file;
    return kStatusSuccess;
}

int32_t TFontManager::RemoveFont(TFontFile* file)
{
    // A running FindFace holds a plain pointer to its best face and walks the files by index;
    // removing a file from inside the hook would break both.
    if (searchDepth > 0)
        return kStatusCachesLocked;
    int32_t index = -1;
    // Looks the pointer up without reading through it, so null or an unregistered file gives
    // kStatusNotFound.
    for (int32_t f = 0; f < fontFiles.Count() && index < 0; ++f) {
        if (File(f) == file)
            index = f;
    }
    if (index < 0)
        return kStatusNotFound;
    // The order matters: take the file off the list, unlink its faces from rings that live on in
    // other files, clear references to them, and only then delete. ListsChanged comes last and no
    // longer sees this file.
    fontFiles.Remove(index, 1);
    for (int32_t i = 0; i < file->FaceCount(); ++i)
        Unchain(file->Face(i));
    // The faces left must not keep a last fallback face of this file.
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        TFontFile* other = File(f);
        for (int32_t i = 0; i < other->FaceCount(); ++i)
            for (int32_t j = 0; j < file->FaceCount(); ++j)
                other->Face(i)->ForgetFallbackFace(file->Face(j));
    }
    delete file;
    ListsChanged();
    return kStatusSuccess;
}

const TFontManager::AliasList* TFontManager::FindAliasList(const TStringBase& family) const
{
    const int32_t i = AliasIndex(family);
    return i >= 0 ? PointerAt<AliasList>(aliases, i) : nullptr;
}

// Entry(0) can be read without a check because SetAliases stores only lists with a name and at
// least one substitute.
int32_t TFontManager::AliasIndex(const TStringBase& family) const
{
    for (int32_t i = 0; i < aliases.Count(); ++i) {
        if (SameFamily(PointerAt<AliasList>(aliases, i)->Entry(0)->family, family))
            return i;
    }
    return -1;
}

// One FindFace's request, the lists it uses and the best face so far.
struct TFontManager::Search {
    Search(const TFontSpec& requested, int32_t c, bool explicitly)
        : spec(requested), character(c), explicitRequest(explicitly)
    {
    }
    // A reference, so the request must outlive the search; FindFace keeps both within one call.
    const TFontSpec& spec;
    int32_t character;
    bool explicitRequest;
    uint32_t scripts = 0;
    const Fallback* fallback = nullptr;
    const AliasList* alias = nullptr;
    TFontFace* best = nullptr;
    uint32_t bestScore = 0;
};

void TFontManager::ResolveLists(Search* search) const
{
    search->fallback = nullptr;
    if (search->scripts != 0) {
        for (int32_t i = 0; i < fallbacks.Count() && search->fallback == nullptr; ++i) {
            const Fallback* f = PointerAt<Fallback>(fallbacks, i);
            // One record must cover all the scripts asked for, and the first that does wins. For
            // scripts 0x6 a record with 0x2 is passed over and one with 0x7 is taken.
            if ((f->scriptMask & search->scripts) == search->scripts)
                search->fallback = f;
        }
    }
    search->alias = search->spec.family.Length() > 0 ? FindAliasList(search->spec.family) : nullptr;
}

void TFontManager::ScoreFace(Search* search, TFontFace* face) const
{
    const TFontSpec& spec = search->spec;
    const int32_t character = search->character;
    // A hidden face can be found only by an explicit request that names no character.
    if ((face->flags & kFaceFlagHidden) != 0 && !(search->explicitRequest && character == 0))
        return;
    // With a character given, coverage is a condition and not just a bonus: a face without the
    // glyph never becomes the best.
    if (character != 0 && !face->HasGlyph(character))
        return;
    uint32_t score = FontKeyScore(face->key, spec);
    // Fallback and substitutes count only when the key score has no family match of its own. The
    // fallback is tried first, so a family that is both gets the higher fallback score.
    if ((score & kFamilyPart) == 0) {
        if (search->fallback != nullptr && SameFamily(search->fallback->family, face->key.family)) {
            score |= kFallbackFamilyScore;
        } else if (search->alias != nullptr) {
            const AliasList* alias = search->alias;
            for (int32_t n = 1; n < alias->Count() && n <= kMaxScoredSubstitutes; ++n) {
                if (SameFamily(alias->Entry(n)->family, face->key.family)) {
                    // The first matching name decides: n = 1 gives 0xFD00000 and n = 3 gives
                    // 0xFB00000.
                    score |= kFirstSubstituteScore - static_cast<uint32_t>(n - 1) * kSubstituteStep;
                    break;
                }
            }
        }
    }
    if (character != 0)
        score |= kCoverageScore;
    // Faces with fixed sizes are rated by their nearest one. A distance of 3 gives 0xFF00 - 0x300
    // = 0xFC00, and 255 or more gives 0. Clearing all of kSizePart first also drops bit 0x10000,
    // so even an exact size scores at most 0xFF00 here.
    if ((face->flags & kFaceFlagScalable) == 0) {
        // Subtracted in 64 bits, as the difference of two extreme sizes would not fit in 32.
        int64_t distance = static_cast<int64_t>(spec.size) - face->NearestSize(spec.size);
        distance = distance < 0 ? -distance : distance;
        if (distance > kMaxSizeDistance)
            distance = kMaxSizeDistance;
        score = (score & ~kSizePart) | (kExactSize - static_cast<uint32_t>(distance) * 256);
    }
    TFontFace* best = search->best;
    if (best == nullptr || score > search->bestScore) {
        search->best = face;
        search->bestScore = score;
        return;
    }
    if (score != search->bestScore)
        return;
    // A tie: the comparison of the best face's family (then style name)
    // with this one's is added to the score.
    int32_t order = best->key.family.Compare(face->key.family, false);
    if (order == 0) {
        const TStringRef none;
        const TStringBase* mine = best->StyleName();
        const TStringBase* theirs = face->StyleName();
        order = (mine != nullptr ? *mine : none).Compare(theirs != nullptr ? *theirs : none, false);
    }
    // A positive order lets the new face take over and also raises the score to beat: 0xFF00 with
    // order 3 becomes 0xFF03, so a later face that scores 0xFF00 loses outright. The sum is 64
    // bits wide so that a negative order or a carry past UINT32_MAX leaves the best face as it is.
    const int64_t sum = static_cast<int64_t>(score) + order;
    if (sum > search->bestScore && sum <= UINT32_MAX) {
        search->best = face;
        search->bestScore = static_cast<uint32_t>(sum);
    }
}

TFontFace* TFontManager::FindFace(const TFontSpec& spec, int32_t character, bool explicitRequest)
{
    Search search(spec, character, explicitRequest);
    search.scripts = spec.scriptMask;
    // Scripts named in the request take precedence; the character's own scripts are looked up only
    // when there are none.
    if (search.scripts == 0 && character != 0)
        search.scripts = static_cast<uint32_t>(UnicodeGetScriptMask(&character));
    ResolveLists(&search);

    // Makes RemoveFont refuse until the matching decrement. It is a count and not a flag because
    // the hook may start a search of its own.
    ++searchDepth;
    bool hookTried = hookRunning; // a search inside the hook does not call it
    // By index: the request hook may add files while the search runs.
    for (int32_t f = 0; search.bestScore < kGoodEnough; ++f) {
        // All files known so far are scored. The hook gets one chance, and only if no face matched
        // by family, fallback or substitute. Since f keeps its value, only files added by the hook
        // are scored afterwards: with 3 files and one added, the walk goes on at index 3.
        if (f == fontFiles.Count()) {
            const bool familyFound = search.best != nullptr && (search.bestScore & kFamilyPart) != 0;
            if (hookTried || requestHook == nullptr || familyFound)
                break;
            hookTried = true;
            hookRunning = true;
            requestHook(requestHookContext, this, spec);
            hookRunning = false;
            // The hook may have replaced the records looked up before.
            ResolveLists(&search);
            if (f == fontFiles.Count())
                break;
        }
        TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount() && search.bestScore < kGoodEnough; ++i)
            ScoreFace(&search, file->Face(i));
    }
    --searchDepth;
    if (character != 0 && search.best != nullptr && !search.best->HasGlyph(character))
        return nullptr;
    return search.best;
}

// Joins the flags of all matching faces; a null style matches any style word. Zero can mean that
// no face matched or that those which did carry no flags.
uint32_t TFontManager::FamilyFlags(const TStringBase& family, const uint32_t* style) const
{
    uint32_t flags = 0;
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        const TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            const TFontFace* face = file->Face(i);
            if (SameFamily(face->key.family, family) && (style == nullptr || *style == face->key.styleWord))
                flags |= face->flags;
        }
    }
    return flags;
}

int32_t TFontManager::SetFallback(const TStringBase& family, uint32_t scriptMask)
{
    TInlineString32 name;
    // The name is cut before the comparison, so a long family given a second time finds the record
    // stored under its cut form.
    name.Replace(0, 0, family.Data(), family.Length(), sizeof(char16_t)); // cut to 32 units
    bool found = false;
    for (int32_t i = 0; i < fallbacks.Count(); ++i) {
        Fallback* f = PointerAt<Fallback>(fallbacks, i);
        // The named family gets exactly the new mask, and every other record loses those bits.
        // With A at 0x3 and B at 0x4, setting B to 0x6 leaves A at 0x1. A mask of 0 removes the
        // family.
        if (!found && SameFamily(f->family, name)) {
            f->scriptMask = scriptMask;
            found = true;
        } else {
            f->scriptMask &= ~scriptMask;
        }
    }
    int32_t status = kStatusSuccess;
    if (!found && scriptMask != 0) {
        auto* record = new Fallback();
        if (record == nullptr) {
            status = kStatusOutOfMemory;
        } else {
            record->family = name;
            record->scriptMask = scriptMask;
            if ((status = fallbacks.Append(&record, 1)) != kStatusSuccess)
                delete record;
        }
    }
    // Backwards, because removing an element moves the later ones down and a forward walk would
    // skip one.
    for (int32_t i = fallbacks.Count() - 1; i >= 0; --i) {
        Fallback* f = PointerAt<Fallback>(fallbacks, i);
        if (f->scriptMask == 0) {
            delete f;
            fallbacks.Remove(i, 1);
        }
    }
    ListsChanged();
    return status;
}

// One name of an alias text with its brace groups, from *cursor (past
// the separators) to the next comma or the end.
int32_t TFontManager::ParseAliasEntry(const char16_t** cursor, AliasEntry** out)
{
    const char16_t* p = *cursor;
    const char16_t* start = p;
    while (*p != 0 && *p != u',' && *p != u'{' && *p != u'}')
        ++p;
    const char16_t* end = p;
    while (end > start && IsSpace(end[-1]))
        --end;
    // A name is required before any group, and a closing brace without an opening one is an error.
    if (end == start || *p == u'}')
        return kStatusInvalidArgument;
    auto* entry = new AliasEntry();
    if (entry == nullptr)
        return kStatusOutOfMemory;
    int32_t status = entry->family.Replace(0, 0, start, static_cast<int32_t>(end - start), sizeof(char16_t));
    auto skipSpaces = [&p]() {
        while (IsSpace(*p))
            ++p;
    };
    // Each group: '{', h or w, '=', a positive finite number, '}'.
    while (status == kStatusSuccess && *p == u'{') {
        ++p;
        skipSpaces();
        // At the end of the text this is the terminator, which is neither key, so the parser never
        // steps past it.
        const char16_t key = *p;
        double value = 0;
        bool good = key == u'h' || key == u'w';
        if (good) {
            ++p;
            skipSpaces();
            good = *p == u'=';
        }
        if (good) {
            ++p;
            skipSpaces();
            // A very long run of digits can overflow to infinity, which isfinite rejects along
            // with zero.
            good = ParseNumber(&p, &value) && std::isfinite(value) && value > 0;
        }
        if (good) {
            skipSpaces();
            good = *p == u'}';
        }
        if (!good) {
            status = kStatusInvalidArgument;
            break;
        }
        ++p;
        (key == u'h' ? entry->heightScale : entry->widthScale) = value;
        skipSpaces();
    }
    // After the groups only a comma or the end may follow: "A{h=1.2} B" is refused, while
    // "A{h=1.2}, B" goes on with B. The cursor and the result are written only on success.
    if (status == kStatusSuccess && *p != 0 && *p != u',')
        status = kStatusInvalidArgument;
    if (status != kStatusSuccess) {
        delete entry;
        return status;
    }
    *cursor = p;
    *out = entry;
    return kStatusSuccess;
}

// Text such as "A, B{h=0.9}, C" makes B and then C the substitutes for A and replaces what A had
// before. A single name with no substitutes removes the alias.
int32_t TFontManager::SetAliases(const char16_t* text)
{
    if (text == nullptr)
        return kStatusInvalidArgument;
    auto* list = new AliasList();
    if (list == nullptr)
        return kStatusOutOfMemory;
    const char16_t* p = text;
    int32_t status = kStatusSuccess;
    while (status == kStatusSuccess) {
        // Runs of spaces, tabs and commas count as one separator, so empty items are skipped and
        // not reported.
        while (IsSpace(*p) || *p == u',')
            ++p;
        if (*p == 0)
            break;
        AliasEntry* entry = nullptr;
        status = ParseAliasEntry(&p, &entry);
        if (status == kStatusSuccess)
            status = list->Add(entry);
    }
    if (status == kStatusSuccess && list->Count() == 0)
        status = kStatusInvalidArgument;
    if (status != kStatusSuccess) {
        delete list;
        return status;
    }
    // Reached only when the whole text has parsed, so a malformed text leaves the stored aliases
    // unchanged. The index is taken now because the branch below deletes the list that holds the
    // name.
    const int32_t existing = AliasIndex(list->Entry(0)->family);
    if (list->Count() == 1) {
        delete list;
        if (existing >= 0) {
            delete PointerAt<AliasList>(aliases, existing);
            aliases.Remove(existing, 1);
        }
    } else if (existing >= 0) {
        delete PointerAt<AliasList>(aliases, existing);
        aliases.Set(&list, existing, 1);
    } else if ((status = aliases.Append(&list, 1)) != kStatusSuccess) {
        delete list;
        return status;
    }
    ListsChanged();
    return kStatusSuccess;
}

void TFontManager::AliasScale(const TStringBase& requested, const TStringBase& faceFamily, double* height,
                              double* width) const
{
    *height = 1.0;
    *width = 1.0;
    const AliasList* list = FindAliasList(requested);
    if (list == nullptr)
        return;
    // Takes the first matching substitute, as ScoreFace does. Both scales stay 1.0 when the family
    // has no alias or the face is not among its substitutes.
    for (int32_t n = 1; n < list->Count(); ++n) {
        const AliasEntry* e = list->Entry(n);
        if (SameFamily(e->family, faceFamily)) {
            *height = e->heightScale;
            *width = e->widthScale;
            return;
        }
    }
}

TFontFace* TFontManager::FaceById(int32_t id)
{
    // Remembers the last face found, for repeated lookups of one id. The pointer is valid only
    // because ListsChanged clears it when files are removed. A failed lookup is not remembered.
    if (cachedFace != nullptr && cachedFaceId == id)
        return cachedFace;
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            if (file->Face(i)->id == id) {
                cachedFace = file->Face(i);
                cachedFaceId = id;
                return cachedFace;
            }
        }
    }
    return nullptr;
}

// Faces stay registered and keep their ids and links, so pointers to them held elsewhere remain
// valid.
void TFontManager::PurgeFonts()
{
    for (int32_t f = 0; f < fontFiles.Count(); ++f) {
        TFontFile* file = File(f);
        for (int32_t i = 0; i < file->FaceCount(); ++i)
            file->Face(i)->DropCaches();
    }
}

// Null switches the hook off. FindFace passes the context back unchanged, so it must stay usable
// as long as the hook is set.
void TFontManager::SetRequestHook(TFontRequestHook hook, void* context)
{
    requestHook = hook;
    requestHookContext = context;
}

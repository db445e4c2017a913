// Break iterators: pair rules for characters and lines, state machines for
// words and sentences.
//
// Every kind answers from the text around a position alone, whatever was
// asked before, so that walking forward, walking backward and jumping to any
// offset give the same boundaries. The caches (the line analysis, the
// machine's run from a safe start) only save work.
#include "text/BreakIterator.h"

#include "BreakRules.h"

#include "base/Array.h"
#include "base/Status.h"

#include <new>

using namespace break_rules;

namespace {

constexpr int32_t kNoPosition = -1;

inline bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Moves p off the middle of a surrogate pair: to the pair's start when
// searching forward, behind the pair when searching backward.
int32_t SnapToCodePoint(const char16_t* text, int32_t length, int32_t p, bool forward)
{
    if (p > 0 && p < length && IsLow(text[p]) && IsHigh(text[p - 1])) {
        return forward ? p - 1 : p + 1;
    }
    return p;
}

} // namespace

// Boundaries the word or sentence machine has found on its run from a safe
// start. Every boundary in [listFrom, scanPos) is in the list, and listFrom
// is itself a boundary or the safe start.
struct TBreakMachineCache : public TLibraryObject {
    TBreakMachineCache() : boundaries(sizeof(int32_t)) { }

    static constexpr int32_t kMaxKept = 4096;

    bool valid = false;
    int32_t listFrom = 0;
    int32_t scanPos = 0;
    int32_t state = 0;
    int32_t tentative = kNoPosition;
    TArray boundaries;
};

TBreakIterator::TBreakIterator(int32_t iteratorKind, TUtf16CharStream* textStream)
    : kind(iteratorKind), stream(textStream), text(textStream->Text()), length(textStream->Length()),
      rules(&RulesFor(iteratorKind))
{
}

TBreakIterator::~TBreakIterator()
{
    if (stream) {
        stream->~TUtf16CharStream();
        MemFree(stream);
    }
    delete machine;
}

TBreakIterator* BreakIteratorOpen(int32_t* status, int32_t kind, const char16_t* text, int32_t length)
{
    if (kind < kBreakCharacter || kind > kBreakSentence) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    void* storage = MemAlloc(static_cast<int32_t>(sizeof(TUtf16CharStream)));
    if (!storage) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    auto* textStream = new (storage) TUtf16CharStream(text, length);
    TBreakIterator* it = new TBreakIterator(kind, textStream);
    if (!it) {
        textStream->~TUtf16CharStream();
        MemFree(storage);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    if (kind == kBreakWord || kind == kBreakSentence) {
        it->machine = new TBreakMachineCache();
        if (!it->machine || it->machine->boundaries.Grow(TBreakMachineCache::kMaxKept) != kStatusSuccess) {
            delete it;
            *status = kStatusOutOfMemory;
            return nullptr;
        }
    }
    return it;
}

void TBreakIterator::Invalidate()
{
    analysis = TBreakAnalysis();
    text = stream->Text();
    length = stream->Length();
    peekPos = -1;
    if (machine) {
        machine->valid = false;
        machine->boundaries.Remove(0, machine->boundaries.Count());
    }
    lastCodePoint = -1;
}

void TBreakIterator::SetText(const char16_t* newText, int32_t units)
{
    stream->~TUtf16CharStream();
    new (stream) TUtf16CharStream(newText, units);
    Invalidate();
}

int32_t TBreakIterator::First()
{
    stream->Seek(0);
    return 0;
}

int32_t TBreakIterator::Last()
{
    stream->Seek(stream->Length());
    return stream->Length();
}

int32_t TBreakIterator::Current()
{
    return stream->Position();
}

int32_t TBreakIterator::Seek(int32_t offset)
{
    return stream->Seek(offset);
}

int32_t TBreakIterator::Steps(int32_t n, bool forward)
{
    if (n < 1)
        return kBreakDone;
    int32_t result = kBreakDone;
    for (int32_t i = 0; i < n; i++) {
        result = Step(forward);
        if (result == kBreakDone)
            break;
    }
    return result;
}

int32_t TBreakIterator::Next(int32_t n)
{
    return Steps(n, true);
}

int32_t TBreakIterator::Previous(int32_t n)
{
    return Steps(n, false);
}

int32_t TBreakIterator::Following(int32_t offset)
{
    stream->Seek(offset);
    return Step(true);
}

int32_t TBreakIterator::Preceding(int32_t offset)
{
    stream->Seek(offset);
    return Step(false);
}

int32_t TBreakIterator::Step(bool forward)
{
    int32_t p = stream->Position();
    if (forward ? p >= length : p <= 0)
        return kBreakDone;
    p = SnapToCodePoint(text, length, p, forward);
    int32_t result;
    switch (kind) {
    case kBreakCharacter:
        result = GraphemeStep(p, forward);
        break;
    case kBreakLine:
        result = PairStep(p, forward);
        break;
    default:
        result = MachineStep(p, forward);
        break;
    }
    stream->Seek(result);
    return result;
}

int32_t TBreakIterator::CachedClass(int32_t cp)
{
    if (cp != lastCodePoint) {
        lastCodePoint = cp;
        lastClass = CharClass(kind, options, cp);
    }
    return lastClass;
}

// The code point at pos (pos < length) as NextCodePoint reads it: a pair is
// combined; a high surrogate without its low half reads as U+FFFF.
int32_t TBreakIterator::CodePointAt(int32_t pos, int32_t* next) const
{
    char16_t u = text[pos];
    *next = pos + 1;
    if (!IsHigh(u))
        return u;
    if (pos + 1 < length && IsLow(text[pos + 1])) {
        *next = pos + 2;
        return 0x10000 + ((u - 0xD800) << 10) + (text[pos + 1] - 0xDC00);
    }
    return 0xFFFF;
}

// The code point before pos (pos > 0) as PreviousCodePoint reads it.
int32_t TBreakIterator::CodePointBefore(int32_t pos, int32_t* start) const
{
    char16_t u = text[pos - 1];
    *start = pos - 1;
    if (!IsLow(u))
        return u;
    if (pos - 2 >= 0 && IsHigh(text[pos - 2])) {
        *start = pos - 2;
        return 0x10000 + ((text[pos - 2] - 0xD800) << 10) + (u - 0xDC00);
    }
    return 0xFFFF;
}

// ------------------------------------------------------ grapheme clusters

int32_t TBreakIterator::GraphemeStep(int32_t p, bool forward)
{
    auto breaks = [this](int32_t before, int32_t after) {
        return after == kClassEot || !HasClass(rules->noBreak[before], after);
    };
    int32_t q = p;
    if (forward) {
        int32_t before = kClassSot;
        int32_t unused = 0;
        if (p > 0)
            before = CachedClass(CodePointBefore(p, &unused));
        while (q < length) {
            int32_t next = 0;
            int32_t after = CachedClass(CodePointAt(q, &next));
            if (q > p && breaks(before, after))
                return q;
            before = after;
            q = next;
        }
        return length;
    }
    int32_t after = kClassEot;
    int32_t unused = 0;
    if (p < length)
        after = CachedClass(CodePointAt(p, &unused));
    while (q > 0) {
        int32_t start = 0;
        int32_t before = CachedClass(CodePointBefore(q, &start));
        if (q < p && breaks(before, after))
            return q;
        after = before;
        q = start;
    }
    return 0;
}

// ------------------------------------------------------------------ lines

// Iterators opened without options take the line class straight from the table.
inline int32_t TBreakIterator::LineUnitClass(int32_t cp) const
{
    return options == 0 ? LineClass(cp) : CharClass(kBreakLine, options, cp);
}

// The class of the character ending at pos with the marks it carries; *start
// is where its base begins. A space carrying marks is a unit of class ID (a
// space just before pos carries marks when markFollows); marks at the very
// start of the text keep class CM. sot at the start.
int32_t TBreakIterator::ClassBefore(int32_t pos, bool markFollows, int32_t* start)
{
    if (pos <= 0) {
        *start = 0;
        return kClassSot;
    }
    int32_t cls = LineUnitClass(CodePointBefore(pos, start));
    if (cls == kLineSP && markFollows)
        return kLineID;
    while (cls == kLineCM) {
        if (*start == 0)
            return kLineCM;
        int32_t base = 0;
        cls = LineUnitClass(CodePointBefore(*start, &base));
        *start = base;
        if (cls == kLineSP)
            cls = kLineID;
    }
    return cls;
}

// The class of the character at pos with the marks that follow it; *end is
// behind them. A space carrying marks counts as ID. eot at the end.
int32_t TBreakIterator::ClassAfter(int32_t pos, int32_t* end)
{
    if (pos >= length) {
        *end = length;
        return kClassEot;
    }
    int32_t cls;
    int32_t next;
    if (pos == peekPos) {
        cls = peekClass;
        next = peekEnd;
    } else {
        cls = LineUnitClass(CodePointAt(pos, &next));
    }
    bool marks = false;
    while (next < length) {
        int32_t after = 0;
        int32_t c = LineUnitClass(CodePointAt(next, &after));
        if (c != kLineCM) {
            peekPos = next;
            peekClass = c;
            peekEnd = after;
            break;
        }
        marks = true;
        next = after;
    }
    if (marks && cls == kLineSP)
        cls = kLineID;
    *end = next;
    return cls;
}

// From `from`, skips spaces forward; the first other unit becomes the
// character after.
void TBreakIterator::ReadSpacesForward(int32_t from)
{
    TBreakAnalysis& a = analysis;
    int32_t y = from;
    for (;;) {
        int32_t end = 0;
        int32_t cls = ClassAfter(y, &end);
        if (cls != kLineSP) {
            a.classAfter = static_cast<int16_t>(cls);
            a.spaceEnd = y;
            a.afterEnd = end;
            break;
        }
        y = end;
    }
    a.attach = a.classAfter == kLineCM && a.classBefore != kClassSot;
    if (a.attach)
        a.classAfter = a.classBefore;
}

// From `from`, skips spaces backward; the first other unit becomes the
// character before.
void TBreakIterator::ReadSpacesBackward(int32_t from, bool markFollows)
{
    TBreakAnalysis& a = analysis;
    int32_t x = from;
    for (;;) {
        int32_t start = 0;
        int32_t cls = ClassBefore(x, markFollows && x == from, &start);
        if (cls != kLineSP) {
            a.classBefore = static_cast<int16_t>(cls);
            a.spaceStart = x;
            a.beforeStart = start;
            break;
        }
        x = start;
    }
}

void TBreakIterator::Analyse(int32_t p)
{
    int32_t unused = 0;
    bool markAtP = p < length && LineUnitClass(CodePointAt(p, &unused)) == kLineCM;
    ReadSpacesBackward(p, markAtP);
    ReadSpacesForward(p);
}

bool TBreakIterator::IsCandidate() const
{
    const TBreakAnalysis& a = analysis;
    if (a.classAfter == kClassEot)
        return true;
    if (a.attach || a.classBefore == kClassSot)
        return false;
    if (HasClass(rules->noBreak[a.classBefore], a.classAfter))
        return false;
    if (a.spaceEnd != a.spaceStart)
        return true;
    return HasClass(rules->directBreak[a.classBefore], a.classAfter);
}

bool TBreakIterator::MoveForward()
{
    TBreakAnalysis& a = analysis;
    if (a.classAfter == kClassEot)
        return false;
    if (a.attach) {
        Analyse(a.afterEnd);
        return true;
    }
    a.classBefore = a.classAfter;
    a.beforeStart = a.spaceEnd;
    a.spaceStart = a.afterEnd;
    ReadSpacesForward(a.afterEnd);
    return true;
}

bool TBreakIterator::MoveBackward()
{
    TBreakAnalysis& a = analysis;
    if (a.classBefore == kClassSot)
        return false;
    a.classAfter = a.classBefore;
    a.afterEnd = a.spaceStart;
    a.spaceEnd = a.beforeStart;
    a.attach = 0;
    ReadSpacesBackward(a.beforeStart, false);
    return true;
}

int32_t TBreakIterator::PairStep(int32_t p, bool forward)
{
    const TBreakAnalysis& a = analysis;
    if (a.spaceStart < 0 || p < a.spaceStart || p > a.spaceEnd)
        Analyse(p);
    if (forward) {
        for (;;) {
            if (a.spaceEnd > p && IsCandidate())
                return a.spaceEnd;
            if (!MoveForward())
                return length;
        }
    }
    for (;;) {
        if (a.spaceEnd < p && IsCandidate())
            return a.spaceEnd;
        if (!MoveBackward())
            return 0;
    }
}

// ----------------------------------------------------- words and sentences

// The nearest position at or before p where the pair rules break in a way
// the machine also does; 0 when there is none.
int32_t TBreakIterator::FindSafeStart(int32_t p)
{
    int32_t unused = 0;
    int32_t after = p < length ? CachedClass(CodePointAt(p, &unused)) : kClassEot;
    int32_t q = p;
    while (q > 0) {
        int32_t start = 0;
        int32_t before = CachedClass(CodePointBefore(q, &start));
        if (after != kClassEot && IsSafeStart(kind, before, after))
            return q;
        after = before;
        q = start;
    }
    return 0;
}

namespace {

// Runs the machine over the character of class cls at pos (next: behind it).
// False when the boundary list could not grow.
bool AdvanceMachine(TBreakMachineCache& m, const RuleSet& rules, int32_t kind, int32_t cls, int32_t pos, int32_t next)
{
    auto add = [&m](int32_t b) {
        int32_t n = m.boundaries.Count();
        if (n > 0 && *static_cast<const int32_t*>(m.boundaries.At(n - 1)) >= b)
            return true;
        return m.boundaries.Append(&b, 1) == kStatusSuccess;
    };
    bool ok = true;
    for (;;) {
        const MachineState& s = rules.states[m.state];
        const Transition* t = &s.transitions[s.count - 1];
        for (int32_t i = 0; i < s.count; i++) {
            if (s.transitions[i].classes == 0 || HasClass(s.transitions[i].classes, cls)) {
                t = &s.transitions[i];
                break;
            }
        }
        uint8_t flags = t->flags;
        if ((flags & (kFlagBoundary | kFlagTentative)) && m.tentative != kNoPosition) {
            ok = ok && add(m.tentative);
            m.tentative = kNoPosition;
        }
        if ((flags & kFlagTentative) && !(flags & kFlagBoundary))
            m.tentative = pos;
        if (flags & kFlagCancel)
            m.tentative = kNoPosition;
        if (flags & kFlagBoundary)
            ok = ok && add(pos);
        int32_t nextState = t->next;
        // State 4 of the sentence machine has no transitions of its own.
        bool reread = (m.state != 0 && nextState == 0) || (kind == kBreakSentence && nextState == 4);
        m.state = (kind == kBreakSentence && nextState == 4) ? 0 : nextState;
        if (!reread)
            break;
    }
    m.scanPos = next;
    return ok;
}

int32_t FirstAbove(const TArray& list, int32_t p)
{
    int32_t lo = 0;
    int32_t hi = list.Count();
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (*static_cast<const int32_t*>(list.At(mid)) <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

int32_t TBreakIterator::MachineStep(int32_t p, bool forward)
{
    TBreakMachineCache& m = *machine;
    // A run far behind the position would cost more than a fresh one.
    constexpr int32_t kMaxCatchUp = 256;
    bool usable = m.valid && (forward ? m.listFrom <= p : m.listFrom < p) && p <= m.scanPos + kMaxCatchUp;
    if (!usable) {
        int32_t from = p;
        if (!forward) {
            // Backward, the run must start below p: from the code point before it.
            CodePointBefore(p, &from);
        }
        int32_t start = FindSafeStart(from);
        m.boundaries.Remove(0, m.boundaries.Count());
        m.valid = true;
        m.listFrom = m.scanPos = start;
        m.state = 0;
        m.tentative = kNoPosition;
    }
    const TArray& list = m.boundaries;
    auto at = [&list](int32_t i) { return *static_cast<const int32_t*>(list.At(i)); };
    for (;;) {
        if (forward) {
            int32_t i = FirstAbove(list, p);
            if (i < list.Count())
                return at(i);
            if (m.scanPos >= length)
                return length;
        } else if ((m.scanPos > p && (m.tentative == kNoPosition || m.tentative >= p)) || m.scanPos >= length) {
            // Every boundary below p is known: the last one, or where the run began.
            int32_t j = FirstAbove(list, p - 1) - 1;
            return j >= 0 ? at(j) : m.listFrom;
        }
        // Keep the list bounded: forget the older half; the list stays
        // complete from the first boundary kept.
        if (m.boundaries.Count() >= TBreakMachineCache::kMaxKept - 4) {
            int32_t drop = m.boundaries.Count() / 2;
            m.listFrom = at(drop);
            m.boundaries.Remove(0, drop);
        }
        int32_t next = 0;
        int32_t cls = CachedClass(CodePointAt(m.scanPos, &next));
        bool ok = AdvanceMachine(m, *rules, kind, cls, m.scanPos, next);
        if (ok && m.scanPos >= length && m.tentative != kNoPosition) {
            // The end of the text confirms a tentative boundary.
            int32_t b = m.tentative;
            m.tentative = kNoPosition;
            ok = m.boundaries.Append(&b, 1) == kStatusSuccess;
        }
        if (!ok) {
            // The list's room is reserved at open and it is trimmed before it
            // fills, so this does not happen; start afresh if it ever does.
            m.valid = false;
            return forward ? length : 0;
        }
    }
}

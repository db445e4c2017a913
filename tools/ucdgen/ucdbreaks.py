"""Class tables of the break iterators (grapheme clusters, words, lines and
sentences) from Unicode 5.2 data."""

from ucdcommon import GENERATED_HEADER, MAX_CP, emit_array, merged_ranges, property_values

# Grapheme cluster classes.
G_CR, G_LF, G_CONTROL, G_EXTEND, G_PREPEND, G_SPACINGMARK = 6, 7, 8, 9, 10, 11
G_L, G_V, G_T, G_LV, G_LVT, G_ANY = 12, 13, 14, 15, 16, 17

# Word classes.
W_SA, W_EXTEND, W_CR, W_LF, W_NEWLINE, W_KATAKANA, W_ALETTER = 2, 3, 6, 7, 8, 9, 10
W_MIDLETTER, W_MIDNUM, W_MIDNUMLET, W_NUMERIC, W_EXTENDNUMLET, W_OTHER = 11, 12, 13, 14, 15, 16
WORD_CODES = {
    'CR': W_CR, 'LF': W_LF, 'Newline': W_NEWLINE, 'Extend': W_EXTEND, 'Format': W_EXTEND,
    'Katakana': W_KATAKANA, 'ALetter': W_ALETTER, 'MidLetter': W_MIDLETTER, 'MidNum': W_MIDNUM,
    'MidNumLet': W_MIDNUMLET, 'Numeric': W_NUMERIC, 'ExtendNumLet': W_EXTENDNUMLET,
    'Other': W_OTHER,
}

# Line-break classes.
LINE_CODES = {
    'Complex_Context': 2, 'Combining_Mark': 3, 'Ideographic': 4, 'Space': 5,
    'Mandatory_Break': 6, 'Carriage_Return': 7, 'Line_Feed': 8, 'Word_Joiner': 9,
    'ZWSpace': 10, 'Glue': 11, 'Break_Both': 12, 'Break_After': 13, 'Break_Before': 14,
    'Hyphen': 15, 'Contingent_Break': 16, 'Close_Punctuation': 17, 'Close_Parenthesis': 18,
    'Exclamation': 19, 'Inseparable': 20, 'Nonstarter': 21, 'Open_Punctuation': 22,
    'Quotation': 23, 'Infix_Numeric': 24, 'Numeric': 25, 'Postfix_Numeric': 26,
    'Prefix_Numeric': 27, 'Break_Symbols': 28, 'Alphabetic': 29, 'H2': 30, 'H3': 31,
    'JL': 32, 'JV': 33, 'JT': 34,
    # Classes the line breaker resolves to XX: ambiguous, next line,
    # surrogates and unknown.
    'Ambiguous': 35, 'Next_Line': 35, 'Surrogate': 35, 'Unknown': 35,
}
L_XX = 35

# Sentence classes.
S_EXTEND, S_CR, S_LF, S_SEP, S_SP, S_LOWER, S_UPPER, S_OLETTER = 3, 6, 7, 8, 9, 10, 11, 12
S_NUMERIC, S_ATERM, S_SCONTINUE, S_STERM, S_CLOSE, S_OTHER = 13, 14, 15, 16, 17, 18
SENTENCE_LAST = 0x110C1


def _flags(ranges):
    out = [False] * (MAX_CP + 1)
    for first, last in ranges:
        for cp in range(first, last + 1):
            out[cp] = True
    return out


def _values(prop_ranges, codes, default):
    out = [default] * (MAX_CP + 1)
    for name, ranges in prop_ranges.items():
        code = codes[name]
        for first, last in ranges:
            for cp in range(first, last + 1):
                out[cp] = code
    return out


def grapheme_classes(ucd_dir, npm, ctx):
    gc = ctx['gc']
    extend = _flags(npm['Binary_Property']['Grapheme_Extend'])
    prepend = _flags(npm['Binary_Property']['Logical_Order_Exception'])
    hangul = property_values(ucd_dir, 'HangulSyllableType.txt', ctx['assigned52'])
    hangul_codes = {'L': G_L, 'V': G_V, 'T': G_T, 'LV': G_LV, 'LVT': G_LVT}
    out = [G_ANY] * (MAX_CP + 1)
    for cp in range(MAX_CP + 1):
        cat = gc[cp]
        if cp == 0x0D:
            cls = G_CR
        elif cp == 0x0A:
            cls = G_LF
        elif cat in ('Zl', 'Zp', 'Cc', 'Cf') and cp not in (0x200C, 0x200D):
            cls = G_CONTROL
        elif extend[cp]:
            cls = G_EXTEND
        elif prepend[cp]:
            cls = G_PREPEND
        elif cat == 'Mc' or cp in (0x0E33, 0x0EB3):
            cls = G_SPACINGMARK
        elif cp in hangul:
            cls = hangul_codes[hangul[cp]]
        else:
            cls = G_ANY
        out[cp] = cls
    return out


def word_classes(npm, line):
    out = _values(npm['Word_Break'], WORD_CODES, W_OTHER)
    for cp in range(MAX_CP + 1):
        if line[cp] == LINE_CODES['Complex_Context'] and out[cp] in (W_OTHER, W_ALETTER):
            out[cp] = W_SA
    return out


def sentence_classes(npm, ctx, line):
    """The 5.2 sentence-break classes, from the rules of that version."""
    gc = ctx['gc']
    bp = {k: _flags(v) for k, v in npm['Binary_Property'].items()}
    out = [S_OTHER] * (MAX_CP + 1)
    for cp in range(SENTENCE_LAST + 1):
        cat = gc[cp]
        if cp == 0x0D:
            cls = S_CR
        elif cp == 0x0A:
            cls = S_LF
        elif cp in (0x0085, 0x2028, 0x2029):
            cls = S_SEP
        elif bp['Grapheme_Extend'][cp] or cat in ('Mc', 'Cf'):
            cls = S_EXTEND
        elif bp['White_Space'][cp]:
            cls = S_SP
        elif bp['Lowercase'][cp]:
            cls = S_LOWER
        elif bp['Uppercase'][cp] or cat == 'Lt':
            cls = S_UPPER
        elif bp['Alphabetic'][cp] or cp in (0x00A0, 0x05F3):
            cls = S_OLETTER
        elif line[cp] == LINE_CODES['Numeric']:
            cls = S_NUMERIC
        elif cp in (0x002E, 0x2024, 0xFE52, 0xFF0E):
            cls = S_ATERM
        elif bp['STerm'][cp]:
            cls = S_STERM
        elif cp in (0x002C, 0x002D, 0x003A, 0x055D, 0x060C, 0x060D, 0x07F8, 0x1802, 0x1808,
                    0x3001, 0xFE10, 0xFE11, 0xFE13, 0xFE31, 0xFE32, 0xFE50, 0xFE51, 0xFE55,
                    0xFE58, 0xFE63, 0xFF0C, 0xFF0D, 0xFF1A, 0xFF64):
            cls = S_SCONTINUE
        elif cat in ('Ps', 'Pe', 'Pi', 'Pf') or line[cp] == LINE_CODES['Quotation']:
            cls = S_CLOSE
        else:
            cls = S_OTHER
        out[cp] = cls
    return out


def sentence_fallback(cat):
    if cat in ('Mn', 'Mc', 'Me', 'Cf'):
        return S_EXTEND
    if cat == 'Ll':
        return S_LOWER
    if cat in ('Lu', 'Lt'):
        return S_UPPER
    if cat in ('Lm', 'Lo', 'Nl'):
        return S_OLETTER
    if cat == 'Nd':
        return S_NUMERIC
    if cat in ('Pe', 'Pi', 'Pf', 'Po'):
        return S_CLOSE
    return S_OTHER


def two_stage(values):
    blocks, stage1, stage2 = {}, [], []
    for hi in range((MAX_CP + 1) >> 8):
        block = tuple(values[hi << 8:(hi + 1) << 8])
        if block not in blocks:
            blocks[block] = len(stage2)
            stage2.extend(block)
        stage1.append(blocks[block])
    assert len(stage2) < 0x10000
    assert stage1[0] == 0  # the library reads Latin-1 classes straight from stage 2
    return stage1, stage2


def generate(ucd_dir, npm, ctx, problems):
    line = _values(npm['Line_Break'], LINE_CODES, L_XX)
    grapheme = grapheme_classes(ucd_dir, npm, ctx)
    word = word_classes(npm, line)
    sentence = sentence_classes(npm, ctx, line)
    g_ranges = merged_ranges(grapheme, G_ANY)
    w_ranges = merged_ranges(word, W_OTHER)
    gc = ctx['gc']
    explicit = [(cp, sentence[cp]) for cp in range(SENTENCE_LAST + 1)
                if sentence[cp] != sentence_fallback(gc[cp])]
    stage1, stage2 = two_stage(line)
    for name, n in (('grapheme ranges', len(g_ranges)), ('word ranges', len(w_ranges)),
                    ('sentence explicit', len(explicit))):
        want = ctx['expected'][name]
        if want != n:
            problems.append('%s: %d, expected %d' % (name, n, want))

    out = [GENERATED_HEADER.format(
        what='Unicode 5.2 character classes of the break iterators: grapheme clusters, words, '
             'lines and sentences',
        inputs='line-break, word-break, general-category and binary properties of the npm '
               'package unicode-5.2.0; HangulSyllableType.txt (UCD 15.0, kept to what 5.2 '
               'assigned); grapheme and sentence classes follow the 5.2 definitions of UAX #29')]
    out.append('#include "data/BreakTables.h"\n\nnamespace ucd {\n\n')

    def array(ctype, name, items, per_line, fmt):
        out.append(emit_array(ctype, name, items, per_line, fmt))

    rng = lambda r: '{0x%06X, %d, 0}' % r
    array('BreakClassRange', 'kGraphemeClassRanges', g_ranges, 4, rng)
    array('BreakClassRange', 'kWordClassRanges', w_ranges, 4, rng)
    array('SentenceClassEntry', 'kSentenceClasses', explicit, 6, lambda r: '{0x%05X, %d}' % r)
    array('uint16_t', 'kLineBreakStage1', stage1, 12, lambda x: '0x%04X' % x)
    array('uint8_t', 'kLineBreakStage2', stage2, 24, str)
    out.append('}  // namespace ucd\n')
    return ''.join(out)

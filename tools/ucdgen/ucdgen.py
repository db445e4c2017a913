#!/usr/bin/env python3
"""Generates the built-in Unicode 5.2 tables of the text library.

Inputs:
  * the Unicode Character Database as installed by Debian's unicode-data
    package (UCD 15.0, /usr/share/unicode); DerivedAge.txt keeps only the
    code points that Unicode 5.2 had assigned.  Properties that never change
    for an assigned character (decompositions, combining classes, composition
    exclusions, special casing, Hangul syllable types) come from here;
  * data/unicode-5.2.0-properties.json, the exact 5.2 values of the
    properties that later versions changed: general category, script,
    bidirectional class, line-break and word-break classes, mirroring and the
    binary properties used by the break rules.  It is extracted from the npm
    package unicode-5.2.0 by fetch-inputs.sh and committed with its SHA-256
    (the .sha256 file beside it), which is verified before the file is used;
  * Python's stringprep module, which holds the tables of RFC 3454.

Outputs (C++ sources, committed):
  text/data/UnicodeTables.cpp, text/data/BreakTables.cpp,
  text/data/StringPrepTables.cpp

Usage: ucdgen.py [--ucd DIR] [--props52 FILE] [--out DIR] [--check]
With --check nothing is written; the exit status is 1 when a committed file
differs from what the inputs give, 2 when an input is missing or does not
match its checksum, or a table count is off.
"""

import argparse
import hashlib
import json
import os
import sys

import ucdcommon as uc
import ucdbreaks
import ucdstringprep

INPUT_ERROR = 2

# No code point of this range decomposes or has a case mapping.
INERT_FIRST, INERT_LAST = 0x3400, 0xA63F

# Script codes of the text library, in code order (0..92).
SCRIPT_CODES = [
    'Latin', 'Greek', 'Cyrillic', 'Armenian', 'Hebrew', 'Arabic', 'Syriac', 'Thaana',
    'Devanagari', 'Bengali', 'Gurmukhi', 'Gujarati', 'Oriya', 'Tamil', 'Telugu', 'Kannada',
    'Malayalam', 'Sinhala', 'Thai', 'Lao', 'Tibetan', 'Myanmar', 'Georgian', 'Hangul',
    'Ethiopic', 'Khmer', 'Mongolian', 'Hiragana', 'Katakana', 'Bopomofo', 'Han',
    None,  # 31: unassigned
    'Common', 'Inherited',
    'Cherokee', 'Canadian_Aboriginal', 'Ogham', 'Runic', 'Yi', 'Old_Italic', 'Gothic',
    'Deseret', 'Tagalog', 'Hanunoo', 'Buhid', 'Tagbanwa', 'Limbu', 'Tai_Le', 'New_Tai_Lue',
    'Linear_B', 'Ugaritic', 'Shavian', 'Osmanya', 'Cypriot', 'Braille', 'Buginese', 'Coptic',
    'Glagolitic', 'Tifinagh', 'Syloti_Nagri', 'Old_Persian', 'Kharoshthi', 'Balinese',
    'Cuneiform', 'Phoenician', 'Phags_Pa', 'Nko', 'Sundanese', 'Lepcha', 'Ol_Chiki', 'Vai',
    'Saurashtra', 'Kayah_Li', 'Rejang', 'Lycian', 'Carian', 'Lydian', 'Cham', 'Tai_Tham',
    'Tai_Viet', 'Avestan', 'Egyptian_Hieroglyphs', 'Samaritan', 'Lisu', 'Bamum', 'Javanese',
    'Meetei_Mayek', 'Imperial_Aramaic', 'Old_South_Arabian', 'Inscriptional_Parthian',
    'Inscriptional_Pahlavi', 'Old_Turkic', 'Kaithi',
]
SCRIPT_UNASSIGNED = 31

BIDI_CODES = {
    'Left_To_Right': 0, 'Left_To_Right_Embedding': 1, 'Left_To_Right_Override': 2,
    'Right_To_Left': 3, 'Arabic_Letter': 4, 'Right_To_Left_Embedding': 5,
    'Right_To_Left_Override': 6, 'Pop_Directional_Format': 7, 'European_Number': 8,
    'European_Separator': 9, 'European_Terminator': 10, 'Arabic_Number': 11,
    'Common_Separator': 12, 'Nonspacing_Mark': 13, 'Boundary_Neutral': 14,
    'Paragraph_Separator': 15, 'Segment_Separator': 16, 'White_Space': 17, 'Other_Neutral': 18,
}
BIDI_DEFAULT = 18

SPECIAL_CONDITIONS = {
    '': 0, 'Final_Sigma': 1, 'lt After_Soft_Dotted': 2, 'lt More_Above': 3, 'lt': 4,
    'tr': 5, 'az': 6, 'tr After_I': 7, 'az After_I': 8, 'tr Not_Before_Dot': 9,
    'az Not_Before_Dot': 10,
}

# Counts the tables must have.  Where the sound table differs from the count
# of the original layout the reason is given and the count checked is ours.
EXPECTED = {
    'property ranges': 2394,
    'lowercase exceptions': 13,
    'uppercase exceptions': 11,
    'decompositions': 5516,
    'canonical decompositions': 2049,
    'compatibility decompositions': 3467,
    'longest decomposition': 18,
    'composition index': 1016,
    # CompositionExclusions.txt of 5.2 lists 81 code points; all of them are
    # kept, the supplementary ones included, so that NFC never composes one.
    'composition exclusions': 81,
    'special casing rows': 119,
    'mirror pairs': 363,
    'script ranges': 1138,
    # Runs of one class other than ON; the original layout had 879 records
    # for the same data.
    'bidi ranges': 859,
    # Break classes (the original layout had 1370 grapheme and 1213 word
    # ranges and 156 explicit sentence classes; ours follow the 5.2 data).
    'grapheme ranges': 1347,
    'word ranges': 1220,
    'sentence explicit': 697,
    'stringprep mapped to nothing': 27,
    'stringprep case folding': 1371,
    'stringprep prohibited ranges': 32,
    'stringprep unassigned ranges': 396,
}


def check_count(name, actual, problems):
    want = EXPECTED.get(name)
    if want is not None and want != actual:
        problems.append('%s: %d, expected %d' % (name, actual, want))


def load_props52(path):
    """The 5.2 property values, or None (with the reason printed) when the
    file is not the one its committed SHA-256 names."""
    with open(path, 'rb') as f:
        data = f.read()
    with open(path + '.sha256', encoding='utf-8') as f:
        want = f.read().split()[0]
    got = hashlib.sha256(data).hexdigest()
    if got != want:
        print('ucdgen: %s has SHA-256 %s, expected %s' % (path, got, want), file=sys.stderr)
        return None
    return json.loads(data)


# ---------------------------------------------------------------- properties

GC_INDEX = {c: i for i, c in enumerate(
    'Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So'.split())}
GC_LONG = {
    'Uppercase_Letter': 'Lu', 'Lowercase_Letter': 'Ll', 'Titlecase_Letter': 'Lt',
    'Modifier_Letter': 'Lm', 'Other_Letter': 'Lo', 'Nonspacing_Mark': 'Mn',
    'Spacing_Mark': 'Mc', 'Enclosing_Mark': 'Me', 'Decimal_Number': 'Nd',
    'Letter_Number': 'Nl', 'Other_Number': 'No', 'Space_Separator': 'Zs',
    'Line_Separator': 'Zl', 'Paragraph_Separator': 'Zp', 'Control': 'Cc', 'Format': 'Cf',
    'Surrogate': 'Cs', 'Private_Use': 'Co', 'Unassigned': 'Cn', 'Connector_Punctuation': 'Pc',
    'Dash_Punctuation': 'Pd', 'Open_Punctuation': 'Ps', 'Close_Punctuation': 'Pe',
    'Initial_Punctuation': 'Pi', 'Final_Punctuation': 'Pf', 'Other_Punctuation': 'Po',
    'Math_Symbol': 'Sm', 'Currency_Symbol': 'Sc', 'Modifier_Symbol': 'Sk', 'Other_Symbol': 'So',
}


def general_categories(npm):
    gc = ['Cn'] * (uc.MAX_CP + 1)
    for name, short in GC_LONG.items():
        for first, last in npm['General_Category'].get(name, []):
            for cp in range(first, last + 1):
                gc[cp] = short
    return gc


def simple_case(ucd, assigned52):
    """Simple mappings of 5.2 characters; a mapping whose target 5.2 did not
    have was added by a later version and is dropped."""
    lower, upper, title = {}, {}, {}
    for cp, fields in ucd.items():
        if not assigned52[cp]:
            continue
        for col, table in ((13, lower), (12, upper), (14, title)):
            if fields[col]:
                target = int(fields[col], 16)
                if assigned52[target]:
                    table[cp] = target
        if cp in upper and cp not in title and not fields[14]:
            title[cp] = upper[cp]
    return lower, upper, title


def property_words(gc, ccc, lower, upper, title):
    """Returns (words, lower exceptions, upper exceptions, extra case ranges)."""
    words = [0] * (uc.MAX_CP + 1)
    lower_exc, upper_exc, extra = {}, {}, {}

    def fits14(d):
        return -8192 <= d <= 8191 and d != 0

    def fits6(d):
        return -32 <= d <= 31

    for cp in range(uc.MAX_CP + 1):
        cat = gc[cp]
        lo = lower.get(cp, cp)
        up = upper.get(cp, cp)
        ti = title.get(cp, cp)
        cls = ccc.get(cp, 0)
        if cat == 'Lu' and up == cp and ti == cp and lo == cp + 1 and \
                gc[cp + 1] == 'Ll' and upper.get(cp + 1) == cp and title.get(cp + 1, cp) == cp:
            words[cp] = (30 + (cp & 1)) << 9
        elif cat == 'Ll' and lo == cp and up == cp - 1 and ti == cp - 1 and \
                gc[cp - 1] == 'Lu' and lower.get(cp - 1) == cp:
            words[cp] = (30 + ((cp - 1) & 1)) << 9
        elif cat == 'Lu' and ti != cp:
            assert fits6(lo - cp) and fits6(ti - cp) and up == cp, hex(cp)
            words[cp] = 0xE000 | ((ti - cp) & 0x3F) << 6 | ((lo - cp) & 0x3F)
        elif cat == 'Ll' and ti != up:
            assert fits6(up - cp) and fits6(ti - cp) and lo == cp, hex(cp)
            words[cp] = 0xD000 | ((ti - cp) & 0x3F) << 6 | ((up - cp) & 0x3F)
        elif cat == 'Lt':
            assert fits6(lo - cp) and fits6(up - cp) and ti == cp, hex(cp)
            words[cp] = 0xC000 | ((lo - cp) & 0x3F) << 6 | ((up - cp) & 0x3F)
        elif cat == 'Lu':
            assert up == cp and cls == 0
            if fits14(lo - cp):
                words[cp] = 0x8000 | ((lo - cp) & 0x3FFF)
            else:
                words[cp] = 0x8000
                if lo != cp:
                    lower_exc[cp] = lo
        elif cat == 'Ll':
            assert lo == cp and cls == 0
            if fits14(up - cp):
                words[cp] = 0x4000 | ((up - cp) & 0x3FFF)
            else:
                words[cp] = 0x4000
                if up != cp:
                    upper_exc[cp] = up
        else:
            words[cp] = GC_INDEX[cat] << 9 | cls
            nl = cat == 'Nl' and 0x2160 <= cp <= 0x217F
            if (lo != cp or up != cp or ti != cp) and not nl:
                # Case mappings the property word cannot carry.
                assert ti == up
                extra[cp] = (lo - cp, up - cp)
            if nl:
                want = (cp + 16, cp, cp) if cp < 0x2170 else (cp, cp - 16, cp - 16)
                assert (lo, up, ti) == want, hex(cp)
    return words, lower_exc, upper_exc, extra


def extra_case_ranges(extra):
    out = []
    for cp in sorted(extra):
        lo, up = extra[cp]
        if out and out[-1][1] == cp - 1 and out[-1][2:] == [lo, up]:
            out[-1][1] = cp
        else:
            out.append([cp, cp, lo, up])
    return out


# ----------------------------------------------------------- decompositions

def decompositions(ucd, assigned52):
    decomp = {}
    for cp, fields in ucd.items():
        if not assigned52[cp] or not fields[5] or 0xAC00 <= cp <= 0xD7A3:
            continue
        text = fields[5]
        compat = text.startswith('<')
        if compat:
            text = text.split('>', 1)[1]
        decomp[cp] = (compat, [int(x, 16) for x in text.split()])
    return decomp


def full_decomposition(cp, decomp, compat):
    entry = decomp.get(cp)
    if entry is None or (entry[0] and not compat):
        return [cp]
    out = []
    for c in entry[1]:
        out.extend(full_decomposition(c, decomp, compat))
    return out


def utf16(cps):
    out = []
    for cp in cps:
        if cp >= 0x10000:
            cp -= 0x10000
            out += [0xD800 | cp >> 10, 0xDC00 | (cp & 0x3FF)]
        else:
            out.append(cp)
    return out


def composition_exclusions(ucd_dir, assigned52):
    out = []
    for fields in uc.read_fields(os.path.join(ucd_dir, 'CompositionExclusions.txt')):
        cp = int(fields[0], 16)
        if assigned52[cp]:
            out.append(cp)
    return sorted(out)


def special_casing(ucd_dir, assigned52):
    rows = []
    for fields in uc.read_fields(os.path.join(ucd_dir, 'SpecialCasing.txt')):
        cp = int(fields[0], 16)
        if not assigned52[cp]:
            continue
        cond = fields[4].strip() if len(fields) > 4 else ''
        cols = []
        for col in (1, 2, 3):
            units = utf16(int(x, 16) for x in fields[col].split())
            assert len(units) <= 3
            cols.append(units + [0] * (3 - len(units)))
        rows.append((cp, SPECIAL_CONDITIONS[cond], cols))
    rows.sort(key=lambda r: r[0])  # stable: file order within a code point
    return rows


# ------------------------------------------------------------------ scripts

def scripts(npm):
    values = [SCRIPT_UNASSIGNED] * (uc.MAX_CP + 1)
    for name, ranges in npm['Script'].items():
        code = SCRIPT_CODES.index(name)
        for first, last in ranges:
            for cp in range(first, last + 1):
                values[cp] = code
    return values


# Scripts the platform's fonts give to their presentation forms in the
# private-use area: (last code point, script).
PRIVATE_USE_SCRIPTS = [
    (0xEEB7, 30), (0xF09B, 14), (0xF1EA, 15), (0xF6FF, SCRIPT_UNASSIGNED), (0xF700, 18),
    (0xF8FF, 30),
]


def bidi_ranges(npm):
    values = [BIDI_DEFAULT] * (uc.MAX_CP + 1)
    for name, ranges in npm['Bidi_Class'].items():
        for first, last in ranges:
            for cp in range(first, last + 1):
                values[cp] = BIDI_CODES[name]
    out = []
    start = 0
    for cp in range(1, len(values) + 1):
        if cp == len(values) or values[cp] != values[start]:
            if values[start] != BIDI_DEFAULT:
                out.append((start, cp, 1 << values[start]))
            start = cp
    return out, values


# ------------------------------------------------------------ output helpers

def hex4(x):
    return '0x%04X' % x


def header(what, inputs):
    return uc.GENERATED_HEADER.format(what=what, inputs=inputs)


def unicode_tables(ucd_dir, npm, problems):
    ucd = uc.read_unicode_data(ucd_dir)
    assigned52 = uc.assigned_in(ucd_dir, (5, 2))
    gc = general_categories(npm)
    ccc = {cp: int(f[3]) for cp, f in ucd.items() if assigned52[cp] and int(f[3])}
    lower, upper, title = simple_case(ucd, assigned52)
    words, lower_exc, upper_exc, extra = property_words(gc, ccc, lower, upper, title)
    # Gap-free up to U+10FFFF: the last record is the unassigned tail.
    prop_ranges = uc.merged_ranges(words)
    check_count('property ranges', len(prop_ranges), problems)
    check_count('lowercase exceptions', len(lower_exc), problems)
    check_count('uppercase exceptions', len(upper_exc), problems)

    decomp = decompositions(ucd, assigned52)
    # The library answers U+0000..U+009F and U+3400..U+A63F without a look-up.
    for cp in decomp:
        assert cp > 0x9F and not INERT_FIRST <= cp <= INERT_LAST, hex(cp)
    for table in (lower, upper, title):
        assert not any(INERT_FIRST <= cp <= INERT_LAST for cp in table)
    n_canon = sum(1 for c, d in decomp.values() if not c)
    check_count('decompositions', len(decomp), problems)
    check_count('canonical decompositions', n_canon, problems)
    check_count('compatibility decompositions', len(decomp) - n_canon, problems)
    longest = max(len(full_decomposition(cp, decomp, True)) for cp in decomp)
    check_count('longest decomposition', longest, problems)
    records, text = [], []
    for cp in sorted(decomp):
        compat, cps = decomp[cp]
        units = utf16(cps)
        records.append((cp, len(text) | len(cps) << 16 | (1 << 24 if compat else 0)))
        text.extend(units)
    assert len(text) < 0x10000
    index = sorted((i for i, (cp, info) in enumerate(records)
                    if not info >> 24 and len(decomp[cp][1]) == 2),
                   key=lambda i: tuple(decomp[records[i][0]][1]))
    check_count('composition index', len(index), problems)
    exclusions = composition_exclusions(ucd_dir, assigned52)
    check_count('composition exclusions', len(exclusions), problems)
    rows = special_casing(ucd_dir, assigned52)
    check_count('special casing rows', len(rows), problems)

    mirrors = sorted(npm['Bidi_Mirroring_Glyph']) + [(0xFFFF, 0xFFFF)]
    assert all(a < 0x10000 and b < 0x10000 for a, b in mirrors)
    check_count('mirror pairs', len(mirrors), problems)

    script_values = scripts(npm)
    script_ranges = uc.merged_ranges(script_values, SCRIPT_UNASSIGNED)
    check_count('script ranges', len(script_ranges), problems)
    bidi, _ = bidi_ranges(npm)
    check_count('bidi ranges', len(bidi), problems)

    out = [header('Unicode 5.2 character properties, decompositions, case mappings, '
                  'mirroring and scripts',
                  'UnicodeData.txt, DerivedAge.txt, CompositionExclusions.txt, SpecialCasing.txt '
                  '(UCD 15.0, kept to what 5.2 assigned); general category, scripts, '
                  'bidirectional classes and mirroring of the npm package unicode-5.2.0')]
    out.append('#include "data/UnicodeTables.h"\n\nnamespace ucd {\n\n')
    out.append(uc.emit_array('PropertyRange', 'kPropertyRanges', prop_ranges, 4,
                          lambda r: '{0x%06X, 0x%04X, 0}' % r))
    out.append(uc.emit_array('CasePair', 'kLowercaseExceptions', sorted(lower_exc.items()), 4,
                          lambda r: '{0x%05X, 0x%05X}' % r))
    out.append(uc.emit_array('CasePair', 'kUppercaseExceptions', sorted(upper_exc.items()), 4,
                          lambda r: '{0x%05X, 0x%05X}' % r))
    out.append(uc.emit_array('CaseExtraRange', 'kCaseExtraRanges', extra_case_ranges(extra), 2,
                          lambda r: '{0x%05X, 0x%05X, %d, %d}' % tuple(r)))
    out.append(uc.emit_array('DecompositionRecord', 'kDecompositions', records, 4,
                          lambda r: '{0x%05X, 0x%08X}' % r))
    out.append(uc.emit_array('uint16_t', 'kDecompositionText', text, 10, hex4))
    out.append(uc.emit_array('uint16_t', 'kCompositionIndex', index, 12, str))
    out.append(uc.emit_array('uint32_t', 'kCompositionExclusions', exclusions, 8,
                          lambda x: '0x%05X' % x))
    out.append(uc.emit_array('SpecialCasingRow', 'kSpecialCasing', rows, 1,
                          lambda r: '{0x%04X, %d, {%s}, {%s}, {%s}}' % (
                              r[0], r[1], ', '.join(map(hex4, r[2][0])),
                              ', '.join(map(hex4, r[2][1])), ', '.join(map(hex4, r[2][2])))))
    out.append(uc.emit_array('MirrorPair', 'kMirrorPairs', mirrors, 6,
                          lambda r: '{0x%04X, 0x%04X}' % tuple(r)))
    out.append(uc.emit_array('ScriptRange', 'kScriptRanges', script_ranges, 4,
                          lambda r: '{0x%06X, %d}' % r))
    out.append(uc.emit_array('PrivateUseScript', 'kPrivateUseScripts', PRIVATE_USE_SCRIPTS, 4,
                          lambda r: '{0x%04X, %d}' % r))
    out.append(uc.emit_array('BidiRange', 'kBidiRanges', bidi, 3,
                          lambda r: '{0x%06X, 0x%06X, 0x%05X}' % r))
    out.append('}  // namespace ucd\n')
    context = {'gc': gc, 'ucd': ucd, 'assigned52': assigned52, 'decomp': decomp,
               'script': script_values, 'expected': EXPECTED}
    return ''.join(out), context


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.normpath(os.path.join(here, '..', '..'))
    ap = argparse.ArgumentParser()
    ap.add_argument('--ucd', default='/usr/share/unicode')
    ap.add_argument('--props52', default=os.path.join(here, 'data', 'unicode-5.2.0-properties.json'))
    ap.add_argument('--out', default=os.path.join(repo, 'text', 'data'))
    ap.add_argument('--check', action='store_true')
    args = ap.parse_args()

    needed = [os.path.join(args.ucd, f) for f in (
        'UnicodeData.txt', 'DerivedAge.txt', 'CompositionExclusions.txt', 'SpecialCasing.txt',
        'HangulSyllableType.txt')]
    needed += [args.props52, args.props52 + '.sha256']
    missing = [p for p in needed if not os.path.exists(p)]
    if missing:
        print('ucdgen: missing input: %s (the UCD comes from the Debian package unicode-data)'
              % ', '.join(missing), file=sys.stderr)
        return INPUT_ERROR

    npm = load_props52(args.props52)
    if npm is None:
        return INPUT_ERROR
    problems = []
    files = {}
    files['UnicodeTables.cpp'], context = unicode_tables(args.ucd, npm, problems)
    files['BreakTables.cpp'] = ucdbreaks.generate(args.ucd, npm, context, problems)
    files['StringPrepTables.cpp'] = ucdstringprep.generate(problems, EXPECTED)
    if problems:
        print('ucdgen: counts differ:\n  ' + '\n  '.join(problems), file=sys.stderr)
        return INPUT_ERROR

    status = 0
    for name, content in files.items():
        path = os.path.join(args.out, name)
        if args.check:
            try:
                with open(path, encoding='utf-8') as f:
                    same = f.read() == content
            except OSError:
                same = False
            if not same:
                print('ucdgen: %s is not what the inputs give; run tools/ucdgen/ucdgen.py' % path,
                      file=sys.stderr)
                status = 1
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(content)
    return status


if __name__ == '__main__':
    sys.exit(main())

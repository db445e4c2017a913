"""Tables of RFC 3454 string preparation, taken from Python's stringprep module."""

import stringprep

from ucdcommon import GENERATED_HEADER, MAX_CP, emit_array


def _ranges(test):
    out = []
    for cp in range(MAX_CP + 1):
        if test(cp):
            if out and out[-1][1] == cp - 1:
                out[-1][1] = cp
            else:
                out.append([cp, cp])
    return out


PREP_LAST_ALLOWED = 0xEFFFD


def _prohibited(cp):
    c = chr(cp)
    return (stringprep.in_table_c12(c) or stringprep.in_table_c22(c) or
            stringprep.in_table_c3(c) or stringprep.in_table_c4(c) or
            stringprep.in_table_c5(c) or stringprep.in_table_c6(c) or
            stringprep.in_table_c7(c) or stringprep.in_table_c8(c) or
            stringprep.in_table_c9(c))


def _unassigned(cp):
    return stringprep.in_table_a1(chr(cp))


def generate(problems, expected):
    def check(name, n):
        if expected[name] != n:
            problems.append('%s: %d, expected %d' % (name, n, expected[name]))

    nothing = [cp for cp in range(0x10000) if stringprep.in_table_b1(chr(cp))]
    check('stringprep mapped to nothing', len(nothing))
    # Table B.2 covers the characters of Unicode 3.2 only; the module's
    # mapping of later characters comes from Python's own, newer data.
    mappings, text = [], []
    for cp in range(MAX_CP + 1):
        if 0xD800 <= cp <= 0xDFFF or stringprep.in_table_a1(chr(cp)):
            continue
        m = stringprep.map_table_b2(chr(cp))
        if m != chr(cp) and not any(stringprep.in_table_a1(x) for x in m):
            mappings.append((cp, len(text) << 16 | len(m)))
            text.extend(ord(x) for x in m)
    check('stringprep case folding', len(mappings))
    # Everything above U+EFFFD is refused before the table is consulted.
    prohibited = _ranges(lambda cp: cp <= PREP_LAST_ALLOWED and _prohibited(cp))
    check('stringprep prohibited ranges', len(prohibited))
    unassigned = _ranges(_unassigned)
    check('stringprep unassigned ranges', len(unassigned))

    out = [GENERATED_HEADER.format(
        what='RFC 3454 string preparation tables: B.1, B.2, C.1.2 to C.9 (one list), A.1',
        inputs="Python's stringprep module (Unicode 3.2)")]
    out.append('#include "data/StringPrepTables.h"\n\nnamespace ucd {\n\n')

    def array(ctype, name, items, per_line, fmt):
        out.append(emit_array(ctype, name, items, per_line, fmt))

    array('uint16_t', 'kPrepMapToNothing', nothing, 8, lambda x: '0x%04X' % x)
    array('PrepMapping', 'kPrepCaseFolding', mappings, 4, lambda r: '{0x%05X, 0x%08X}' % r)
    array('uint32_t', 'kPrepCaseFoldingText', text, 8, lambda x: '0x%05X' % x)
    array('PrepRange', 'kPrepProhibited', prohibited, 4, lambda r: '{0x%05X, 0x%05X}' % tuple(r))
    array('PrepRange', 'kPrepUnassigned', unassigned, 4, lambda r: '{0x%05X, 0x%05X}' % tuple(r))
    out.append('}  // namespace ucd\n')
    return ''.join(out)

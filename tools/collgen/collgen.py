#!/usr/bin/env python3
"""collgen: builds the built-in "coll" collation blocks of the text library.

Inputs
  allkeys.txt        the Unicode Collation Algorithm's default table (DUCET),
                     Debian package unicode-data (/usr/share/unicode/allkeys.txt)
  UnicodeData.txt    canonical decompositions and general categories, same package
  collation/*.xml    CLDR collation rules, Debian package unicode-cldr-core
                     (/usr/share/unicode/cldr/common/collation)

Outputs (text/data/)
  CollBlocks.h             declarations of every block and its size
  CollBlock<Tag>.cpp       one big-endian "coll" block per file

Block format: 44-byte header, entry table {code point, element or marker}
sorted by code point, optional direct table of uint16 primaries, expansion
words (bit 0 ends a list), contraction cells {n, default} + n pairs
{next code point, element or expansion marker}. An element is primary << 16 |
secondary << 7 | tertiary << 2 | variable << 1 | last.

Repertoire of the root block
  The collator decomposes every code point from U+00C0 on canonically before
  it looks anything up, and gives every code point that no block holds an
  implicit weight from its code point.  The root therefore carries only code
  points without a canonical decomposition, from these blocks:
    U+0000..U+052F  Latin, IPA, spacing modifiers, combining marks, Greek,
                    Cyrillic
    U+0E00..U+0EFF  Thai and Lao (prevowel contractions are left out: the
                    collator exchanges a prevowel with the following letter)
    U+1E00..U+1EFF  Latin Extended Additional
    U+2000..U+20CF  general punctuation, super- and subscripts, currency
    U+3000..U+303F  CJK symbols and punctuation
    U+FF00..U+FFEF  halfwidth and fullwidth forms
  plus the DUCET contractions whose code points all lie in it (l/L with the
  middle dot, Cyrillic short i).  Everything else (Arabic, Hebrew, Indic,
  Hangul jamo, ideographs, ...) sorts by implicit weights, in code point order
  after every letter of the repertoire.

Primary weights
  The DUCET primaries in use are renumbered densely from 0x0200, in their
  DUCET order.  Where a tailoring inserts letters before or after a root
  primary, the numbering leaves exactly as many free values there as the
  tailoring that inserts most needs; all tailorings share the root numbering.
  The pinyin order puts the ideographs U+4E00..U+9FA5 between the digits and
  the Latin letters (the CLDR rules reorder Han first among the scripts).
  Secondary and tertiary weights are DUCET's (9 and 5 bits are enough).

Tailorings (locale index of the collator -> rules)
  zh  CLDR "pinyin" (long list), its ideographs of U+4E00..U+9FA5 in the
      direct table; the tone-marked vowels of two code points as contractions
  es  CLDR "standard"          tr  CLDR "standard"       af  CLDR "standard"
  ca  CLDR traditional rules (proposed "standard": ch and ll as letters)
  cs, hu, pl, ro, hr, sq, sk, sl  CLDR "standard"
  The blocks hold contractions of two code points only (after canonical
  decomposition).  Rules whose strings are longer are left out and listed on
  stderr: Hungarian "dzs" and the double consonants ("ccs/cs" ...), Croatian
  "dž" (d, z, caron), Catalan "l·l", the pinyin vowels with two marks.  Script
  reordering other than Han for pinyin is not carried.
  Tertiary weights of tailored strings follow their case: 2 for a lowercase
  start, 8 for an uppercase start, the next free value for further variants.

Checks (the generator fails when one does not hold)
  - the entry counts of the blocks (table EXPECTED_ENTRIES);
  - no two letters of the repertoire (nor two tailored strings) get the same
    elements at all three levels unless they are canonically equivalent;
  - every block passes the structural validation the library applies.

Usage
  collgen.py --out DIR      write the outputs into DIR
  collgen.py --check DIR    regenerate in memory and compare with DIR
                            (exit 0 same, 1 different, 2 inputs missing)
"""

import argparse
import os
import re
import struct
import sys
import unicodedata  # noqa: F401  (only for names in diagnostics)

UNICODE_DIR = os.environ.get("COLLGEN_UNICODE_DIR", "/usr/share/unicode")
CLDR_DIR = os.environ.get("COLLGEN_CLDR_DIR",
                          "/usr/share/unicode/cldr/common/collation")

ROOT_RANGES = [(0x0000, 0x052F), (0x0E00, 0x0EFF), (0x1E00, 0x1EFF),
               (0x2000, 0x20CF), (0x3000, 0x303F), (0xFF00, 0xFFEF)]
PREVOWELS = set(range(0x0E40, 0x0E45)) | set(range(0x0EC0, 0x0EC5))
PINYIN_FIRST, PINYIN_END = 0x4E00, 0x9FA6   # direct range of "zh"
FIRST_PRIMARY = 0x0200

# Block tag -> (CLDR file, collation type, alt attribute or None)
TAILORINGS = [
    ("zh", "zh", "pinyin", None),
    ("es", "es", "standard", None),
    ("tr", "tr", "standard", None),
    ("ca", "ca", "standard", "proposed"),
    ("af", "af", "standard", None),
    ("cs", "cs", "standard", None),
    ("hu", "hu", "standard", None),
    ("pl", "pl", "standard", None),
    ("ro", "ro", "standard", None),
    ("hr", "hr", "standard", None),
    ("sq", "sq", "standard", None),
    ("sk", "sk", "standard", None),
    ("sl", "sl", "standard", None),
]

# Entry counts the blocks must have: a letter more or less in a tailoring is
# a fault of the rules or of their reading.  "hr" lacks the two cells for d/D
# that "dž" would need (a contraction of three code points, which the format
# cannot hold).  The root and "zh" counts follow from the repertoire above;
# "zh" holds the vowels with tone marks (a A e E i I m M n N o O u U) and
# U+3007, U+3038..U+303A, which the pinyin list also names.
EXPECTED_ENTRIES = {
    "es": 2, "tr": 12, "ca": 4, "af": 1, "cs": 8, "hu": 20, "pl": 16,
    "ro": 8, "hr": 21, "sq": 22, "sk": 12, "sl": 8,
    "root": 1639, "zh": 18,
}

EXPANSION_MARKER = 0xFFE00000
CONTRACTION_MARKER = 0xFFF00000
HEADER_BYTES = 44


def fail(msg):
    sys.stderr.write("collgen: %s\n" % msg)
    sys.exit(2)


# ---------------------------------------------------------------- Unicode data

class Ucd:
    def __init__(self, path):
        self.decomp = {}
        self.category = {}
        self.ccc = {}
        first = None
        for line in open(path, encoding="utf-8"):
            f = line.rstrip("\n").split(";")
            cp = int(f[0], 16)
            if f[1].endswith(", First>"):
                first = cp
                continue
            if f[1].endswith(", Last>"):
                for c in range(first, cp + 1):
                    self.category[c] = f[2]
                continue
            self.category[cp] = f[2]
            if f[3] != "0":
                self.ccc[cp] = int(f[3])
            if f[5] and not f[5].startswith("<"):
                self.decomp[cp] = [int(x, 16) for x in f[5].split()]

    def nfd(self, cps):
        out = []
        for cp in cps:
            if 0xAC00 <= cp <= 0xD7A3:
                s = cp - 0xAC00
                out += [0x1100 + s // 588, 0x1161 + (s % 588) // 28]
                if s % 28:
                    out.append(0x11A7 + s % 28)
            elif cp in self.decomp:
                out += self.nfd(self.decomp[cp])
            else:
                out.append(cp)
        # canonical ordering
        changed = True
        while changed:
            changed = False
            for i in range(len(out) - 1):
                a, b = self.ccc.get(out[i], 0), self.ccc.get(out[i + 1], 0)
                if b and a > b:
                    out[i], out[i + 1] = out[i + 1], out[i]
                    changed = True
        return out


# ---------------------------------------------------------------- DUCET

CE_RE = re.compile(r"\[([.*])([0-9A-F]{4,5})\.([0-9A-F]{4})\.([0-9A-F]{4})\]")


def read_allkeys(path):
    table = {}
    for line in open(path, encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line or line.startswith("@"):
            continue
        cps, ces = line.split(";")
        key = tuple(int(x, 16) for x in cps.split())
        table[key] = [(int(p, 16), int(s, 16), int(t, 16), v == "*")
                      for v, p, s, t in CE_RE.findall(ces)]
    return table


def in_root_ranges(cp):
    return any(lo <= cp <= hi for lo, hi in ROOT_RANGES)


# A collation element before numbering: primary is ("root", ducet) for a root
# primary, ("new", token) for a tailored one, or 0.
class CE:
    __slots__ = ("p", "s", "t", "v")

    def __init__(self, p, s, t, v=False):
        self.p, self.s, self.t, self.v = p, s, t, v

    def key(self):
        return (self.p, self.s, self.t, self.v)

    def copy(self):
        return CE(self.p, self.s, self.t, self.v)


def root_ce(d):
    p, s, t, v = d
    return CE(("root", p) if p else 0, s, t, v)


class Root:
    """The root repertoire: single code points and contractions."""

    def __init__(self, ucd, allkeys):
        self.singles = {}       # cp -> [CE]
        self.pairs = {}         # cp -> {next cp -> [CE]}
        for key, ces in allkeys.items():
            if not all(in_root_ranges(c) for c in key):
                continue
            if len(key) == 1:
                cp = key[0]
                if cp >= 0xC0 and cp in ucd.decomp:
                    continue          # the collator decomposes it
                self.singles[cp] = [root_ce(c) for c in ces]
            else:
                if key[0] in PREVOWELS:
                    continue          # handled by the prevowel exchange
                nfd = ucd.nfd(list(key))
                if len(nfd) != 2:
                    continue
                self.pairs.setdefault(nfd[0], {})[nfd[1]] = [root_ce(c) for c in ces]
        self.ducet_primaries = set()
        for ces in list(self.singles.values()) + [
                ces for m in self.pairs.values() for ces in m.values()]:
            for ce in ces:
                if ce.p:
                    self.ducet_primaries.add(ce.p[1])


# ---------------------------------------------------------------- CLDR rules

def extract_rules(tag, fname, ctype, alt):
    text = open(os.path.join(CLDR_DIR, fname + ".xml"), encoding="utf-8").read()
    for m in re.finditer(r"<collation\b([^>]*)>(.*?)</collation\s*>", text, re.S):
        attrs, body = m.group(1), m.group(2)
        t = re.search(r"type\s*=\s*['\"]([^'\"]+)['\"]", attrs)
        a = re.search(r"alt\s*=\s*['\"]([^'\"]+)['\"]", attrs)
        if not t or t.group(1) != ctype:
            continue
        if (a.group(1) if a else None) != alt:
            continue
        cr = re.search(r"<!\[CDATA\[(.*?)\]\]>", body, re.S)
        return cr.group(1) if cr else ""
    fail("no collation %s/%s in %s.xml" % (ctype, alt, fname))


def unescape(s):
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), s)


def tokenize(rules):
    """Yields ('reset', before_level or 0, text), ('rel', strength, star,
    text, extension) and ('option', text)."""
    toks = []
    i, n = 0, len(rules)
    rel_re = re.compile(r"(<<<|<<|<|=)(\*?)")

    def read_text(i):
        out = []
        while i < n:
            c = rules[i]
            if c == "'":
                j = rules.index("'", i + 1)
                out.append(unescape(rules[i + 1:j]) if j > i + 1 else "'")
                i = j + 1
            elif c == "\\" and rules[i + 1] == "u":
                out.append(chr(int(rules[i + 2:i + 6], 16)))
                i += 6
            elif c.isspace() or c in "&<=#[/|":
                break
            else:
                out.append(c)
                i += 1
        return "".join(out), i

    while i < n:
        c = rules[i]
        if c.isspace():
            i += 1
        elif c == "#":
            while i < n and rules[i] != "\n":
                i += 1
        elif c == "[":
            j = rules.index("]", i)
            opt = rules[i + 1:j].strip()
            i = j + 1
            m = re.match(r"before\s+(\d)", opt)
            if m and toks and toks[-1][0] == "reset-pending":
                toks[-1] = ("reset-pending", int(m.group(1)))
            elif opt.startswith("last regular") and toks and toks[-1][0] == "reset-pending":
                toks[-1] = ("reset-last-regular",)
            else:
                toks.append(("option", opt))
        elif c == "&":
            toks.append(("reset-pending", 0))
            i += 1
        elif c in "<=":
            m = rel_re.match(rules, i)
            op, star = m.group(1), bool(m.group(2))
            i = m.end()
            while i < n and rules[i] in " \t":
                i += 1
            text, i = read_text(i)
            ext = ""
            while i < n and rules[i] in " \t":
                i += 1
            if i < n and rules[i] == "/":
                i += 1
                while i < n and rules[i] in " \t":
                    i += 1
                ext, i = read_text(i)
            strength = {"<": 1, "<<": 2, "<<<": 3, "=": 4}[op]
            toks.append(("rel", strength, star, text, ext))
        else:
            text, j = read_text(i)
            if j == i:
                fail("cannot parse rules near %r" % rules[i:i + 20])
            i = j
            if toks and toks[-1][0] == "reset-pending":
                toks[-1] = ("reset", toks[-1][1], text)
            elif toks and toks[-1][0] == "reset-last-regular":
                toks[-1] = ("reset-last", text)
            else:
                fail("text outside a rule: %r" % text)
    return toks


# ---------------------------------------------------------------- tailoring

class Tailoring:
    """Applies one locale's rules on top of the root.

    New primaries are tokens in ordered lists hung before or after a root
    primary (gaps), resolved to numbers once every locale has been applied.
    """

    def __init__(self, tag, root, ucd, gaps, log):
        self.tag, self.root, self.ucd, self.gaps, self.log = tag, root, ucd, gaps, log
        self.strings = {}      # tuple(nfd) -> [CE]
        self.order = []        # tailored strings in rule order
        self.skipped = []
        self.identical = set()  # strings made equal to another by "="
        self.resets_left_out = 0

    # ---- lookups
    def lookup(self, cps):
        """The elements of a code point string under this tailoring so far."""
        cps = list(cps)
        out = []
        i = 0
        while i < len(cps):
            if i + 1 < len(cps) and tuple(cps[i:i + 2]) in self.strings:
                out += [c.copy() for c in self.strings[tuple(cps[i:i + 2])]]
                i += 2
                continue
            if i + 1 < len(cps) and cps[i + 1] in self.root.pairs.get(cps[i], {}):
                out += [c.copy() for c in self.root.pairs[cps[i]][cps[i + 1]]]
                i += 2
                continue
            if (cps[i],) in self.strings:
                out += [c.copy() for c in self.strings[(cps[i],)]]
                i += 1
                continue
            if cps[i] in self.root.singles:
                out += [c.copy() for c in self.root.singles[cps[i]]]
                i += 1
                continue
            return None
        return out

    def new_token(self, where, anchor_token):
        """A new primary immediately after (where = 'after') or before the
        anchor, which is a root primary ('root', p) or a new token."""
        tok = ("new", self.tag, len(self.gaps.tokens))
        self.gaps.insert(tok, where, anchor_token)
        return tok

    # ---- rules
    def apply(self, toks):
        prev = None        # CE list of the previous item in the chain
        prev_str = None
        before = 0
        tert_group = []    # strings of the current tertiary group
        sec_chain = None   # for [before 2]: secondaries still to hand out
        reset_last = False
        pending = None     # strength of a left-out item, passed to the next one
        i = 0
        while i < len(toks):
            tok = toks[i]
            kind = tok[0]
            if kind == "option":
                opt = tok[1]
                if opt.startswith("import"):
                    m = re.match(r"import\s+(\w+)-u-co-([\w-]+)", opt)
                    if m and m.group(1) == self.tag and m.group(2) == "private-pinyin":
                        self.apply(tokenize(extract_rules(self.tag, self.tag,
                                                          "private-pinyin", None)))
                    else:
                        self.log("%s: option [%s] not carried" % (self.tag, opt))
                elif opt.startswith("reorder"):
                    if not (self.tag == "zh" and opt.split()[1:] == ["Hani"]):
                        self.log("%s: option [%s] not carried" % (self.tag, opt))
                else:
                    self.log("%s: option [%s] not carried" % (self.tag, opt))
                i += 1
                continue
            if kind in ("reset", "reset-last", "reset-last-regular"):
                reset_last = kind != "reset"
                if reset_last:
                    # Han goes between the digits and the Latin letters.
                    text = "a"
                    before = 1
                else:
                    before, text = tok[1], tok[2]
                cps = self.ucd.nfd([ord(c) for c in text])
                prev = self.lookup(cps)
                prev_str = tuple(cps)
                if prev is None or len([c for c in prev if c.p]) != 1:
                    if self.tag != "zh":
                        self.log("%s: reset to %r not carried" % (self.tag, text))
                    self.resets_left_out += 1
                    prev = None
                tert_group = [prev_str]
                sec_chain = None
                pending = None
                if before == 2 and prev is not None:
                    n = 0
                    j = i + 1
                    while j < len(toks) and toks[j][0] == "rel":
                        n += toks[j][1] == 2
                        j += 1
                    sec_chain = prev[0].s - n
                i += 1
                continue
            # relation
            _, strength, star, text, ext = tok
            items = list(text) if star else [text]
            for item in items:
                cps = self.ucd.nfd([ord(c) for c in item])
                skip = None
                if prev is None:
                    skip = "no reset"
                elif ext:
                    skip = "extension /%s" % ext
                elif any(0xFDD0 <= c <= 0xFDEF for c in cps):
                    skip = "index character"
                elif len(cps) > 2:
                    skip = "%d code points" % len(cps)
                elif len(cps) == 1 and 0x3400 <= cps[0] <= 0x2FFFF and not (
                        PINYIN_FIRST <= cps[0] < PINYIN_END):
                    skip = "ideograph outside the direct range"
                elif len(cps) == 1 and not (PINYIN_FIRST <= cps[0] < PINYIN_END) and \
                        cps[0] not in self.root.singles and (cps[0],) not in self.strings:
                    skip = "outside the repertoire"
                if skip:
                    self.skipped.append((item, skip))
                    if prev is not None:
                        # The next item takes over the relation of the left-out
                        # one, so that its variants do not fall onto the reset.
                        pending = strength if pending is None else min(pending, strength)
                    continue
                if pending is not None:
                    strength, pending = min(strength, pending), None
                ces = self.make_ces(strength, before, prev, prev_str, cps, tert_group,
                                    sec_chain)
                if strength == 2 and sec_chain is not None:
                    sec_chain += 1
                if strength <= 2:
                    tert_group = [tuple(cps)]
                elif strength == 3:
                    tert_group.append(tuple(cps))
                self.strings[tuple(cps)] = ces
                self.order.append(tuple(cps))
                if strength == 4:
                    self.identical.add(tuple(cps))
                prev, prev_str = ces, tuple(cps)
                before = 0 if strength == 1 else before
            i += 1

    def make_ces(self, strength, before, prev, prev_str, cps, tert_group, sec_chain):
        base = [c for c in prev if c.p][0]
        if strength == 4:
            return [c.copy() for c in prev]
        if strength == 1:
            tok = self.new_token("before" if before == 1 else "after", base.p)
            return [CE(tok, 0x20, self.case_tertiary(cps, [], 0), False)]
        if strength == 2:
            if sec_chain is not None and before == 2:
                s = sec_chain
            else:
                s = base.s + 1
            return [CE(base.p, s, self.case_tertiary(cps, [], 0), False)]
        # tertiary
        t = self.case_tertiary(cps, tert_group, base.t + 1)
        return [CE(base.p, base.s, t, False)]

    def case_tertiary(self, cps, group, minimum):
        first = chr(cps[0])
        upper = first.isupper() or first.istitle()
        same = sum(1 for g in group if chr(g[0]).isupper() == upper and g)
        t = (8 if upper else 2) + same
        return max(t, minimum)


class Gaps:
    """Ordered lists of new primary tokens before and after each root primary."""

    def __init__(self):
        self.tokens = {}          # token -> (root primary, side)
        self.before = {}          # root primary -> [token] (per locale lists)
        self.after = {}

    def insert(self, tok, where, anchor):
        if anchor[0] == "root":
            p, side = anchor[1], where
            lst = self.lists(side).setdefault(p, {}).setdefault(tok[1], [])
            if side == "after":
                lst.insert(0, tok)
            else:
                lst.append(tok)
        else:
            p, side = self.tokens[anchor]
            lst = self.lists(side)[p][tok[1]]
            k = len(lst) - 1 if lst[-1] == anchor else lst.index(anchor)
            lst.insert(k + 1 if where == "after" else k, tok)
        self.tokens[tok] = (p, side)

    def lists(self, side):
        return self.before if side == "before" else self.after

    def number(self, ducet_primaries):
        """Root primary -> number, token -> number."""
        value = {}
        nxt = FIRST_PRIMARY
        for p in sorted(ducet_primaries):
            nb = max([len(v) for v in self.before.get(p, {}).values()] or [0])
            for lst in self.before.get(p, {}).values():
                for k, tok in enumerate(lst):
                    value[tok] = nxt + k
            nxt += nb
            value[("root", p)] = nxt
            nxt += 1
            na = max([len(v) for v in self.after.get(p, {}).values()] or [0])
            for lst in self.after.get(p, {}).values():
                for k, tok in enumerate(lst):
                    value[tok] = nxt + k
            nxt += na
        if nxt > 0x7FFF:
            fail("primaries run past 0x7FFF (%#x)" % nxt)
        return value


# ---------------------------------------------------------------- blocks

def element_word(ce, value, last):
    p = value[ce.p] if ce.p else 0
    if ce.s > 0x1FF or ce.t > 0x1F or p > 0xFFFF:
        fail("weight out of range %r" % (ce.key(),))
    w = (p << 16) | (ce.s << 7) | (ce.t << 2) | (2 if ce.v else 0) | (1 if last else 0)
    if (w >> 20) in (0xFFE, 0xFFF):
        fail("element looks like a marker")
    return w


class BlockWriter:
    def __init__(self, tag, value):
        self.tag, self.value = tag, value
        self.entries = {}        # cp -> word
        self.expansions = []     # words
        self.exp_index = {}
        self.cells = []          # 8-byte units
        self.direct = None       # (first, list of uint16)
        self.context = 0

    def seq(self, ces):
        """Word for a list of elements: a plain element or an expansion marker."""
        words = [element_word(c, self.value, k == len(ces) - 1) for k, c in enumerate(ces)]
        if len(words) == 1:
            return words[0]
        key = tuple(words)
        if key not in self.exp_index:
            self.exp_index[key] = len(self.expansions)
            self.expansions += words
        return EXPANSION_MARKER | self.exp_index[key]

    def cell(self, default_ces, pairs):
        k = len(self.cells)
        self.cells.append((len(pairs), self.seq(default_ces)))
        for nxt in sorted(pairs):
            self.cells.append((nxt, self.seq(pairs[nxt])))
        return CONTRACTION_MARKER | k

    def build(self):
        tagbytes = self.tag.encode("ascii") + b"\0\0" if self.tag != "root" else b"\0" * 4
        entries = sorted(self.entries.items())
        off = HEADER_BYTES
        entry_off = off
        off += 8 * len(entries)
        if self.direct:
            direct_off = off
            first, weights = self.direct
            end = first + len(weights)
            off += 2 * len(weights)
            off += (-off) % 4
        else:
            direct_off, first, end = 0, 0xFFFFFFFF, 0xFFFFFFFF
        exp_off = off
        off += 4 * len(self.expansions)
        con_off = off
        out = bytearray()
        out += b"coll" + struct.pack(">HH", 4, 0) + bytes([6, 0]) + tagbytes
        out += struct.pack(">IIIIIII", entry_off, len(entries), direct_off, first, end,
                           exp_off, con_off)
        out += struct.pack(">H", self.context)
        assert len(out) == HEADER_BYTES
        for cp, w in entries:
            out += struct.pack(">II", cp, w)
        if self.direct:
            for w in self.direct[1]:
                out += struct.pack(">H", w)
            out += b"\0" * ((-len(out)) % 4)
        for w in self.expansions:
            out += struct.pack(">I", w)
        for a, b in self.cells:
            out += struct.pack(">II", a, b)
        return bytes(out)


def build_root(root, value):
    bw = BlockWriter("root", value)
    for cp, ces in root.singles.items():
        if cp in root.pairs:
            continue
        bw.entries[cp] = bw.seq(ces)
    for cp, pairs in root.pairs.items():
        bw.entries[cp] = bw.cell(root.singles[cp], pairs)
    bw.context = 2   # surrogate pairs and the prevowel exchange look back 2 units
    return bw


def build_tailoring(t, value):
    bw = BlockWriter(t.tag, value)
    singles = {s[0]: ces for s, ces in t.strings.items() if len(s) == 1}
    pairs = {}
    for s, ces in t.strings.items():
        if len(s) == 2:
            pairs.setdefault(s[0], {})[s[1]] = ces
    # A tailored starter of a root contraction keeps the root's pairs.
    for cp in singles:
        if cp in t.root.pairs:
            pairs.setdefault(cp, {})
    direct = None
    if t.tag == "zh":
        direct = [0xFFFF] * (PINYIN_END - PINYIN_FIRST)
    longest = 1
    for cp, ces in singles.items():
        if cp in pairs:
            continue
        if direct is not None and PINYIN_FIRST <= cp < PINYIN_END and len(ces) == 1 \
                and ces[0].s == 0x20 and ces[0].t == 2 and not ces[0].v:
            direct[cp - PINYIN_FIRST] = value[ces[0].p]
            continue
        bw.entries[cp] = bw.seq(ces)
    for cp, prs in pairs.items():
        merged = dict(t.root.pairs.get(cp, {}))
        merged.update(prs)
        default = singles.get(cp) or t.root.singles.get(cp)
        if default is None:
            fail("%s: contraction starter U+%04X has no element" % (t.tag, cp))
        bw.entries[cp] = bw.cell(default, merged)
        for nxt in prs:
            units = (2 if cp > 0xFFFF else 1) + (2 if nxt > 0xFFFF else 1)
            longest = max(longest, units)
    if direct is not None:
        bw.direct = (PINYIN_FIRST, direct)
    bw.context = longest
    return bw


# ---------------------------------------------------------------- checks

def validate(block):
    """Structural checks, the same the library runs (ValidateCollationData)."""
    if len(block) < HEADER_BYTES or block[:4] != b"coll":
        return "bad header"
    (entry_off, count, direct_off, first, end, exp_off, con_off) = struct.unpack(
        ">IIIIIII", block[14:42])
    size = len(block)
    if entry_off != HEADER_BYTES or entry_off + 8 * count > size:
        return "entry table out of range"
    if first != end:
        if direct_off + 2 * (end - first) > size:
            return "direct table out of range"
    if exp_off > size or con_off > size or exp_off > con_off:
        return "table offsets out of range"
    last = -1

    def check_exp(k):
        o = exp_off + 4 * k
        while True:
            if o + 4 > con_off:
                return "expansion %d not terminated" % k
            (w,) = struct.unpack(">I", block[o:o + 4])
            if (w >> 20) in (0xFFE, 0xFFF):
                return "marker inside an expansion"
            if w & 1:
                return None
            o += 4

    def check_word(w, in_cell):
        if (w >> 20) == 0xFFE:
            return check_exp(w & 0xFFFFF)
        if (w >> 20) == 0xFFF:
            if in_cell:
                return "contraction inside a contraction"
            o = con_off + 8 * (w & 0xFFFFF)
            if o + 8 > size:
                return "contraction cell out of range"
            n, dflt = struct.unpack(">II", block[o:o + 8])
            if o + 8 + 8 * n > size:
                return "contraction pairs out of range"
            err = check_word(dflt, True)
            if err:
                return err
            prevn = -1
            for j in range(n):
                nxt, w2 = struct.unpack(">II", block[o + 8 + 8 * j:o + 16 + 8 * j])
                if nxt <= prevn:
                    return "contraction pairs not sorted"
                prevn = nxt
                err = check_word(w2, True)
                if err:
                    return err
        elif not (w & 1):
            return "plain element without the last flag"
        return None

    for k in range(count):
        cp, w = struct.unpack(">II", block[entry_off + 8 * k:entry_off + 8 * k + 8])
        if cp <= last:
            return "entries not sorted"
        last = cp
        err = check_word(w, False)
        if err:
            return "U+%04X: %s" % (cp, err)
    return None


def check_collisions(tag, lookup, root_lookup, strings, ucd, identical=()):
    """No two letters (nor tailored strings) may get identical elements, unless
    the default table itself gives them identical elements and the tailoring
    leaves both alone (compatibility twins such as U+01F3 and U+02A3)."""
    seen = {}
    twins = 0
    for cps in strings:
        ces = lookup(cps)
        if ces is None:
            continue
        key = tuple(c.key() for c in ces)
        nfd = tuple(ucd.nfd(list(cps)))
        other = seen.get(key)
        if other is not None and other[1] != nfd and nfd not in identical \
                and other[1] not in identical:
            rk = root_lookup(cps)
            if rk is None or tuple(c.key() for c in rk) != key or other[2] != key:
                fail("%s: %s and %s collide" % (tag, fmt(other[0]), fmt(cps)))
            twins += 1
            continue
        rk = root_lookup(cps)
        seen[key] = (cps, nfd, tuple(c.key() for c in rk) if rk else None)
    return twins


def fmt(cps):
    return " ".join("U+%04X" % c for c in cps)


# ---------------------------------------------------------------- output

def cpp_block(name, data):
    lines = ["// Generated by tools/collgen/collgen.py; do not edit.",
             "#include \"data/CollBlocks.h\"", "",
             "alignas(4) const uint8_t %s[] = {" % name]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append("const uint32_t %sSize = %d;" % (name, len(data)))
    return "\n".join(lines) + "\n"


def block_name(tag):
    return "kCollBlock" + ("Root" if tag == "root" else tag.capitalize())


def generate(log):
    ucd = Ucd(os.path.join(UNICODE_DIR, "UnicodeData.txt"))
    allkeys = read_allkeys(os.path.join(UNICODE_DIR, "allkeys.txt"))
    root = Root(ucd, allkeys)
    gaps = Gaps()
    tailorings = []
    for tag, fname, ctype, alt in TAILORINGS:
        t = Tailoring(tag, root, ucd, gaps, log)
        t.apply(tokenize(extract_rules(tag, fname, ctype, alt)))
        for item, why in t.skipped:
            if why not in ("index character", "ideograph outside the direct range",
                           "outside the repertoire"):
                log("%s: %r left out (%s)" % (tag, item, why))
        skipped_han = sum(1 for _, w in t.skipped if w == "ideograph outside the direct range")
        if skipped_han:
            log("%s: %d ideographs outside U+4E00..U+9FA5 left to implicit weights"
                % (tag, skipped_han))
        tailorings.append(t)
    value = gaps.number(root.ducet_primaries)

    blocks = {}
    rb = build_root(root, value)
    blocks["root"] = rb
    for t in tailorings:
        blocks[t.tag] = build_tailoring(t, value)

    # checks
    letters = [(cp,) for cp in range(0x110000)
               if ucd.category.get(cp, "Cn").startswith("L") and
               all(c in root.singles or c in root.pairs for c in ucd.nfd([cp]))
               and not (0x3400 <= cp <= 0x2FFFF)]
    root_view = Tailoring("root", root, ucd, gaps, log)

    def root_lookup(cps):
        return root_view.lookup(ucd.nfd(list(cps)))
    twins = check_collisions("root", root_lookup, root_lookup, letters, ucd)
    log("root: %d letters share their elements with another in the default table" % twins)
    for t in tailorings:
        check_collisions(t.tag, lambda cps, t=t: t.lookup(ucd.nfd(list(cps))), root_lookup,
                         letters + list(t.order), ucd, t.identical)
        if t.resets_left_out and t.tag == "zh":
            log("zh: %d rules for strings outside the repertoire left out" % t.resets_left_out)
    out = {}
    for tag, bw in blocks.items():
        data = bw.build()
        err = validate(data)
        if err:
            fail("%s block: %s" % (tag, err))
        want = EXPECTED_ENTRIES.get(tag)
        if want is not None and want != len(bw.entries):
            fail("%s block has %d entries, expected %d" % (tag, len(bw.entries), want))
        log("%s: %d entries, %d expansion words, %d contraction units, context %d, %d bytes"
            % (tag, len(bw.entries), len(bw.expansions), len(bw.cells), bw.context, len(data)))
        out["CollBlock%s.cpp" % ("Root" if tag == "root" else tag.capitalize())] = \
            cpp_block(block_name(tag), data)
    hdr = ["// Generated by tools/collgen/collgen.py; do not edit.",
           "// The built-in \"coll\" blocks: big-endian, read in place.",
           "#pragma once", "", "#include <cstdint>", ""]
    for tag in blocks:
        hdr.append("extern const uint8_t %s[];" % block_name(tag))
        hdr.append("extern const uint32_t %sSize;" % block_name(tag))
    out["CollBlocks.h"] = "\n".join(hdr) + "\n"
    return out


def main():
    ap = argparse.ArgumentParser()
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--out")
    g.add_argument("--check")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    inputs = [os.path.join(UNICODE_DIR, "allkeys.txt"),
              os.path.join(UNICODE_DIR, "UnicodeData.txt")] + \
        [os.path.join(CLDR_DIR, f + ".xml") for _, f, _, _ in TAILORINGS]
    missing = [p for p in inputs if not os.path.exists(p)]
    if missing:
        sys.stderr.write("collgen: inputs missing: %s (Debian packages unicode-data and "
                         "unicode-cldr-core)\n" % ", ".join(missing))
        sys.exit(2)

    def log(msg):
        if not args.quiet:
            sys.stderr.write(msg + "\n")
    files = generate(log)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
                f.write(text)
        return 0
    bad = []
    for name, text in files.items():
        path = os.path.join(args.check, name)
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            bad.append(name)
    if bad:
        sys.stderr.write("collgen: generated blocks differ from the committed ones: %s\n"
                         % ", ".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

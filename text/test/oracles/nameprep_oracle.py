#!/usr/bin/env python3
"""String preparation of random labels against Python's nameprep.

Usage: nameprep_oracle.py PROBE
The labels mix ASCII, Latin, Greek, Cyrillic, Hebrew, Arabic and CJK letters,
combining marks, characters mapped to nothing, case-folded characters,
compatibility characters and prohibited ones. Characters whose Unicode 3.2
and later properties differ (bidirectional class, NFKC form) are left out, as
nameprep works on 3.2 data and the library on 5.2 data.
"""

import random
import stringprep
import subprocess
import sys
import unicodedata
from encodings import idna

SEED = 5203454
LABELS = 3000


def stable(c):
    old = unicodedata.ucd_3_2_0
    return (not stringprep.in_table_a1(c) and
            old.bidirectional(c) == unicodedata.bidirectional(c) and
            old.normalize('NFKC', c) == unicodedata.normalize('NFKC', c) and
            old.combining(c) == unicodedata.combining(c))


def pool():
    groups = [
        list(range(0x61, 0x7B)) * 3 + list(range(0x41, 0x5B)) + list(range(0x30, 0x3A)) + [0x2D],
        list(range(0xC0, 0x180)),                       # Latin-1 and Latin Extended-A
        list(range(0x386, 0x3D0)) + [0x3C2, 0x390, 0x3B0],
        list(range(0x400, 0x460)),
        list(range(0x5D0, 0x5EB)) + list(range(0x621, 0x64B)) + list(range(0x660, 0x66A)),
        list(range(0x300, 0x345)) + [0x5B0, 0x64B, 0x651],
        [0xAD, 0x34F, 0x1806, 0x180B, 0x200B, 0x200C, 0x200D, 0x2060, 0xFE00, 0xFEFF],
        [0xDF, 0x130, 0x149, 0x17F, 0x1E9E, 0xFB00, 0xFB01, 0xFB06, 0x1F80, 0x2126, 0x212A],
        [0xA0, 0xB2, 0xBD, 0x2460, 0x3000, 0xFF21, 0xFF41, 0xFF10, 0x2163, 0x33A1, 0x2122],
        [0x80, 0x85, 0x340, 0x6DD, 0x1680, 0x2028, 0x202E, 0x2FF0, 0xE000, 0xFFFD, 0xFFFC,
         0x1D173, 0xE0001, 0xF0000],
        list(range(0x4E00, 0x4E40)) + list(range(0xAC00, 0xAC40)) + list(range(0x3041, 0x3060)),
    ]
    return [[c for c in g if stable(chr(c))] for g in groups]


def main():
    probe = sys.argv[1]
    rng = random.Random(SEED)
    groups = pool()
    labels = []
    for _ in range(LABELS):
        n = rng.randint(1, 12)
        favoured = rng.sample(range(len(groups)), 2)
        label = []
        for _ in range(n):
            g = groups[favoured[0] if rng.random() < 0.6 else
                       favoured[1] if rng.random() < 0.7 else rng.randrange(len(groups))]
            label.append(rng.choice(g))
        labels.append(label)
    text = ''.join(' '.join('%X' % c for c in label) + '\n' for label in labels)
    out = subprocess.run([probe], input=text, capture_output=True, text=True, check=True).stdout
    results = out.splitlines()
    assert len(results) == len(labels), 'probe answered %d of %d labels' % (len(results), len(labels))
    failures = 0
    accepted = 0
    for label, got in zip(labels, results):
        try:
            want = 'OK' + ''.join(' %X' % ord(c) for c in idna.nameprep(''.join(map(chr, label))))
            accepted += 1
        except UnicodeError:
            want = 'ERR'
        if got != want and not (want == 'ERR' and got.startswith('ERR')):
            failures += 1
            if failures <= 20:
                print('label %s: nameprep %s, ours %s' % (' '.join('%04X' % c for c in label),
                                                          want, got))
    print('%d labels, %d accepted by nameprep' % (len(labels), accepted))
    print('%d passed, %d failed' % (len(labels) - failures, failures))
    return 1 if failures or accepted < len(labels) // 4 else 0


if __name__ == '__main__':
    sys.exit(main())

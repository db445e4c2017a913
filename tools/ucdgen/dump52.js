// Prints the Unicode 5.2.0 property values that the table generator needs as
// one JSON object: {property: {value: [[first, last], ...]}, "Bidi_Mirroring_Glyph": [[cp, mirror], ...]}.
'use strict';
const path = require('path');
const fs = require('fs');
const root = path.resolve(process.argv[2], 'node_modules', 'unicode-5.2.0');

function ranges(points) {
  const out = [];
  for (const cp of points) {
    const last = out[out.length - 1];
    if (last && last[1] + 1 === cp) last[1] = cp; else out.push([cp, cp]);
  }
  return out;
}

const result = {};
for (const prop of ['General_Category', 'Script', 'Bidi_Class', 'Line_Break', 'Word_Break']) {
  result[prop] = {};
  for (const value of fs.readdirSync(path.join(root, prop)).sort()) {
    const file = path.join(root, prop, value, 'code-points.js');
    if (!fs.existsSync(file)) continue;
    result[prop][value] = ranges(require(file));
  }
}
result.Binary_Property = {};
for (const value of ['Grapheme_Extend', 'Logical_Order_Exception', 'Alphabetic', 'Lowercase',
                     'Uppercase', 'White_Space', 'STerm', 'Quotation_Mark', 'Changes_When_Lowercased',
                     'Changes_When_Uppercased', 'Changes_When_Titlecased', 'Ideographic']) {
  result.Binary_Property[value] = ranges(require(path.join(root, 'Binary_Property', value, 'code-points.js')));
}
const mirror = require(path.join(root, 'Bidi_Mirroring_Glyph', 'index.js'));
result.Bidi_Mirroring_Glyph = Array.from(mirror.entries()).map(([cp, s]) => [cp, s.codePointAt(0)]);
process.stdout.write(JSON.stringify(result));

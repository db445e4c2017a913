// Writes the Unicode 5.2.0 property values that the table generator needs,
// from the npm package unicode-5.2.0, as one JSON object to standard output:
// {property: {value: [[first, last], ...]}, "Bidi_Mirroring_Glyph": [[cp, mirror], ...]},
// one value per line so that a change of the extract reads as a diff.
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

const version = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
const lines = ['{', '"source": ' + JSON.stringify(
  'Unicode 5.2.0 property values of the npm package unicode-5.2.0@' + version +
  ', extracted by tools/ucdgen/dump52.js. Unicode data: see text/data/LICENSE-UNICODE.txt') + ','];
const props = Object.keys(result);
props.forEach((prop, i) => {
  const comma = i + 1 < props.length ? ',' : '';
  const value = result[prop];
  if (Array.isArray(value)) {
    lines.push(JSON.stringify(prop) + ': ' + JSON.stringify(value) + comma);
    return;
  }
  lines.push(JSON.stringify(prop) + ': {');
  const names = Object.keys(value);
  names.forEach((name, j) => {
    lines.push(JSON.stringify(name) + ': ' + JSON.stringify(value[name]) + (j + 1 < names.length ? ',' : ''));
  });
  lines.push('}' + comma);
});
lines.push('}');
process.stdout.write(lines.join('\n') + '\n');

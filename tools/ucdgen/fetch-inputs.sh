#!/bin/sh
# Makes the generator's committed Unicode 5.2 input again:
# data/unicode-5.2.0-properties.json and its SHA-256, extracted from the npm
# package unicode-5.2.0 (installed into tools/ucdgen/.npm, git-ignored). Only
# a change of that extract needs this; the check ucdgen_tables_current and a
# regeneration read the committed file. Node.js and npm are taken from the
# machine when it has them, else installed from Debian through deps/.
# The UCD 15.0 files come from Debian's unicode-data package.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
# shellcheck disable=SC2086
"$here/../../deps/install.sh" $missing
if [ ! -f "$here/.npm/node_modules/unicode-5.2.0/package.json" ]; then
  npm install --no-audit --no-fund --prefix "$here/.npm" unicode-5.2.0@0.7.5
fi
out="$here/data/unicode-5.2.0-properties.json"
node "$here/dump52.js" "$here/.npm" >"$out.new"
mv "$out.new" "$out"
(cd "$here/data" && sha256sum unicode-5.2.0-properties.json >unicode-5.2.0-properties.json.sha256)

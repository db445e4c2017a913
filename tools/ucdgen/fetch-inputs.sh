#!/bin/sh
# Installs the inputs of the Unicode table generator that Debian does not
# ship: the npm package unicode-5.2.0, into tools/ucdgen/.npm (git-ignored).
# The UCD 15.0 files come from Debian's unicode-data package.
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$here/.npm/node_modules/unicode-5.2.0/package.json" ]; then
  exit 0
fi
npm install --no-audit --no-fund --prefix "$here/.npm" unicode-5.2.0@0.7.5

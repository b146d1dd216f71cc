#!/bin/sh
# Installs the locked node modules of the browser test into the folder it
# runs in, unless that lock is already installed there.
set -eu
if [ -f node_modules/.installed-lock.json ] && cmp -s package-lock.json node_modules/.installed-lock.json; then
  exit 0
fi
npm ci --no-audit --no-fund
cp package-lock.json node_modules/.installed-lock.json

#!/usr/bin/env bash
# Writes the seed pictures of the PIC fuzz target into seeds/pic: small pictures in each packet
# layout.
set -euo pipefail
cd "$(dirname "$0")/seeds/pic"
header() {  # width height
    printf '\x53\x80\xF6\x34\x3F\x80\x00\x00'
    head -c 80 /dev/zero
    printf 'PICT'
    printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"
    printf "\\x$(printf %02x $(($2 >> 8)))\\x$(printf %02x $(($2 & 255)))"
    printf '\x3F\x80\x00\x00\x00\x03\x00\x00'
}
# 4 x 2, plain RGB
{ header 4 2; printf '\x00\x08\x00\xE0'; for i in 1 2 3 4 5 6 7 8; do printf '\x10\x20\x30'; done; } > plain.pic
# 6 x 3, run-length RGB: a repeat, a literal run, a long run
{ header 6 3; printf '\x00\x08\x02\xE0'
  for y in 1 2 3; do printf '\x81\xFF\x00\x00\x01\x00\xFF\x00\x00\x00\xFF\x80\x00\x02\x11\x22\x33'; done; } > rle.pic
# 3 x 2, run-length RGB with a plain alpha packet
{ header 3 2; printf '\x01\x08\x02\xE0\x00\x08\x00\x10'
  for y in 1 2; do printf '\x82\x40\x50\x60\x00\x80\xFF'; done; } > rle_alpha.pic
# 5 x 2, plain RGB with a run-length alpha packet, runs past the line end
{ header 5 2; printf '\x01\x08\x00\xE0\x00\x08\x02\x10'
  for y in 1 2; do for x in 1 2 3 4 5; do printf '\x01\x02\x03'; done; printf '\x88\x7F'; done; } > plain_rle_alpha.pic

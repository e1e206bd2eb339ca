#!/usr/bin/env bash
# Regenerates examples/input, the small source tree that scripts/run-example.sh converts with
# examples/KVNDXTOptions.cfg. Needs ImageMagick (convert) and python3; the generated files are
# committed, so users and CI never run this.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf input
mkdir -p input/props/ui
im() { convert "$@"; }

# Top level: one file per source format, opaque, 1-bit and graded alpha.
im -size 256x256 gradient:'#6b5a48-#2e2a26' \
   -fill '#8a7a66' -draw 'circle 80,90 80,40' -fill '#4a4036' -draw 'circle 180,170 180,120' \
   -fill '#a09078' -draw 'polygon 20,240 120,150 230,250' -alpha off -compose over -compress RLE input/rock.tga
im -size 128x128 xc:'#3c8c28' \( -size 128x128 radial-gradient:white-black \) \
   -alpha off -compose CopyOpacity -composite PNG32:input/leaf.png
im -size 64x64 pattern:checkerboard -fill '#b0b0b0' -opaque white -transparent black PNG32:input/fence.png
im -size 64x64 xc:'#8c3c28' -fill '#d8c8b0' \
   -draw 'line 0,15 63,15' -draw 'line 0,31 63,31' -draw 'line 0,47 63,47' \
   -draw 'line 31,0 31,15' -draw 'line 15,16 15,31' -draw 'line 47,16 47,31' \
   -draw 'line 31,32 31,47' -draw 'line 15,48 15,63' -draw 'line 47,48 47,63' -type TrueColor BMP3:input/brick.bmp
im -size 256x128 gradient:'#7fb0ff-#e8f0ff' -quality 85 input/sky.jpg
im -size 64x64 plasma:'#d8c080-#b09050' -seed 7 -quality 80 input/sand.jpeg
im -size 32x32 plasma:'#2a5a20-#507a30' -seed 3 -quality 80 input/moss.jpe
im -size 64x64 gradient:'#f0f0f0-#909098' -swirl 200 input/marble.jp2
im -size 32x32 xc:none -fill '#c02020' -draw 'rectangle 4,0 31,15' -fill '#f0f0f0' \
   -draw 'rectangle 4,16 31,31' input/flag.gif
im -size 128x128 gradient:'#a0a8b0-#505860' -fill '#c8d0d8' -draw 'rectangle 10,10 117,20' \
   -draw 'rectangle 10,107 117,117' -alpha off -compress zip input/metal.tif
im -size 64x64 xc:'#a0d0e0' \( -size 64x64 gradient:'#c0c0c0-#303030' \) \
   -alpha off -compose CopyOpacity -composite -compress zip input/glass.tiff
im -size 64x64 xc:'#505050' -fill '#e0c040' -draw 'rectangle 8,8 55,55' \
   \( -size 64x64 radial-gradient:white-'#404040' \) -alpha off -compose CopyOpacity -composite \
   -define dds:compression=dxt5 -define dds:mipmaps=0 input/panel.dds
im -size 100x60 xc:'#806040' input/odd.png
im -size 2x2 xc:'#ff00ff' input/tiny.png
im -size 64x64 pattern:hexagons -fill '#5a3a20' -opaque black -fill '#7a5a3a' -opaque white \
   -compress RLE input/tree.bark.tga
echo "These notes are not an image; the run does not count them." > input/notes.txt
im -size 64x64 plasma: -seed 1 -quality 90 /tmp/texkiln-broken.jpg
head -c 300 /tmp/texkiln-broken.jpg > input/broken.jpg
rm -f /tmp/texkiln-broken.jpg

# A sub-folder with rules by path, by name and by size.
im -size 128x128 xc:'#9a7040' -fill '#6a4a28' -draw 'rectangle 0,0 127,9' -draw 'rectangle 0,118 127,127' \
   -draw 'line 0,0 127,127' -draw 'line 127,0 0,127' -alpha off -compress RLE input/props/crate.tga
im -size 64x64 xc:none -fill '#704020' -draw 'ellipse 32,32 24,30 0,360' PNG32:input/props/barrel.png
im -size 64x64 xc:'#e0e0a0' input/props/lamp_draft.png
im -size 64x64 xc:'#404040' -type TrueColor BMP3:input/skipme.bmp
im -size 256x32 gradient:'#203040-#6080a0' -compress zip input/props/wide.tif
im -size 16x16 xc:none -fill '#20a0f0' -draw 'circle 8,8 8,2' PNG32:input/props/ui/icon.png
im -size 32x16 xc:'#30303080' -fill '#f0f0f0' -draw 'rectangle 2,2 29,13' PNG32:input/props/ui/button.png

# Softimage PIC files: ImageMagick does not write them.
python3 - <<'PY'
import struct

def runs(line):
    """Mixed run-length packets of one scan line: equal runs of 2+ pixels, literals otherwise."""
    out, i = bytearray(), 0
    while i < len(line):
        j = i
        while j + 1 < len(line) and line[j + 1] == line[i] and j - i < 127:
            j += 1
        if j > i:
            out.append(127 + (j - i + 1))
            out += line[i]
            i = j + 1
        else:
            k = i
            while k + 1 < len(line) and line[k + 1] != line[k] and k - i < 127:
                k += 1
            out.append(k - i)
            for p in line[i:k + 1]:
                out += p
            i = k + 1
    return out

def write_pic(path, width, height, pixel, alpha=None):
    head = struct.pack('>If80s4sHHfHH', 0x5380F634, 3.71, b'texkiln example', b'PICT', width, height, 1.0, 3, 0)
    packets = bytes([1 if alpha else 0, 8, 2, 0xE0])
    if alpha:
        packets += bytes([0, 8, 2, 0x10])
    data = bytearray()
    for y in range(height):
        data += runs([bytes(pixel(x, y)) for x in range(width)])
        if alpha:
            data += runs([bytes([alpha(x, y)]) for x in range(width)])
    with open(path, 'wb') as f:
        f.write(head + packets + data)

# A pixel-art hero: flat colours and hard edges, what the hqx upscaler is for.
def hero(x, y):
    if 10 <= x < 22 and 4 <= y < 14:
        return (240, 200, 160)
    if 8 <= x < 24 and 14 <= y < 26:
        return (40, 80, 200)
    if 10 <= x < 14 and 26 <= y < 30 or 18 <= x < 22 and 26 <= y < 30:
        return (90, 50, 20)
    return (30, 140, 60)

write_pic('input/hero.pic', 32, 32, hero)
write_pic('input/props/ghost.pic', 16, 16, lambda x, y: (220, 220, 255),
          alpha=lambda x, y: max(0, 255 - 20 * (abs(x - 8) + abs(y - 8))))
PY
ls -lR input

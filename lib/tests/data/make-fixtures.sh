#!/usr/bin/env bash
# Makes the image fixtures of the image parser tests, once; the results are committed so that the
# build needs none of these tools. Needs cjpeg (libjpeg-turbo-progs), exiftool
# (libimage-exiftool-perl), heif-enc (libheif-examples) and python3. Run from anywhere.
#
# What the tests read back (exiftool -a -G1 -s shows the same):
#   plain.jpg      64x48, no EXIF
#   exif.jpg       320x240; Make "Tambri Test", Model "TB-1", BodySerialNumber "SN12345",
#                  DateTimeOriginal "2024:05:17 14:03:22", SubSec "042", Offset "+02:00";
#                  Exif thumbnail 160x120
#   nikon.jpg      320x240; NIKON CORPORATION / NIKON Z 6, no body serial; Nikon maker note with
#                  serial "3004567" (tag 29) and shutter count 48213 (tag 0xA7)
#   canon.jpg      320x240; Canon / Canon EOS R7; Canon maker note copied from raw-canon.cr2
#   photo.heic     320x240 primary hvc1 item and a 96x72 thumbnail item, EXIF of exif.jpg
#   grid.heic      255x255: heif-enc stores an odd size as a grid item over one hidden 256x256
#                  tile (cropped), the primary; plus a 64x64 thumbnail item
#   raw-nikon.nef  big-endian TIFF: IFD0 80x60 RGB strip; sub-IFDs with JPEGs of 160x120 and
#                  1024x680 (tags 513/514) and 2048x1360 (a JPEG strip); Nikon maker note as in
#                  nikon.jpg; DateTimeOriginal "2023:11:02 09:15:40", SubSec "5"
#   raw-canon.cr2  little-endian TIFF: sub-IFD JPEG 160x120; Exif pixel size 6000x4000; Canon
#                  maker note with serial 2130706433 (tag 12) and a 4608-byte CameraInfo holding
#                  73100 at offset 3219; DateTimeOriginal "2024:01:20 18:45:00", Offset "-05:00"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
parts="python3 $here/fixture_parts.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

jpeg() {  # jpeg WIDTH HEIGHT QUALITY OUT
    $parts ppm "$1" "$2" | cjpeg -quality "$3" > "$4"
}
exif() {  # exif FILE TAG=VALUE...
    local file=$1
    shift
    exiftool -q -overwrite_original "$@" "$file"
}

jpeg 64 48 50 "$here/plain.jpg"
jpeg 160 120 30 thumb.jpg
jpeg 320 240 50 base.jpg
jpeg 1024 680 30 preview.jpg
jpeg 2048 1360 30 full.jpg
jpeg 255 255 50 odd.jpg

cp base.jpg exif.jpg
exif exif.jpg -Make="Tambri Test" -Model="TB-1" -SerialNumber="SN12345" \
    -DateTimeOriginal="2024:05:17 14:03:22" -SubSecTimeOriginal="042" -OffsetTimeOriginal="+02:00" \
    "-ThumbnailImage<=thumb.jpg"

$parts nikon-note 3004567 48213 > nikon-note.bin
cp base.jpg nikon.jpg
exif nikon.jpg -Make="NIKON CORPORATION" -Model="NIKON Z 6" -DateTimeOriginal="2023:11:02 09:15:40" \
    "-MakerNotes<=nikon-note.bin"

$parts raw-nikon raw-nikon.nef thumb.jpg preview.jpg full.jpg nikon-note.bin
exif raw-nikon.nef -DateTimeOriginal="2023:11:02 09:15:40" -SubSecTimeOriginal="5"

$parts raw-canon raw-canon.cr2 thumb.jpg
exif raw-canon.cr2 -DateTimeOriginal="2024:01:20 18:45:00" -OffsetTimeOriginal="-05:00"

# exiftool moves the maker note and mends its offsets when it copies it.
cp base.jpg canon.jpg
exif canon.jpg -Make="Canon" -Model="Canon EOS R7" -TagsFromFile raw-canon.cr2 -MakerNotes

heif-enc -q 30 -t 96 exif.jpg -o photo.heic > /dev/null
heif-enc -q 30 -t 64 odd.jpg -o grid.heic > /dev/null

cp exif.jpg nikon.jpg canon.jpg raw-nikon.nef raw-canon.cr2 photo.heic grid.heic "$here/"

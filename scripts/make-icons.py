#!/usr/bin/env python3
"""Renders every application icon file from the one drawing app/icons/icon.svg.

Writes into app/icons/:
  16x16.png 32x32.png 48x48.png 64x64.png 128x128.png 128x128@2x.png (256 px)
  icon.ico   six 32-bit PNG images: 16, 32, 48, 64, 128 and 256 px
  icon.icns  16, 32, 48, 128, 256 and 512 px

Needs rsvg-convert (librsvg2-bin) and png2icns (icnsutils). The generated
files are committed, so building the program never needs this script; run it
again after changing icon.svg.
"""

import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
ICONS = ROOT / "app" / "icons"
SOURCE = ICONS / "icon.svg"

PNG_FILES = {
    16: "16x16.png",
    32: "32x32.png",
    48: "48x48.png",
    64: "64x64.png",
    128: "128x128.png",
    256: "128x128@2x.png",
}
ICO_SIZES = [16, 32, 48, 64, 128, 256]
ICNS_SIZES = [16, 32, 48, 128, 256, 512]


def need(tool: str, package: str) -> None:
    if shutil.which(tool) is None:
        sys.exit(f"make-icons: {tool} not found (install the Debian package {package})")


def render(size: int, out: pathlib.Path) -> bytes:
    subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png",
         "--output", str(out), str(SOURCE)],
        check=True,
    )
    data = out.read_bytes()
    width, height = struct.unpack(">II", data[16:24])
    bit_depth, colour_type = data[24], data[25]
    # Colour type 6 is RGBA; 8 bits a channel makes 32 bits a pixel.
    if (width, height, bit_depth, colour_type) != (size, size, 8, 6):
        sys.exit(f"make-icons: {out.name} is not a {size}x{size} 32-bit RGBA PNG")
    return data


def write_ico(images: list[tuple[int, bytes]], out: pathlib.Path) -> None:
    """An ICO file whose entries are PNG images, smallest first."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    blobs = b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    out.write_bytes(header + directory + blobs)


def main() -> None:
    need("rsvg-convert", "librsvg2-bin")
    need("png2icns", "icnsutils")
    if not SOURCE.is_file():
        sys.exit(f"make-icons: missing {SOURCE}")

    with tempfile.TemporaryDirectory(prefix="glimmerkite-icons-") as tmp_name:
        tmp = pathlib.Path(tmp_name)
        rendered: dict[int, bytes] = {}
        for size in sorted(set(PNG_FILES) | set(ICO_SIZES) | set(ICNS_SIZES)):
            rendered[size] = render(size, tmp / f"{size}.png")

        for size, name in PNG_FILES.items():
            (ICONS / name).write_bytes(rendered[size])

        write_ico([(size, rendered[size]) for size in ICO_SIZES], ICONS / "icon.ico")

        subprocess.run(
            ["png2icns", str(ICONS / "icon.icns")] + [str(tmp / f"{size}.png") for size in ICNS_SIZES],
            check=True,
            stdout=subprocess.DEVNULL,
        )

    print(f"make-icons: wrote {len(PNG_FILES)} PNG files, icon.ico and icon.icns to {ICONS}")


if __name__ == "__main__":
    main()

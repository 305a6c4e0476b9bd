"""X window dumps (xwd's format, a Z pixmap of depth 24 or 32) as PNG files,
so that screenshots need no image tools beyond xwd."""
import struct
import zlib


def xwd_to_rgb(data):
    """(width, height, rows of RGB bytes) of an xwd dump."""
    header = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    ncolors = header[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth not in (24, 32):
        raise ValueError(f"unsupported xwd dump: version {version}, format {pixmap_format}, "
                         f"{bits_per_pixel} bits per pixel, depth {depth}")
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    # LSBFirst pixels are B, G, R (and a pad byte) in memory; MSBFirst the reverse.
    order = (2, 1, 0) if byte_order == 0 else tuple(step - 1 - i for i in (2, 1, 0))
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * step]
        rgb = bytearray(width * 3)
        for c, offset in enumerate(order):
            rgb[c::3] = line[offset::step]
        rows.append(bytes(rgb))
    return width, height, rows


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def xwd_file_to_png(xwd_path, png_path):
    with open(xwd_path, "rb") as f:
        width, height, rows = xwd_to_rgb(f.read())
    with open(png_path, "wb") as f:
        f.write(png(width, height, rows))

#!/usr/bin/env python3
"""Draws the built-in advert's picture and writes it as a baseline JPEG
(standard library only).

Run once from this folder; advert_builtin.jpg is committed next to this script
and carried in the program (the build turns it into a byte array):
  advert_builtin.jpg  a wrapped gift box on a soft gradient, 320 x 140
"""
import math
import struct

WIDTH, HEIGHT = 320, 140
QUALITY = 80

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14,
    21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
    60, 61, 54, 47, 55, 62, 63,
]

# The example tables of ITU T.81 Annex K.
LUMA_Q = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22,
    29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103,
    121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
CHROMA_Q = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99,
    99, 99, 99, 99, 99] + [99] * 32

DC_LUMA_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_LUMA_VALS = list(range(12))
DC_CHROMA_BITS = [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]
DC_CHROMA_VALS = list(range(12))
AC_LUMA_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_LUMA_VALS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435"
    "363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798"
    "999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4"
    "f5f6f7f8f9fa")
AC_CHROMA_BITS = [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]
AC_CHROMA_VALS = bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a"
    "35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a9293949596"
    "9798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4"
    "f5f6f7f8f9fa")


def scaled(table):
    scale = 5000 // QUALITY if QUALITY < 50 else 200 - QUALITY * 2
    return [min(255, max(1, (q * scale + 50) // 100)) for q in table]


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def draw():
    """The picture as rows of (r, g, b): gradient, gift box, ribbon, bow."""
    pixels = []
    cx, cy = WIDTH / 2, HEIGHT / 2 + 10
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            t = y / HEIGHT
            r, g, b = 255 - 30 * t, 244 - 40 * t, 214 - 20 * t
            # Soft rays behind the box.
            angle = math.atan2(y - cy, x - cx)
            if math.sin(angle * 12) > 0.6:
                r, g, b = r + 0, g - 10, b - 25
            bx, by = abs(x - cx), y - cy
            if bx <= 50 and -30 <= by <= 45:
                r, g, b = 200, 30, 60  # the box
                if -30 <= by <= -15:
                    r, g, b = 225, 50, 80  # its lid
                if bx <= 8:
                    r, g, b = 250, 210, 60  # the ribbon, down
                if -26 <= by <= -19:
                    r, g, b = 250, 210, 60  # and across the lid
            # The bow: two loops above the lid.
            for side in (-1, 1):
                lx, ly = x - (cx + side * 18), y - (cy - 42)
                d = (lx / 18) ** 2 + (ly / 10) ** 2
                if 0.45 <= d <= 1.0:
                    r, g, b = 240, 190, 40
            # Sparkles.
            for sx, sy in ((60, 30), (258, 40), (80, 110), (240, 105), (40, 70), (280, 78)):
                if abs(x - sx) + abs(y - sy) <= 4 or (abs(x - sx) <= 1 and abs(y - sy) <= 9) or (
                        abs(y - sy) <= 1 and abs(x - sx) <= 9):
                    r, g, b = 255, 255, 255
            row.append((int(max(0, min(255, r))), int(max(0, min(255, g))), int(max(0, min(255, b)))))
        pixels.append(row)
    return pixels


def fdct(block):
    out = [0.0] * 64
    for v in range(8):
        for u in range(8):
            s = 0.0
            for y in range(8):
                cy_ = math.cos((2 * y + 1) * v * math.pi / 16)
                for x in range(8):
                    s += block[y * 8 + x] * math.cos((2 * x + 1) * u * math.pi / 16) * cy_
            cu = 1 / math.sqrt(2) if u == 0 else 1
            cv = 1 / math.sqrt(2) if v == 0 else 1
            out[v * 8 + u] = 0.25 * cu * cv * s
    return out


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.data.append(self.acc)
                if self.acc == 0xFF:
                    self.data.append(0)  # byte stuffing
                self.acc = 0
                self.count = 0

    def flush(self):
        while self.count:
            self.write(1, 1)


def magnitude(value):
    size = abs(value).bit_length()
    bits = value if value >= 0 else value + (1 << size) - 1
    return size, bits


def encode_block(writer, coefficients, q, previous_dc, dc_codes, ac_codes):
    quantised = [int(round(coefficients[ZIGZAG[i]] / q[i])) for i in range(64)]
    diff = quantised[0] - previous_dc
    size, bits = magnitude(diff)
    writer.write(*dc_codes[size])
    if size:
        writer.write(bits, size)
    run = 0
    for i in range(1, 64):
        value = quantised[i]
        if value == 0:
            run += 1
            continue
        while run > 15:
            writer.write(*ac_codes[0xF0])
            run -= 16
        size, bits = magnitude(value)
        writer.write(*ac_codes[(run << 4) | size])
        writer.write(bits, size)
        run = 0
    if run:
        writer.write(*ac_codes[0x00])
    return quantised[0]


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def encode(pixels):
    lq, cq = scaled(LUMA_Q), scaled(CHROMA_Q)
    dc_l, ac_l = huffman_codes(DC_LUMA_BITS, DC_LUMA_VALS), huffman_codes(AC_LUMA_BITS, AC_LUMA_VALS)
    dc_c, ac_c = huffman_codes(DC_CHROMA_BITS, DC_CHROMA_VALS), huffman_codes(AC_CHROMA_BITS, AC_CHROMA_VALS)
    writer = BitWriter()
    previous = [0, 0, 0]
    for by in range(0, HEIGHT, 8):
        for bx in range(0, WIDTH, 8):
            planes = ([], [], [])
            for y in range(by, by + 8):
                for x in range(bx, bx + 8):
                    r, g, b = pixels[min(y, HEIGHT - 1)][min(x, WIDTH - 1)]
                    planes[0].append(0.299 * r + 0.587 * g + 0.114 * b - 128)
                    planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b)
                    planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b)
            for c in range(3):
                luma = c == 0
                previous[c] = encode_block(writer, fdct(planes[c]), lq if luma else cq, previous[c],
                                           dc_l if luma else dc_c, ac_l if luma else ac_c)
    writer.flush()

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, bytes([0]) + bytes(lq) + bytes([1]) + bytes(cq))
    out += segment(0xC0, struct.pack(">BHHB", 8, HEIGHT, WIDTH, 3) + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for cls_id, bits, values in ((0x00, DC_LUMA_BITS, DC_LUMA_VALS), (0x10, AC_LUMA_BITS, AC_LUMA_VALS),
                                 (0x01, DC_CHROMA_BITS, DC_CHROMA_VALS), (0x11, AC_CHROMA_BITS, AC_CHROMA_VALS)):
        out += segment(0xC4, bytes([cls_id]) + bytes(bits) + bytes(values))
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += writer.data
    out += b"\xFF\xD9"
    return bytes(out)


if __name__ == "__main__":
    data = encode(draw())
    with open("advert_builtin.jpg", "wb") as f:
        f.write(data)
    print("advert_builtin.jpg:", len(data), "bytes")

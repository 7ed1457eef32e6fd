#!/usr/bin/env python3
"""Writes a small seed corpus for the fuzz targets: real-shaped tags built here,
so no binary file from elsewhere is needed."""
import os
import zlib
import struct
import sys


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(major, fid, body, status=0, fmt=0):
    if major == 2:
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    size = syncsafe(len(body)) if major == 4 else struct.pack(">I", len(body))
    return fid.encode() + size + bytes([status, fmt]) + body


def tag(major, frames, padding=64, flags=0, ext=b""):
    body = ext + b"".join(frames) + bytes(padding)
    return b"ID3" + bytes([major, 0, flags]) + syncsafe(len(body)) + body


def v1(title=b"Title", track=3, genre=17):
    b = bytearray(128)
    b[0:3] = b"TAG"
    b[3:3 + len(title)] = title
    b[33:39] = b"Artist"
    b[93:97] = b"1999"
    b[126] = track
    b[127] = genre
    return bytes(b)


def mpeg_frames(n=4):
    # MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes per frame.
    hdr = bytes([0xFF, 0xFB, 0x90, 0x64])
    return (hdr + bytes(413)) * n


def texts(major):
    t = "TT2" if major == 2 else "TIT2"
    return [
        frame(major, t, b"\x00Latin \xc4"),
        frame(major, "TP1" if major == 2 else "TPE1", b"\x01\xff\xfeA\x00\xe4\x00\x00\x00"),
        frame(major, "TAL" if major == 2 else "TALB", b"\x03Alb\xc3\xbcm\x00"),
        frame(major, "TCO" if major == 2 else "TCON", b"\x00(17)(RX)Rock\x00"),
        frame(major, "TRK" if major == 2 else "TRCK", b"\x003/12\x00"),
        frame(major, "TXX" if major == 2 else "TXXX", b"\x00desc\x00value\x00"),
        frame(major, "COM" if major == 2 else "COMM", b"\x00engshort\x00comment text\x00"),
    ]


def seeds():
    out = {}
    out["v22"] = tag(2, texts(2) + [frame(2, "PIC", b"\x00PNG\x03d\x00\x89PNG\r\n\x1a\n" + bytes(20))]) + mpeg_frames()
    out["v23"] = tag(3, texts(3) + [
        frame(3, "TYER", b"\x002004"), frame(3, "TDAT", b"\x002512"), frame(3, "TIME", b"\x001230"),
        frame(3, "IPLS", b"\x00mix\x00Bob\x00"),
        frame(3, "APIC", b"\x00image/jpeg\x00\x03cover\x00\xff\xd8\xff\xe0" + bytes(30)),
        frame(3, "PRIV", b"owner\x00data"), frame(3, "UFID", b"http://x\x00id"),
        frame(3, "PCNT", b"\x00\x00\x00\x05"), frame(3, "POPM", b"a@b\x00\x80\x00\x00\x00\x01"),
        frame(3, "WXXX", b"\x00d\x00http://u"), frame(3, "WOAR", b"http://a"),
        frame(3, "MCDI", bytes(20)), frame(3, "GRID", b"o\x00\x80x"), frame(3, "ENCR", b"o\x00\x81y"),
        frame(3, "USLT", b"\x00engd\x00lyrics\x00"), frame(3, "TLEN", b"\x00123000"),
    ]) + mpeg_frames() + v1()
    out["v24"] = tag(4, texts(4) + [
        frame(4, "TDRC", b"\x002004-12-25T12:30"), frame(4, "TDOR", b"\x001999"),
        frame(4, "TMCL", b"\x03guitar\x00Ann\x00"), frame(4, "TIPL", b"\x03mix\x00Bob\x00"),
        frame(4, "TSRC", b"\x00USABC0400001"), frame(4, "TPOS", b"\x001/2"),
        frame(4, "TIT3", b"\x02\x00A\x00\x00"), frame(4, "RVA2", b"x\x00" + bytes(4)),
        frame(4, "TIT1", b"\x00unsync\xff\x00\xe0", fmt=0x02),
        frame(4, "TIT2", b"\x00\x00\x00\x05" + b"abcde", fmt=0x09),
    ]) + mpeg_frames()
    out["v23_ext_unsync"] = tag(3, texts(3), flags=0xC0, ext=struct.pack(">I", 6) + bytes(6)) + mpeg_frames(2)
    out["v24_ext_footer"] = tag(4, texts(4), flags=0x50, ext=syncsafe(12) + bytes(8)) + b"3DI" + bytes(7) + mpeg_frames(2)
    out["v1_only"] = mpeg_frames(3) + v1()
    xing = bytearray(mpeg_frames(1))
    xing[36:40] = b"Xing"
    xing[40:44] = struct.pack(">I", 3)
    xing[44:48] = struct.pack(">I", 100)
    xing[48:52] = struct.pack(">I", 417 * 100)
    out["xing"] = bytes(xing) + mpeg_frames(3)
    vbri = bytearray(mpeg_frames(1))
    vbri[36:40] = b"VBRI"
    vbri[46:50] = struct.pack(">I", 417 * 50)
    vbri[50:54] = struct.pack(">I", 50)
    out["vbri"] = bytes(vbri) + mpeg_frames(3)
    out["empty"] = b""
    return out


def inflate_seeds(contents):
    """zlib streams of every block kind and window, each behind the three bytes of its
    bound: the exact size, one byte less, and the largest bound."""
    out = {}
    for name, data in contents.items():
        streams = {"l%d" % level: zlib.compress(data, level) for level in (0, 1, 6, 9)}
        for strategy, label in ((zlib.Z_FIXED, "fixed"), (zlib.Z_HUFFMAN_ONLY, "huffman"), (zlib.Z_RLE, "rle")):
            c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, strategy)
            streams[label] = c.compress(data) + c.flush()
        c = zlib.compressobj(9, zlib.DEFLATED, 9, 1)  # a 512-byte window
        streams["w9"] = c.compress(data) + c.flush()
        for kind, stream in streams.items():
            for bname, bound in (("exact", len(data)), ("short", max(len(data) - 1, 0)), ("most", 0xFFFFFF)):
                out["%s_%s_%s" % (name, kind, bname)] = struct.pack("<I", bound)[:3] + stream
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "build-fuzz/corpus"
    s = seeds()
    d = os.path.join(root, "fuzz_inflate")
    os.makedirs(d, exist_ok=True)
    text = b"".join(b"2004-05-06T10:%02d line %d\n" % (i % 60, i * 7919 % 1000) for i in range(400))
    contents = {"date": b"\x032004-05-06", "text": text, "runs": b"a" * 3000 + b"b" * 300,
                "tag": s["v23"][:3000], "empty": b""}
    for name, data in inflate_seeds(contents).items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    for target in ("fuzz_load", "fuzz_roundtrip", "fuzz_strings"):
        d = os.path.join(root, target)
        os.makedirs(d, exist_ok=True)
        for name, data in s.items():
            if target == "fuzz_roundtrip":
                for control in (0, 1, 2, 3, 5, 7):
                    with open(os.path.join(d, "%s_%d" % (name, control)), "wb") as f:
                        f.write(bytes([control]) + data)
            elif target == "fuzz_strings":
                for enc in range(5):
                    with open(os.path.join(d, "%s_%d" % (name, enc)), "wb") as f:
                        f.write(bytes([enc, 40]) + data[10:200])
                # Compressed frame bodies, for the inflate the target also runs.
                for level in (0, 1, 9):
                    with open(os.path.join(d, "%s_z%d" % (name, level)), "wb") as f:
                        f.write(zlib.compress(data[:4000], level))
            else:
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)


if __name__ == "__main__":
    main()

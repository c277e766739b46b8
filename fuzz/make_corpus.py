"""Writes the seed corpus of every harness into fuzz/corpus/<harness>/.

The seeds are small hand-made files of each format (synthetic values, not
real data): one well-formed instance and a few near misses. The trailing
bytes of the seeds of harnesses that use FuzzedDataProvider carry the
numbers that the harness takes from the end of its input.
"""
import math
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent


def put(harness, name, data):
    d = HERE / "corpus" / harness
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def e16(v):
    return f"{v:16.8E}"


def ccir_text(lines=715):
    values = [math.sin(0.37 * k) * (10 if k < 1976 else 1) for k in range(2858)]
    out = []
    for n in range(0, 2858, 4):
        out.append("".join(e16(v) for v in values[n:n + 4]))
    return "\n".join(out[:lines]) + "\n"


def modip_text(split=False):
    rows = ["synthetic modip grid, 5 x 10 degrees"]
    for k in range(37):
        vals = [f"{(k - 18) * 5 * math.cos(0.1 * j):8.3f}" for j in range(37)]
        if split and k % 3 == 0:
            rows.append(" ".join(vals[:20]))
            rows.append(",".join(vals[20:]) + "  trailing words")
        else:
            rows.append(" ".join(vals))
    return "\n".join(rows) + "\n"


HEADER = ("minLat_degN =-90.0, maxLat_degN =90.00, minLon_degE =-180.0, "
          "maxLon_degE =180.0, stepLat_deg =45.00, stepLon_deg =60.00, "
          "Size: Lat.=  5Px,  Lon.=  7Px")


def map_text(rows=5, cols=7, header=HEADER):
    body = ["".join(f"{5 + 0.25 * i + 0.5 * j:11.5f}" for j in range(cols))
            for i in range(rows)]
    return header + "\n" + "\n".join(body) + "\n"


# fuzz_textfields: the field text, then the width and decimals bytes.
for i, (text, width, dec) in enumerate([
        ("  1.2345E+02", 16, 8), ("-123456789", 16, 8), ("1.5-03", 11, 5),
        ("  12 3", 3, 0), ("0.25D+1,  7 , -8.5e-2", 11, 5), ("", 5, 2),
        ("+.5", 5, 2), ("2147483648", 11, 0)]):
    put("fuzz_textfields", f"seed{i}", text.encode() + bytes([width - 1, dec]))

put("fuzz_ccir", "complete", ccir_text())
put("fuzz_ccir", "short", ccir_text(300))
put("fuzz_ccir", "bad_field", ccir_text().replace(e16(math.sin(0.37 * 40) * 10), "    1.0x0E+00   ", 1))

put("fuzz_modin", "complete", modip_text())
put("fuzz_modin", "split_rows", modip_text(split=True))
put("fuzz_modin", "header_only", "header\n")

put("fuzz_mapheader", "header", HEADER)
put("fuzz_mapheader", "three_digit_columns", HEADER.replace("Lon.=  7", "Lon.=145"))
put("fuzz_mapheader", "missing_label", HEADER.replace(", stepLon_deg =", ", stepLon ="))

tail = struct.pack("<Q", 0x0123456789ABCDEF) * 8
put("fuzz_mapbody", "map_inside", map_text().encode() + tail + b"\x01\x01")
put("fuzz_mapbody", "map_short_body", map_text(rows=3).encode() + tail + b"\x01\x01")
put("fuzz_mapbody", "map_raw", map_text().encode() + tail + b"\x00\x00")

put("fuzz_r12", "table", b"2015 4 15 12.5\n\\ 1990 1 2\n2015 10\n\n  2016,3\n" + tail + b"\x04")
put("fuzz_r12", "prompt", b"x\n2015,4\n\\ 1990\n" + tail + b"\x01")
put("fuzz_r12", "bad_table", b"\\ 1990\nyear 2\n" + tail + b"\x05")

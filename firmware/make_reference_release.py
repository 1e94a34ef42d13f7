#!/usr/bin/env python3
"""Writes kimu-1.1.s, the stand-in for the one firmware release the tool serves.

The image is a small 16-bit microcontroller's flash: an S0 header, S1 data
records of 32 bytes from 0x8000 up, one 72-byte parameter block as line 58,
the reset vectors at 0xFFF0 and an S9 record with the entry point. Every byte
other than the placeholders comes from a fixed-seed xorshift generator, so the
file is the same on every run. The build never runs this script; rerun it only
to remake the release, then update the constants in src/release.h.

    python3 firmware/make_reference_release.py > firmware/kimu-1.1.s
"""
import sys

SEED = 0x4B494D55  # "KIMU"
CODE_START = 0x8000
CODE_BYTES = 0x5C00  # 23 KiB of code, about 58 KB of S-records
RECORD_BYTES = 32
PARAMETER_LINE = 58  # line index of the parameter record (line 0 is the S0 header)
PARAMETER_BYTES = 72
SERIAL_OFFSET = 40  # four ASCII digits, the serial goes into their low nibbles
TIMER_OFFSET = 70  # 16-bit timer adjustment, low byte first
ENTRY_POINT = CODE_START


class XorShift32:
    def __init__(self, seed):
        self.state = seed

    def byte(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x & 0xFF

    def bytes(self, count):
        return bytes(self.byte() for _ in range(count))


def record(kind, address, data):
    body = bytes([len(data) + 3, address >> 8, address & 0xFF]) + data
    checksum = 0xFF - (sum(body) & 0xFF)
    return "S%d%s%02X" % (kind, body.hex().upper(), checksum)


def main():
    rng = XorShift32(SEED)
    lines = [record(0, 0x0000, b"kimu-1.1.s")]
    address = CODE_START
    code_end = CODE_START + CODE_BYTES
    while address < code_end:
        if len(lines) == PARAMETER_LINE:
            block = bytearray(rng.bytes(PARAMETER_BYTES))
            block[0:8] = b"KIMU 1.1"
            block[SERIAL_OFFSET:SERIAL_OFFSET + 4] = b"0000"
            block[TIMER_OFFSET:TIMER_OFFSET + 2] = b"\xFF\xFF"
            lines.append(record(1, address, bytes(block)))
            address += PARAMETER_BYTES
            continue
        size = min(RECORD_BYTES, code_end - address)
        lines.append(record(1, address, rng.bytes(size)))
        address += size
    vectors = bytes([0x80, 0x00] * 8)  # every vector points at the entry point
    lines.append(record(1, 0xFFF0, vectors))
    lines.append(record(9, ENTRY_POINT, b""))
    sys.stdout.buffer.write("".join(line + "\r\n" for line in lines).encode("ascii"))


if __name__ == "__main__":
    main()

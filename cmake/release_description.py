#!/usr/bin/env python3
"""Derives the constants of the firmware release the tool serves from the
release's JSON description, and writes them as a C++ header and a CMake include.

The description names the S-record image (relative to the description's
folder) and its SHA-256, the firmware version text of the report, the address
of the first of the serial's four digit bytes and that of the 16-bit timer value
(low byte first), and the bytes the approved image holds at each. Addresses are
JSON strings of hexadecimal digits after "0x"; decimal text and JSON numbers are
refused, so that "8748" is never read in the wrong base. The image must be a
well-formed S-record file, lines broken as the tool breaks them; empty lines
and a last line holding only 0x1A (Ctrl-Z) are lines the tool keeps as they are.
Lines and characters are counted from 1 in every message.

    python3 cmake/release_description.py <release.json> <release.h> <release.cmake>

Prints the derived constants and the parameter record with the six bytes
marked; a warning goes to stderr. A description the build cannot serve gets one
line on stderr naming the file, the field and the reason, and exit code 1.
Other scripts import this file and call describe_release(path).
"""
import hashlib
import json
import os
import re
import sys
from dataclasses import dataclass

FIELDS = {"image": str, "image_sha256": str, "firmware_version": str, "serial_address": str,
          "serial_placeholder": str, "timer_address": str, "timer_placeholder": str}

# Bytes of the address field of each record type; S4 is reserved.
ADDRESS_BYTES = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}
DATA_TYPES = "123"
TERMINATION_TYPES = "789"
END_OF_FILE = b"\x1a"  # Ctrl-Z, which DOS-era tools append to a text file

HEX_ADDRESS = re.compile(r"0[xX][0-9A-Fa-f]+")
HEX_DIGITS = re.compile(r"[0-9A-Fa-f]+")
NOT_HEX = re.compile(rb"[^0-9A-Fa-f]")


def windows_1252_characters():
    """Every character the tool writes in Windows-1252: the code page's own, and
    the C1 controls it keeps for the five bytes the code page leaves undefined."""
    characters = set()
    for byte in range(256):
        try:
            characters.add(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            characters.add(chr(byte))
    return frozenset(characters)


WINDOWS_1252 = windows_1252_characters()


class DescriptionError(Exception):
    """A description the build cannot serve; the text is the whole message."""


@dataclass(frozen=True)
class Release:
    description: str  # absolute path of the description
    image: str  # absolute path of the S-record file
    firmware_version: str
    serial_address: int
    timer_address: int
    length: int
    byte_sum: int  # wrapped to 32 bits, signed
    sha256: bytes
    serial_placeholder: bytes
    timer_placeholder: bytes  # in address order: low byte first
    parameter_record_index: int  # from 0
    parameter_record_address: int
    parameter_record_text: str
    parameter_record_length: int  # characters, checksum field included
    serial_digit_positions: tuple  # characters from 1: the low digit of each serial byte
    timer_low_byte_position: int  # characters from 1: the first digit of each byte
    timer_high_byte_position: int
    warnings: tuple


@dataclass(frozen=True)
class DataRecord:
    line_index: int
    address_bytes: int
    address: int
    size: int
    body: bytes  # count byte to checksum
    text: str

    def bytes_at(self, address, count):
        start = 1 + self.address_bytes + address - self.address
        return self.body[start:start + count]

    def holds(self, address, count=1):
        return self.address <= address and address + count <= self.address + self.size

    def line_length(self):
        # Type, count byte, address, data and checksum byte.
        return 2 + 2 * (1 + self.address_bytes + self.size + 1)

    def first_digit_position(self, address):
        # "S", the type digit, then count byte, address and data: two digits a byte.
        return 3 + 2 * (1 + self.address_bytes + address - self.address)


def split_lines(data):
    """The lines as the tool counts them: breaks at CR, LF or CR LF, and none
    added by a break at the very end."""
    lines = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return lines


def parse_record(line):
    """Returns the record's type digit and bytes, or raises ValueError saying what
    is wrong with the line."""
    if not line:
        raise ValueError("empty line")
    if line[:1] != b"S":
        raise ValueError("does not start with S")
    kind = line[1:2].decode("latin-1")
    if kind not in ADDRESS_BYTES:
        raise ValueError(f"S{kind} is no record type" if kind else "no record type after S")
    digits = line[2:]
    bad = NOT_HEX.search(digits)
    if bad:
        character = chr(bad.group()[0])
        raise ValueError(f"character {bad.start() + 3} ({character!r}) is not a hexadecimal digit")
    if len(digits) % 2:
        raise ValueError("odd number of hexadecimal digits")
    body = bytes.fromhex(digits.decode("ascii"))
    if len(body) < 2 + ADDRESS_BYTES[kind]:
        raise ValueError(f"too short for an S{kind} record")
    if body[0] != len(body) - 1:
        raise ValueError(f"count byte says {body[0]} bytes follow, {len(body) - 1} do")
    expected = 0xFF - (sum(body[:-1]) & 0xFF)
    if body[-1] != expected:
        raise ValueError(f"checksum is {body[-1]:02X}, the record's bytes give {expected:02X}")
    return kind, body


def check_encoding(data, image_name):
    """Refuses text that is no single-byte text, naming what it is: the tool
    would read such a file otherwise than an editor shows it."""
    if data.startswith(b"\xef\xbb\xbf"):
        raise DescriptionError(f"image: {image_name} begins with a UTF-8 byte-order mark")
    two = data[:2]
    if two in (b"\xff\xfe", b"\xfe\xff") or (len(two) == 2 and two.count(0) == 1):
        raise DescriptionError(f"image: {image_name} is UTF-16 text")
    for index, line in enumerate(split_lines(data)):
        if 0 in line:
            raise DescriptionError(f"image: {image_name} line {index + 1} holds NUL (0x00) bytes")


def image_records(data, image_name):
    """The data records, and the line numbers and types of the termination
    records. Empty lines and a last line of 0x1A alone are no records but count
    as lines."""
    records = []
    terminations = []
    lines = split_lines(data)
    if lines and lines[-1] == END_OF_FILE:
        lines.pop()
    for index, line in enumerate(lines):
        if not line:
            continue
        try:
            kind, body = parse_record(line)
        except ValueError as fault:
            raise DescriptionError(f"image: {image_name} line {index + 1}: {fault}") from None
        if kind in DATA_TYPES:
            width = ADDRESS_BYTES[kind]
            address = int.from_bytes(body[1:1 + width], "big")
            records.append(DataRecord(index, width, address, len(body) - 2 - width, body,
                                      line.decode("ascii")))
        elif kind in TERMINATION_TYPES:
            terminations.append((index + 1, f"S{kind}"))
    if not any(lines):
        raise DescriptionError(f"image: {image_name} holds no records")
    return records, terminations


def record_holding(records, field, address):
    holding = [record for record in records if record.holds(address)]
    if not holding:
        raise DescriptionError(f"{field}: 0x{address:X} lies in no data record")
    if len(holding) > 1:
        lines = " and ".join(str(record.line_index + 1) for record in holding[:2])
        raise DescriptionError(f"{field}: 0x{address:X} lies in the data records of lines {lines}")
    return holding[0]


def parameter_record(records, serial, timer):
    """The one data record holding the serial's four bytes and the timer's two."""
    record = record_holding(records, "serial_address", serial)
    if not record.holds(serial, 4):
        raise DescriptionError(
            f"serial_address: the serial's bytes 0x{serial:X}-0x{serial + 3:X} run past the end of "
            f"the record on line {record.line_index + 1}")
    timer_record = record_holding(records, "timer_address", timer)
    if timer_record is not record:
        raise DescriptionError(
            f"timer_address: 0x{timer:X} lies in the record on line {timer_record.line_index + 1}, "
            f"the serial's bytes in the one on line {record.line_index + 1}; "
            "all six must lie in one")
    if not record.holds(timer, 2):
        raise DescriptionError(
            f"timer_address: the timer's bytes 0x{timer:X}-0x{timer + 1:X} run past the end of the "
            f"record on line {record.line_index + 1}")
    # A byte that a later record loads again would not keep the value written here.
    for field, first, count in (("serial_address", serial, 4), ("timer_address", timer, 2)):
        for address in range(first, first + count):
            record_holding(records, field, address)
    return record


def spaced(data):
    return " ".join(f"{byte:02X}" for byte in data)


def check_placeholder(record, field, address_field, address, expected):
    found = record.bytes_at(address, len(expected))
    if found != expected:
        raise DescriptionError(
            f"{field}: expected {spaced(expected)} at {address_field} 0x{address:X}, the image holds "
            f"{spaced(found)} there (line {record.line_index + 1}, characters "
            f"{record.first_digit_position(address)}-"
            f"{record.first_digit_position(address + len(expected) - 1) + 1})")


def read_fields(path):
    def no_repeats(pairs):
        names = [name for name, _ in pairs]
        for name in names:
            if names.count(name) > 1:
                raise DescriptionError(f"{name}: given twice")
        return dict(pairs)

    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8-sig")
    except OSError as error:
        raise DescriptionError(f"cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise DescriptionError("not UTF-8 text") from None
    try:
        fields = json.loads(text, object_pairs_hook=no_repeats)
    except json.JSONDecodeError as error:
        raise DescriptionError(f"not valid JSON: {error}") from None
    if not isinstance(fields, dict):
        raise DescriptionError("not a JSON object")
    for name in fields:
        if name not in FIELDS:
            raise DescriptionError(f"{name}: unknown field")
    for name, kind in FIELDS.items():
        if name not in fields:
            raise DescriptionError(f"{name}: missing")
        if not isinstance(fields[name], kind):
            found = type(fields[name]).__name__
            raise DescriptionError(f"{name}: must be a JSON string, not {found}")
    return fields


def check_version(version):
    if not version:
        raise DescriptionError("firmware_version: is empty")
    for character in version:
        if character < " ":
            raise DescriptionError(
                f"firmware_version: holds control character U+{ord(character):04X}; "
                "the version is part of one report line")
        # The report is read as HTML, and the version names the station package.
        if character in '<>/\\:*?"|;':
            raise DescriptionError(
                f"firmware_version: {character!r} may not be part of a report line or a file name")
        if character not in WINDOWS_1252:
            raise DescriptionError(
                f"firmware_version: {character!r} (U+{ord(character):04X}) cannot be written in "
                "Windows-1252")


def parse_address(fields, name):
    text = fields[name]
    if not HEX_ADDRESS.fullmatch(text):
        raise DescriptionError(
            f"{name}: {text!r} is not an address: write 0x and hexadecimal digits")
    return int(text, 16)


def parse_hex(fields, name, digits, what):
    text = fields[name]
    if len(text) != digits or not HEX_DIGITS.fullmatch(text):
        raise DescriptionError(f"{name}: {text!r} is not {what}: write {digits} hexadecimal digits")
    return bytes.fromhex(text)


def read_image(fields, folder):
    if not fields["image"]:
        raise DescriptionError("image: is empty")
    path = os.path.join(folder, fields["image"])
    try:
        with open(path, "rb") as f:
            return path, f.read()
    except OSError as error:
        raise DescriptionError(
            f"image: {fields['image']} cannot be read: {error.strerror}") from None


def byte_sum(data):
    """The sum of the bytes as the tool keeps it: wrapped to 32 bits, signed."""
    total = sum(data) & 0xFFFFFFFF
    return total - (1 << 32) if total >= 1 << 31 else total


def describe(path):
    fields = read_fields(path)
    check_version(fields["firmware_version"])
    approved = parse_hex(fields, "image_sha256", 64, "a SHA-256")
    serial = parse_address(fields, "serial_address")
    serial_placeholder = parse_hex(fields, "serial_placeholder", 8, "four bytes")
    timer = parse_address(fields, "timer_address")
    timer_placeholder = parse_hex(fields, "timer_placeholder", 4, "two bytes")
    image, data = read_image(fields, os.path.dirname(path))
    sha256 = hashlib.sha256(data).digest()
    if sha256 != approved:
        raise DescriptionError(
            f"image_sha256: {fields['image']} has SHA-256 {sha256.hex()}, not the approved "
            f"{approved.hex()}")
    check_encoding(data, fields["image"])
    records, terminations = image_records(data, fields["image"])
    record = parameter_record(records, serial, timer)
    check_placeholder(record, "serial_placeholder", "serial_address", serial, serial_placeholder)
    check_placeholder(record, "timer_placeholder", "timer_address", timer, timer_placeholder)
    # After the placeholders, which name the address that moved.
    if timer < serial + 4 and serial < timer + 2:
        raise DescriptionError(
            f"timer_address: the timer's bytes 0x{timer:X}-0x{timer + 1:X} overlap the serial's "
            f"0x{serial:X}-0x{serial + 3:X}")
    warnings = ()
    if terminations and terminations[0][0] < record.line_index + 1:
        line, kind = terminations[0]
        warnings = (
            f"image: {fields['image']} line {record.line_index + 1}, the parameter record, follows "
            f"the {kind} termination record on line {line}; binutils (objcopy) stops reading there "
            "and would not see the serial and timer",)
    return Release(
        description=path,
        image=os.path.abspath(image),
        firmware_version=fields["firmware_version"],
        serial_address=serial,
        timer_address=timer,
        length=len(data),
        byte_sum=byte_sum(data),
        sha256=sha256,
        serial_placeholder=serial_placeholder,
        timer_placeholder=timer_placeholder,
        parameter_record_index=record.line_index,
        parameter_record_address=record.address,
        parameter_record_text=record.text,
        parameter_record_length=record.line_length(),
        serial_digit_positions=tuple(
            record.first_digit_position(serial + i) + 1 for i in range(4)),
        timer_low_byte_position=record.first_digit_position(timer),
        timer_high_byte_position=record.first_digit_position(timer + 1),
        warnings=warnings,
    )


def describe_release(path):
    """The release the description at path names, or DescriptionError with the
    whole message."""
    path = os.path.abspath(path)
    try:
        return describe(path)
    except DescriptionError as error:
        raise DescriptionError(f"release description {path}: {error}") from None


def cpp_text(text):
    """A C++ u"" literal's body: ASCII as it is, every other character escaped."""
    out = []
    for character in text:
        if character in '\\"':
            out.append("\\" + character)
        elif " " <= character <= "~":
            out.append(character)
        else:
            out.append(f"\\u{ord(character):04X}")
    return "".join(out)


def cmake_text(text):
    """A quoted CMake argument holding exactly text."""
    escapes = {"\\": "\\\\", '"': '\\"', "$": "\\$", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    return '"' + "".join(escapes.get(character, character) for character in text) + '"'


def byte_list(data):
    return ", ".join(f"0x{byte:02X}" for byte in data)


def header(release):
    sha_rows = [byte_list(release.sha256[i:i + 16]) + "," for i in (0, 16)]
    positions = ", ".join(str(position) for position in release.serial_digit_positions)
    return f"""\
// Generated by cmake/release_description.py from {os.path.basename(release.description)}, the
// description of the firmware release this build serves. Change that, not this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text.h"

namespace tarvex {{

inline const Text FirmwareVersion = u"{cpp_text(release.firmware_version)}";

// The release's exact size, the sum of its bytes and its SHA-256.
constexpr std::uint64_t ExpectedImageLength = {release.length};
constexpr std::int32_t ExpectedImageSum = {release.byte_sum};
constexpr std::array<std::uint8_t, 32> ExpectedImageSha256 = {{
    {sha_rows[0]}
    {sha_rows[1]}
}};

// The parameter record: its line index and the character positions (from 1) of
// the serial number's low nibbles and of the 16-bit timer value, low byte first.
constexpr std::size_t ParameterRecordIndex = {release.parameter_record_index};
constexpr std::size_t ParameterRecordLength = {release.parameter_record_length};
constexpr std::array<std::size_t, 4> SerialDigitPositions = {{{positions}}};
constexpr std::size_t TimerLowBytePosition = {release.timer_low_byte_position};
constexpr std::size_t TimerHighBytePosition = {release.timer_high_byte_position};

// The bytes the approved release holds there: the serial's four, then the
// timer's two in address order.
constexpr std::array<std::uint8_t, 4> SerialPlaceholder = {{{byte_list(release.serial_placeholder)}}};
constexpr std::array<std::uint8_t, 2> TimerPlaceholder = {{{byte_list(release.timer_placeholder)}}};

}}  // namespace tarvex
"""


def cmake_include(release):
    values = {
        "TARVEX_RELEASE_IMAGE": cmake_text(release.image),
        "TARVEX_FIRMWARE_VERSION": cmake_text(release.firmware_version),
        "TARVEX_RELEASE_SHA256": release.sha256.hex(),
        "TARVEX_SERIAL_ADDRESS": release.serial_address,
        "TARVEX_TIMER_ADDRESS": release.timer_address,
    }
    lines = [f"# Generated from {os.path.basename(release.description)} by "
             "cmake/release_description.py."]
    lines += [f"set({name} {value})" for name, value in values.items()]
    return "\n".join(lines) + "\n"


def summary(release):
    """What configure shows the engineer: the release, then the parameter record
    with each of the six bytes marked under it and named."""
    text = release.parameter_record_text
    serial = [(f"serial byte {i + 1}", release.serial_address + i, position - 1)
              for i, position in enumerate(release.serial_digit_positions)]
    timer = [("timer low byte", release.timer_address, release.timer_low_byte_position),
             ("timer high byte", release.timer_address + 1, release.timer_high_byte_position)]
    marks = [" "] * len(text)
    for marker, places in (("s", serial), ("t", timer)):
        for _, _, position in places:
            marks[position - 1:position + 1] = marker * 2
    lines = [
        f"Release {os.path.basename(release.image)}, firmware {release.firmware_version}: "
        f"{release.length} bytes, byte sum {release.byte_sum}, SHA-256 {release.sha256.hex()}",
        "Lines and characters are counted from 1, lines as the tool counts them.",
        f"Parameter record: line {release.parameter_record_index + 1}, record address "
        f"0x{release.parameter_record_address:X} (s marks the serial's bytes, t the timer's):",
        "  " + text,
        "  " + "".join(marks).rstrip(),
    ]
    record_bytes = bytes.fromhex(text[2:])
    for name, address, position in serial + timer:
        value = record_bytes[(position - 3) // 2]
        lines.append(f"  {name}: address 0x{address:X}, characters {position}-{position + 1}, "
                     f"now {value:02X}")
    return "".join(line + "\n" for line in lines)


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so that a reconfigure rebuilds nothing."""
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(arguments):
    if len(arguments) != 3:
        sys.exit("usage: release_description.py <release.json> <release.h> <release.cmake>")
    description, header_path, cmake_path = arguments
    try:
        release = describe_release(description)
    except DescriptionError as error:
        print(error, file=sys.stderr)
        return 1
    write_if_changed(header_path, header(release))
    write_if_changed(cmake_path, cmake_include(release))
    sys.stdout.write(summary(release))
    for warning in release.warnings:
        print(f"release description {release.description}: {warning}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

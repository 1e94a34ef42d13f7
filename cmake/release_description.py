#!/usr/bin/env python3
"""Derives the constants of the firmware release the tool serves from the
release's JSON description, and writes them as a C++ header and a CMake include.

The description names the S-record image (relative to the description's
folder) and its SHA-256, the firmware version text of the report, the address
of the first of the serial's four digit bytes and that of the 16-bit timer value
(low byte first), and the bytes the approved image holds at each. Addresses are
JSON strings of hexadecimal digits after "0x"; decimal text and JSON numbers are
refused, so that "8748" is never read in the wrong base. In place of an
address a description may name a symbol ("name", "name+offset" or
"name-offset") of the ELF the image was exported from: the ELF (release_elf.py)
gives the address the image holds, and every byte the image holds from the
sections the ELF loads must be the ELF's. The image must be a well-formed
S-record file, read as the tool reads it (srecords.py). A check the firmware
keeps over its image is described, proven and searched for in image_check.py.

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

import image_check
from refusal import DescriptionError, check_regular, spaced
from release_elf import check_exported, check_loaded, locate_symbol, read_elf
from srecords import (HEX_ADDRESS, bytes_near, check_encoding, image_records, one_record_remedy,
                      record_holding)

FIELDS = {"image": str, "image_sha256": str, "firmware_version": str, "serial_placeholder": str,
          "timer_placeholder": str}
# Each parameter is given by one of its address and its symbol; a symbol needs "elf".
# image_check is an object, or "none", read by image_check.py.
OPTIONAL_FIELDS = {"elf": str, "serial_address": str, "serial_symbol": str, "timer_address": str,
                   "timer_symbol": str, "image_check": object}
PARAMETER_BYTES = {"serial": 4, "timer": 2}
# An address this many bytes off, either way, must not find the placeholder again.
PIN_DISTANCE = 8

HEX_DIGITS = re.compile(r"[0-9A-Fa-f]+")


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



@dataclass(frozen=True)
class Release:
    description: str  # absolute path of the description
    image: str  # absolute path of the S-record file
    elf: str  # absolute path of the ELF it was exported from, or empty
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
    symbols: tuple  # a Symbol for each parameter given by its symbol
    elf_big_endian: bool
    # The check the firmware keeps over its image: an image_check.ProvenCheck,
    # or None when the description says "none" (image_check_none) or names none
    # and the search (an image_check.Search) found none.
    image_check: object
    image_check_none: bool
    search: object
    warnings: tuple



def parameter_record(records, serial, timer, names, sections):
    """The one data record holding the serial's four bytes and the timer's two.
    names gives the field each address came from; sections are the ELF's."""
    serial_field, timer_field = names["serial"], names["timer"]
    remedy = one_record_remedy(records, [*range(serial, serial + 4), timer, timer + 1],
                               "the parameter block", sections)
    record = record_holding(records, serial_field, serial)
    if not record.holds(serial, 4):
        raise DescriptionError(
            f"{serial_field}: the serial's bytes 0x{serial:X}-0x{serial + 3:X} run past the end of "
            f"the record on line {record.line_index + 1}; {remedy}")
    timer_record = record_holding(records, timer_field, timer)
    if timer_record is not record:
        raise DescriptionError(
            f"{timer_field}: 0x{timer:X} lies in the record on line {timer_record.line_index + 1}, "
            f"the serial's bytes in the one on line {record.line_index + 1}; "
            f"all six must lie in one: {remedy}")
    if not record.holds(timer, 2):
        raise DescriptionError(
            f"{timer_field}: the timer's bytes 0x{timer:X}-0x{timer + 1:X} run past the end of the "
            f"record on line {record.line_index + 1}; {remedy}")
    # A byte that a later record loads again would not keep the value written here.
    for field, first, count in ((serial_field, serial, 4), (timer_field, timer, 2)):
        for address in range(first, first + count):
            record_holding(records, field, address)
    return record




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
        if name not in FIELDS and name not in OPTIONAL_FIELDS:
            raise DescriptionError(f"{name}: unknown field")
    for name in FIELDS:
        if name not in fields:
            raise DescriptionError(f"{name}: missing")
    for name, kind in (FIELDS | OPTIONAL_FIELDS).items():
        if name in fields and not isinstance(fields[name], kind):
            found = type(fields[name]).__name__
            raise DescriptionError(f"{name}: must be a JSON string, not {found}")
    for parameter in PARAMETER_BYTES:
        address, symbol = f"{parameter}_address", f"{parameter}_symbol"
        if address in fields and symbol in fields:
            raise DescriptionError(
                f"{symbol}: the {parameter} is given both as {address} and as {symbol}; give one")
        if address not in fields and symbol not in fields:
            raise DescriptionError(f"{address}: missing")
        if symbol in fields and "elf" not in fields:
            raise DescriptionError(f"{symbol}: needs elf, the ELF the image was exported from")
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
    check_regular("image", fields["image"], path)
    try:
        with open(path, "rb") as f:
            return path, f.read()
    except OSError as error:
        raise DescriptionError(
            f"image: {fields['image']} cannot be read: {error.strerror}") from None



# What each parameter is, for a refusal that names a symbol wider than it.
WHAT = {"serial": "the serial (4 bytes of digits)",
        "timer": "the timer (a 2-byte little-endian value)"}


def shifts(parameter, address, symbol):
    """The shifts of a parameter's address that a slip could make: any within
    PIN_DISTANCE of an address; for a symbol, those that keep its bytes inside
    the symbol, since the ELF pins the bytes outside it."""
    count = PARAMETER_BYTES[parameter]
    near = range(-PIN_DISTANCE, PIN_DISTANCE + 1)
    if symbol is None:
        return near
    return [d for d in near
            if symbol.start <= address + d and address + d + count <= symbol.start + symbol.size]


def check_pinned(records, addresses, placeholders, symbols, names):
    """Refuses parameters whose placeholders are found again, together, with one
    or both shifted a few bytes, the shifted fields apart: a slip, or a swap, of
    that much would pass every check, and the tool would write beside the
    parameters. A symbol pins where it starts, not its offset or its width, so
    shifts inside a symbol count too."""
    low = min(addresses.values()) - PIN_DISTANCE
    near = bytes_near(records, low, max(addresses.values()) + 4 + PIN_DISTANCE - low)

    def found(parameter, distance):
        address, placeholder = addresses[parameter] + distance, placeholders[parameter]
        return all(near.get(address + i) == byte for i, byte in enumerate(placeholder))

    moves = {parameter: [d for d in shifts(parameter, addresses[parameter], symbols.get(parameter))
                         if found(parameter, d)] for parameter in PARAMETER_BYTES}

    def apart(ds, dt):
        serial, timer = addresses["serial"] + ds, addresses["timer"] + dt
        return not (serial < timer + 2 and timer < serial + 4)

    slips = [(ds, dt) for ds in moves["serial"] for dt in moves["timer"]
             if (ds, dt) != (0, 0) and apart(ds, dt)]
    if not slips:
        return
    # One field moved before both, the serial before the timer, nearest first.
    ds, dt = min(slips, key=lambda slip: (0 not in slip, slip[0] == 0,
                                          abs(slip[0]) + abs(slip[1]), slip[0] > 0, slip[1] > 0))
    moved = [(parameter, distance) for parameter, distance in (("serial", ds), ("timer", dt))
             if distance]

    def where(parameter, distance):
        unit = "byte" if abs(distance) == 1 else "bytes"
        side = "below" if distance < 0 else "above"
        return f"0x{addresses[parameter] + distance:X}, {abs(distance)} {unit} {side}"

    if len(moved) == 2:
        remedy = "use placeholders that differ from their neighbours"
        if any(name.endswith("_address") for name in names.values()):
            remedy = ("describe the release by symbols (elf, serial_symbol and timer_symbol), or "
                      + remedy)
        raise DescriptionError(
            f"{names['serial']}, {names['timer']}: the placeholders are also found together with "
            f"the serial at {where('serial', ds)}, and the timer at {where('timer', dt)}, so "
            f"a swapped or shifted pair would pass; {remedy}")
    (parameter, distance), = moved
    placeholder = spaced(placeholders[parameter])
    symbol = symbols.get(parameter)
    if symbol is None:
        unit = "byte" if abs(distance) == 1 else "bytes"
        raise DescriptionError(
            f"{parameter}_address: the placeholder {placeholder} is also at "
            f"{where(parameter, distance)}, so an address {abs(distance)} {unit} off would pass; "
            f"describe the release by symbols (elf and {parameter}_symbol), or use placeholders "
            "that differ from their neighbours")
    raise DescriptionError(
        f"{symbol.field}: the placeholder {placeholder} is also at {where(parameter, distance)}, "
        f"inside {symbol.name}: a wrong offset, or a symbol wider than {WHAT[parameter]}, would "
        f"pass; give the {parameter} a variable or member of its own, with placeholders that "
        f"differ from {symbol.name}'s other bytes")


def byte_sum(data):
    """The sum of the bytes as the tool keeps it: wrapped to 32 bits, signed."""
    total = sum(data) & 0xFFFFFFFF
    return total - (1 << 32) if total >= 1 << 31 else total


def describe(path):
    fields = read_fields(path)
    check_version(fields["firmware_version"])
    approved = parse_hex(fields, "image_sha256", 64, "a SHA-256")
    placeholders = {"serial": parse_hex(fields, "serial_placeholder", 8, "four bytes"),
                    "timer": parse_hex(fields, "timer_placeholder", 4, "two bytes")}
    folder = os.path.dirname(path)
    elf = read_elf(fields["elf"], folder) if "elf" in fields else None
    # Each parameter's address in the image, and the field that gave it.
    addresses, names, symbols = {}, {}, {}
    for parameter in PARAMETER_BYTES:
        if f"{parameter}_symbol" in fields:
            field = f"{parameter}_symbol"
            symbol = locate_symbol(elf, field, fields[field], parameter,
                                   PARAMETER_BYTES[parameter])
            symbols[parameter] = symbol
            addresses[parameter], names[parameter] = symbol.load_address, symbol.field
        else:
            names[parameter] = f"{parameter}_address"
            addresses[parameter] = parse_address(fields, names[parameter])
    serial, timer = addresses["serial"], addresses["timer"]
    described = image_check.read_image_check(fields["image_check"], elf) \
        if "image_check" in fields else None
    image, data = read_image(fields, folder)
    sha256 = hashlib.sha256(data).digest()
    if sha256 != approved:
        raise DescriptionError(
            f"image_sha256: {fields['image']} has SHA-256 {sha256.hex()}, not the approved "
            f"{approved.hex()}")
    check_encoding(data, fields["image"])
    records, terminations = image_records(data, fields["image"])
    parameters = {parameter: range(address, address + PARAMETER_BYTES[parameter])
                  for parameter, address in addresses.items()}
    sections = () if elf is None else tuple(
        (section.load_address, section.load_address + len(section.data))
        for section in elf.sections if section.data)
    if elf is not None:
        check_export(elf, records, fields["image"], described, parameters)
        for parameter, field in names.items():
            check_loaded(elf, field, parameter, addresses[parameter],
                         PARAMETER_BYTES[parameter])
    record = parameter_record(records, serial, timer, names, sections)
    for parameter in PARAMETER_BYTES:
        check_placeholder(record, f"{parameter}_placeholder", names[parameter],
                          addresses[parameter], placeholders[parameter])
    # After the placeholders, which name the address that moved.
    if timer < serial + 4 and serial < timer + 2:
        raise DescriptionError(
            f"{names['timer']}: the timer's bytes 0x{timer:X}-0x{timer + 1:X} overlap the serial's "
            f"0x{serial:X}-0x{serial + 3:X}")
    # An address only its placeholder pins; a symbol pins where it starts, but not
    # an offset or a width wider than the field, so shifts inside it are checked too.
    check_pinned(records, addresses, placeholders, symbols, names)
    proven, search = check_image_check(described, records, parameters, placeholders["serial"],
                                       elf, sections, fields["image"])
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
        elf=os.path.abspath(os.path.join(folder, fields["elf"])) if elf is not None else "",
        firmware_version=fields["firmware_version"],
        serial_address=serial,
        timer_address=timer,
        length=len(data),
        byte_sum=byte_sum(data),
        sha256=sha256,
        serial_placeholder=placeholders["serial"],
        timer_placeholder=placeholders["timer"],
        parameter_record_index=record.line_index,
        parameter_record_address=record.address,
        parameter_record_text=record.text,
        parameter_record_length=record.line_length(),
        serial_digit_positions=tuple(
            record.first_digit_position(serial + i) + 1 for i in range(4)),
        timer_low_byte_position=record.first_digit_position(timer),
        timer_high_byte_position=record.first_digit_position(timer + 1),
        symbols=tuple(symbols.values()),
        elf_big_endian=elf is not None and elf.big_endian,
        image_check=proven,
        image_check_none=described == image_check.NONE,
        search=search,
        warnings=warnings,
    )


def block(parameters):
    """The parameter bytes' span: the first address and the one after the last."""
    return (min(min(addresses) for addresses in parameters.values()),
            max(max(addresses) for addresses in parameters.values()) + 1)


def check_image_check(described, records, parameters, serial_placeholder, elf, sections,
                      image_name):
    """The check described, proven, and the search for one over the parameter
    bytes, which must find none but the check described; neither for "none"."""
    if described == image_check.NONE:
        return None, None
    proven = None
    if isinstance(described, image_check.ImageCheck):
        serial, timer = sample_parameters(serial_placeholder)
        written = dict(zip(parameters["serial"], serial)) | dict(zip(parameters["timer"], timer))
        proven = image_check.prove(described, records, parameters, written, sections)
    search = image_check.search(records, elf.segments if elf else (), block(parameters),
                                proven is not None)
    # The run refreshes the check described; any other goes stale.
    found = [check for check in search.found if proven is None
             or check.value_addresses() != described.value_addresses()]
    if found:
        raise undescribed_check(found, records, image_name, proven=proven)
    return proven, search


def check_export(elf, records, image_name, described, parameters):
    """The image must be exported from the ELF, but for the bytes of a check's
    value inserted after linking: the check described, whose value configure
    proves; an undescribed one is named as the check it is, not as an image
    from another build."""
    excused = described.value_addresses() if isinstance(described, image_check.ImageCheck) \
        else range(0)
    try:
        check_exported(elf, records, image_name, excused)
    except DescriptionError:
        if described is None:
            found = image_check.search(records, elf.segments, block(parameters)).found
            for check in found:
                try:
                    check_exported(elf, records, image_name, check.value_addresses())
                except DescriptionError:
                    continue
                raise undescribed_check((check,), records, image_name, elf.name) from None
        raise


def undescribed_check(found, records, image_name, elf_name=None, proven=None):
    """The refusal of a release whose image holds a check over the parameter
    bytes that its description does not name; one that differs from its ELF
    (elf_name) only there; one beside the check described (proven)."""
    check = found[0]
    algorithm = check.algorithm
    record = next(record for record in records if record.holds(check.at))
    last = check.at + algorithm.size - 1
    order = "big" if check.big_endian else "little"
    described = (f'"image_check": {{"algorithm": "{algorithm.name}", "from": "0x{check.start:X}", '
                 f'"to": "0x{check.at:X}", "at": "0x{check.at:X}", "byte_order": "{order}"}}')
    place = (f"0x{check.at:X}-0x{last:X} (line {record.line_index + 1}, characters "
             f"{record.first_digit_position(check.at)}-{record.first_digit_position(last) + 1})")
    what = f"the {algorithm.name} of 0x{check.start:X}-0x{check.at - 1:X}, {order}-endian"
    more = f" (and {len(found) - 1} more such values)" if len(found) > 1 else ""
    if proven is not None:
        kept = proven.check
        # Refreshing the one found instead leaves the described one true where
        # that one leaves out the parameter bytes and the found value.
        instead = not proven.refreshed and not any(
            kept.start <= address < kept.end for address in check.value_addresses())
        remedy = f"the check described leaves out the parameter bytes: describe this one " \
            f"instead ({described})" if instead else \
            "the tool cannot serve both: keep the parameter block out of one of the two ranges"
        return DescriptionError(
            f"image_check: the tool refreshes one check; {image_name} holds another at {place}, "
            f"{what}{more}, over the parameter bytes, which a run would leave stale: {remedy} "
            f"({image_check.DOCS})")
    held = f"holds at {place} {what}{more}" if elf_name is None else \
        f"differs from {elf_name} only at {place}, where it holds {what}, inserted after linking"
    return DescriptionError(
        f"image_check: {image_name} {held}: a check over the "
        f"parameter bytes that a run would leave stale; describe it ({described}), or state "
        f'"image_check": "none" if the firmware does not check that value '
        f"({image_check.DOCS})")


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

{image_check_constants(release.image_check)}
}}  // namespace tarvex
"""


def image_check_constants(proven):
    """The image check's block of release.h: all 0 and false but where a run
    computes the check again."""
    refreshed = proven is not None and proven.refreshed
    check = proven.check if refreshed else None
    algorithm = check.algorithm if refreshed else None
    crc = refreshed and algorithm.kind == "crc"

    def boolean(value):
        return "true" if value else "false"

    def crc_parameter(name):
        return f"0x{getattr(algorithm, name):0{algorithm.width // 4}X}" if crc else "0"

    def address(name):
        return f"0x{getattr(check, name):X}" if refreshed else "0"

    rows = [
        ("bool ImageCheckRefreshed", boolean(refreshed), ""),
        ("bool ImageCheckIsSum", boolean(refreshed and not crc),
         "the bytes' sum rather than a CRC"),
        ("bool ImageCheckSumNegated", boolean(refreshed and algorithm.kind == "negated sum"),
         "a sum's two's complement"),
        ("unsigned ImageCheckWidth", str(algorithm.width) if refreshed else "0",
         "bits: 8, 16 or 32"),
        ("std::uint32_t ImageCheckPolynomial", crc_parameter("polynomial"),
         "a CRC's, normal form, top bit left out"),
        ("std::uint32_t ImageCheckInit", crc_parameter("init"), ""),
        ("bool ImageCheckReflected", boolean(crc and algorithm.reflected),
         "a CRC's refin and refout (equal here)"),
        ("std::uint32_t ImageCheckXorOut", crc_parameter("xor_out"), ""),
        ("std::uint32_t ImageCheckFrom", address("start"),
         "load addresses: the range is [From, To)"),
        ("std::uint32_t ImageCheckTo", address("end"), ""),
        ("std::uint32_t ImageCheckAt", address("at"), "the value's first byte; Width / 8 bytes"),
        ("bool ImageCheckBigEndian", boolean(refreshed and check.big_endian),
         "how the value is stored"),
        ("std::uint8_t ImageCheckFill", f"0x{check.fill:02X}" if refreshed else "0",
         "what the firmware reads where the image holds nothing"),
    ]
    declarations = [f"constexpr {name} = {value};" for name, value, _ in rows]
    column = max(len(declaration) for declaration in declarations) + 2
    lines = [declaration.ljust(column) + f"// {comment}" if comment else declaration
             for declaration, (_, _, comment) in zip(declarations, rows)]
    return """\
// The check the firmware keeps over a range of its own image, computed again by
// each run after the patch. ImageCheckRefreshed is false where the description
// names none, says "none", or gives a range without the parameter bytes; the
// other constants are then 0.
""" + "".join(line + "\n" for line in lines)


def cmake_include(release):
    values = {
        "TARVEX_RELEASE_IMAGE": cmake_text(release.image),
        "TARVEX_RELEASE_ELF": cmake_text(release.elf),
        "TARVEX_FIRMWARE_VERSION": cmake_text(release.firmware_version),
        "TARVEX_RELEASE_SHA256": release.sha256.hex(),
        "TARVEX_SERIAL_ADDRESS": release.serial_address,
        "TARVEX_TIMER_ADDRESS": release.timer_address,
        # For the station notes, counted from 1 as configure prints them.
        "TARVEX_PARAMETER_RECORD_LINE": release.parameter_record_index + 1,
        "TARVEX_SERIAL_CHARACTERS": f"{release.serial_digit_positions[0] - 1}-"
                                    f"{release.serial_digit_positions[-1]}",
        "TARVEX_TIMER_CHARACTERS": f"{release.timer_low_byte_position}-"
                                   f"{release.timer_high_byte_position + 1}",
        "TARVEX_RELEASE_SAMPLE": cmake_text(sample(release)),
        **image_check_variables(release.image_check),
    }
    lines = [f"# Generated from {os.path.basename(release.description)} by "
             "cmake/release_description.py."]
    lines += [f"set({name} {value})" for name, value in values.items()]
    return "\n".join(lines) + "\n"


def image_check_variables(proven):
    """The check a run refreshes, for the station notes and the objcopy check:
    its algorithm, range [from, to), value's address, byte order and fill, and
    where the value lies (line and characters from 1) and what it becomes for
    the sample; all empty where a run refreshes none."""
    names = ("ALGORITHM", "FROM", "TO", "AT", "BYTE_ORDER", "FILL", "LINE", "CHARACTERS",
             "SAMPLE")
    if proven is None or not proven.refreshed:
        return {f"TARVEX_IMAGE_CHECK_{name}": '""' for name in names}
    check = proven.check
    first, last = image_check.value_characters(proven.record, check)
    values = (cmake_text(check.algorithm.name), check.start, check.end, check.at,
              "big" if check.big_endian else "little", f"{check.fill:02X}",
              proven.record.line_index + 1, f"{first}-{last}",
              cmake_text(spaced(check.stored(proven.sample))))
    return {f"TARVEX_IMAGE_CHECK_{name}": value for name, value in zip(names, values)}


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
    characters = {"serial_symbol": (release.serial_digit_positions[0] - 1,
                                    release.serial_digit_positions[-1]),
                  "timer_symbol": (release.timer_low_byte_position,
                                   release.timer_high_byte_position + 1)}
    for symbol in release.symbols:
        first, last = characters[symbol.field]
        lines.append(f"  {symbol.field} {symbol.text}: run-time address "
                     f"0x{symbol.run_time_address:X} -> load address 0x{symbol.load_address:X} -> "
                     f"line {release.parameter_record_index + 1}, characters {first}-{last}")
    lines.append("What a run writes, for example: " + sample(release))
    if release.elf_big_endian:
        _, timer = sample_parameters(release.serial_placeholder)
        native = int.from_bytes(timer, "big")
        lines.append(f"  {os.path.basename(release.elf)} is big-endian: the timer is written low "
                     f"byte first all the same, so a native 16-bit read sees {SAMPLE_TIMER} as "
                     f"0x{native:04X} = {native}; read it as b[0] | b[1] << 8")
    lines += image_check_summary(release)
    return "".join(line + "\n" for line in lines)


def image_check_summary(release):
    """The print-out's lines on the check the firmware keeps over its image."""
    if release.image_check_none:
        return ['Image check: none ("image_check": "none")']
    if release.image_check is None:
        tried = release.search.candidates
        return [f"Image check: none described, and none found over the parameter bytes among "
                f"{tried[32]} 32-bit and {tried[16]} 16-bit candidates (a range, a CRC and a byte "
                "order each)"]
    proven = release.image_check
    check, algorithm = proven.check, proven.check.algorithm
    named = {name: f"{name} {text}" for name, text in zip(("from", "to", "at"), check.texts)
             if not text.lower().startswith("0x")}
    bounds = [named[name] for name in ("from", "to") if name in named]
    symbols = f" ({', '.join(bounds)})" if bounds else ""
    where = "; ".join(([named["at"]] if "at" in named else []) +
                      [image_check.characters(proven.record, check)])
    lines = [f"Image check: {algorithm.name} over 0x{check.start:X}-0x{check.end - 1:X}{symbols}, "
             f"fill {check.fill:02X}, {image_check.stored_order(algorithm, check.big_endian)} at "
             f"0x{check.at:X} ({where}): approved {spaced(check.stored(proven.approved))} "
             f"({image_check.hexadecimal(proven.approved, algorithm)})"]
    if proven.refreshed:
        lines.append(f"  a run computes it again: for serial {SAMPLE_SERIAL} and timer "
                     f"{SAMPLE_TIMER} it becomes {spaced(check.stored(proven.sample))} "
                     f"({image_check.hexadecimal(proven.sample, algorithm)})")
    else:
        lines.append("  the range leaves out the parameter bytes: a run leaves the check as it is")
    return lines


SAMPLE_SERIAL = "1234"
SAMPLE_TIMER = 400


def sample_parameters(serial_placeholder):
    """The bytes the tool writes for the sample serial and timer: each serial
    character replaces the low hexadecimal digit of its byte, so that "0000"
    (30 30 30 30) gives the text "1234" and zeros give the values 1 to 4."""
    serial = bytes((high & 0xF0) | int(digit, 16)
                   for high, digit in zip(serial_placeholder, SAMPLE_SERIAL))
    return serial, SAMPLE_TIMER.to_bytes(2, "little")


def sample(release):
    serial, timer = sample_parameters(release.serial_placeholder)
    return (f"serial {SAMPLE_SERIAL} -> {spaced(serial)} at 0x{release.serial_address:X}; "
            f"timer {SAMPLE_TIMER} -> {spaced(timer)} at 0x{release.timer_address:X} "
            f"(0x{SAMPLE_TIMER:04X}, low byte first)")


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

"""The check a firmware may keep over a range of its own image: a CRC or a byte
sum of the check catalogue (check_catalogue.py) over the load addresses from
"from" up to "to", its value stored at "at". A run changes the parameter bytes;
where the range covers them it computes the check again and writes the new
value, so configure proves that the check described is the one the image holds,
computed as the run computes it: the records' bytes laid over the fill byte in
file order. Where a description names no check, the search below looks for one
it may have missed over the parameter bytes; "none" says the firmware keeps
none."""
import bisect
import itertools
import struct
import sys
from dataclasses import dataclass

from check_catalogue import CATALOGUE, compute, crc_function
from refusal import DescriptionError, spaced
from srecords import HEX_ADDRESS, data_spans, one_record_remedy, range_bytes, record_holding

NONE = "none"
REQUIRED_FIELDS = ("algorithm", "from", "to", "at")
# byte_order may be left out for an 8-bit value only; fill is FF unless given.
OPTIONAL_FIELDS = ("byte_order", "fill")
DEFAULT_FILL = 0xFF
# Configure and the run hold the range in memory, as the tool holds an image.
LONGEST_RANGE = 64 << 20
DOCS = "docs/release-description.md, firmwares that check their image"


@dataclass(frozen=True)
class ImageCheck:
    """A check as the description gives it, its addresses resolved."""
    algorithm: object  # a check_catalogue.Algorithm
    start: int  # the range's first byte
    end: int  # the first byte after the range
    at: int  # the stored value's first byte
    big_endian: bool
    fill: int  # what the firmware reads where the image holds nothing
    texts: tuple  # from, to and at as the description gives them

    def value_addresses(self):
        return range(self.at, self.at + self.algorithm.size)

    def stored(self, value):
        return value.to_bytes(self.algorithm.size, "big" if self.big_endian else "little")


@dataclass(frozen=True)
class ProvenCheck:
    check: ImageCheck
    record: object  # the srecords.DataRecord holding the value
    approved: int  # the value the approved image holds, which the check gives
    sample: int  # what it becomes for the sample serial and timer
    refreshed: bool  # whether the range covers the parameter bytes, so that a run computes it


def stored_order(algorithm, big_endian):
    """How a value is stored, for a message: its byte order, none for an 8-bit one."""
    if algorithm.width == 8:
        return "stored"
    return f"stored {'big' if big_endian else 'little'}-endian"


def hexadecimal(value, algorithm):
    return f"0x{value:0{algorithm.size * 2}X}"


def read_image_check(value, elf):
    """The check the description's image_check gives, NONE, or a refusal.
    Addresses are load addresses; with the ELF also symbols."""
    if value == NONE:
        return NONE
    if not isinstance(value, dict):
        raise DescriptionError(
            f'image_check: must be a JSON object or "none", not {type(value).__name__}')
    for name in value:
        if name not in REQUIRED_FIELDS + OPTIONAL_FIELDS:
            raise DescriptionError(f"image_check: {name}: unknown field")
    for name in REQUIRED_FIELDS:
        if name not in value:
            raise DescriptionError(f"image_check: {name}: missing")
    for name, text in value.items():
        if not isinstance(text, str):
            raise DescriptionError(
                f"image_check: {name}: must be a JSON string, not {type(text).__name__}")
    algorithm = CATALOGUE.get(value["algorithm"])
    if algorithm is None:
        raise DescriptionError(
            f"image_check: algorithm: {value['algorithm']!r} is not in the catalogue: "
            + ", ".join(CATALOGUE))
    order = value.get("byte_order")
    if order is None and algorithm.width > 8:
        raise DescriptionError(
            f"image_check: byte_order: missing; {algorithm.name}'s value is {algorithm.size} "
            "bytes: little or big")
    if order not in (None, "little", "big"):
        raise DescriptionError(f"image_check: byte_order: {order!r} is neither little nor big")
    fill = value.get("fill", f"{DEFAULT_FILL:02X}")
    if len(fill) != 2 or not all(digit in "0123456789ABCDEFabcdef" for digit in fill):
        raise DescriptionError(f"image_check: fill: {fill!r} is not one byte: write 2 "
                               "hexadecimal digits")
    addresses = {name: location(elf, name, value[name], algorithm)
                 for name in ("from", "to", "at")}
    start, end = addresses["from"], addresses["to"]
    if end <= start:
        raise DescriptionError(
            f"image_check: the range from 0x{start:X} to 0x{end:X} holds no byte: to is the "
            "first address after it")
    if end > 0xFFFFFFFF:
        raise DescriptionError(
            f"image_check: to: 0x{end:X} is past the 32-bit addresses the run holds")
    at = addresses["at"]
    if at + algorithm.size > 0x100000000:
        raise DescriptionError(
            f"image_check: at: 0x{at:X}-0x{at + algorithm.size - 1:X} is past the 32-bit "
            "addresses the run holds")
    if end - start > LONGEST_RANGE:
        raise DescriptionError(
            f"image_check: the range from 0x{start:X} to 0x{end:X} is {end - start} bytes; "
            f"the tool checks at most {LONGEST_RANGE >> 20} MiB")
    return ImageCheck(algorithm, start, end, at, order == "big", int(fill, 16),
                      tuple(value[name] for name in ("from", "to", "at")))


def location(elf, name, text, algorithm):
    """An address of the check: 0x and hexadecimal digits, or with the ELF a
    symbol's load address (symbol, symbol+offset, symbol-offset)."""
    if HEX_ADDRESS.fullmatch(text):
        return int(text, 16)
    if elf is None:
        raise DescriptionError(
            f"image_check: {name}: {text!r} is not an address: write 0x and hexadecimal digits "
            "(a symbol needs elf, the ELF the image was exported from)")
    from release_elf import locate_address  # with the ELF only, as pyelftools
    return locate_address(elf, f"image_check: {name}", text,
                          algorithm.size if name == "at" else None, f"{algorithm.name}'s value")


def computed(algorithm, data):
    """The check over data; a CRC needs crcmod."""
    try:
        return compute(algorithm, data)
    except ImportError:
        raise missing_crcmod(f"computing {algorithm.name}") from None


def missing_crcmod(work, alternative=""):
    return DescriptionError(
        f"image_check: {work} needs crcmod, which {sys.executable} lacks: install Debian's "
        f"python3-crcmod{alternative}")


def value_record(records, addresses, sections):
    """The one record holding every byte of the value, which no other record
    loads again, as the run's patch needs."""
    holding = [record_holding(records, "image_check", address,
                              ", where a run could not write the check's value")
               for address in addresses]
    if any(record is not holding[0] for record in holding):
        remedy = one_record_remedy(records, addresses, "the value", sections)
        raise DescriptionError(
            f"image_check: the value's bytes 0x{addresses[0]:X}-0x{addresses[-1]:X} run past the "
            f"end of the record on line {holding[0].line_index + 1}; all must lie in one: {remedy}")
    return holding[0]


def prove(check, records, parameters, sample_bytes, sections=()):
    """The check proven on the approved image, or a refusal. parameters maps
    each parameter's name to its bytes' addresses; sample_bytes maps addresses
    to what a run writes for the sample serial and timer."""
    algorithm = check.algorithm
    value = list(check.value_addresses())
    what = "the value's bytes"
    if check.start < value[-1] + 1 and value[0] < check.end:
        raise DescriptionError(
            f"image_check: {what} 0x{value[0]:X}-0x{value[-1]:X} lie inside the range "
            f"0x{check.start:X}-0x{check.end - 1:X} they check; keep the value outside it (to is "
            "the first address after the range)")
    for parameter, addresses in parameters.items():
        if set(value) & set(addresses):
            raise DescriptionError(
                f"image_check: {what} 0x{value[0]:X}-0x{value[-1]:X} overlap the {parameter}'s "
                f"0x{addresses[0]:X}-0x{addresses[-1]:X}")
    record = value_record(records, value, sections)
    held = record.bytes_at(check.at, algorithm.size)
    data = range_bytes(records, check.start, check.end, check.fill)
    result = computed(algorithm, data)
    if check.stored(result) != held:
        raise DescriptionError(
            f"image_check: {algorithm.name} over 0x{check.start:X}-0x{check.end - 1:X} (fill "
            f"{check.fill:02X}) gives {hexadecimal(result, algorithm)}, "
            f"{stored_order(algorithm, check.big_endian)} as {spaced(check.stored(result))}, but "
            f"the image holds {spaced(held)} at 0x{check.at:X} ({characters(record, check)})"
            + other_checks_giving(check, record, data))
    covered = sorted(address for addresses in parameters.values() for address in addresses
                     if check.start <= address < check.end)
    for address in covered:
        data[address - check.start] = sample_bytes[address]
    return ProvenCheck(check, record, result, computed(algorithm, data), bool(covered))


def value_characters(record, check):
    """The first and the last character (from 1) of the value's digits in its record."""
    last = check.at + check.algorithm.size - 1
    return record.first_digit_position(check.at), record.first_digit_position(last) + 1


def characters(record, check):
    first, last = value_characters(record, check)
    return f"line {record.line_index + 1}, characters {first}-{last}"


def other_checks_giving(check, record, data):
    """The catalogue's other algorithms and byte orders that give, over the
    same bytes, the value stored at the same address: the likely mistake."""
    found = []
    for algorithm in CATALOGUE.values():
        held = record.bytes_at(check.at, algorithm.size)
        orders = (False,) if algorithm.width == 8 else (False, True)
        others = [big for big in orders if (algorithm, big) != (check.algorithm, check.big_endian)]
        if not others or len(held) < algorithm.size:
            continue
        result = computed(algorithm, data)
        for big_endian in others:
            if result.to_bytes(algorithm.size, "big" if big_endian else "little") == held:
                order = f" {stored_order(algorithm, big_endian)}" if algorithm.width > 8 else ""
                found.append(algorithm.name + order)
    if not found:
        return ("; no other algorithm of the catalogue nor byte order gives that over this "
                "range: check from, to and fill")
    return f"; {' and '.join(found)} gives the stored value over the same range"


# What the search looks for: a 32-bit CRC kept at a 4-byte-aligned address
# straight after its range, and a 16-bit CRC as the last bytes of the image or
# of a segment, each in both byte orders. Each candidate (range, algorithm, byte
# order) matches bytes it has nothing to do with once in 2^width.
SEARCHED_AFTER_RANGE = (CATALOGUE["CRC-32/ISO-HDLC"], CATALOGUE["CRC-32/MPEG-2"])
SEARCHED_AT_END = tuple(algorithm for algorithm in CATALOGUE.values()
                        if algorithm.kind == "crc" and algorithm.width == 16)
# Erased flash, which a firmware reads where the image holds nothing.
SEARCH_FILL = 0xFF
# A firmware's check runs over its own flash: more than this without data
# parts the image into regions, and no range searched crosses from one to the next.
LONGEST_HOLE = 64 << 10


@dataclass(frozen=True)
class FoundCheck:
    """A CRC the image holds over the parameter bytes that its description does not name."""
    algorithm: object
    start: int
    at: int  # where the value lies, right after the range
    big_endian: bool

    def value_addresses(self):
        return range(self.at, self.at + self.algorithm.size)


@dataclass(frozen=True)
class Search:
    found: tuple  # the FoundChecks, in address order
    candidates: dict  # width: the candidates tried, each a range, an algorithm and a byte order


def regions(records):
    """The image's data as regions, (start, end, spans), holes of up to LONGEST_HOLE inside."""
    parts = []
    for start, end in data_spans(records):
        if parts and start - parts[-1][1] <= LONGEST_HOLE:
            parts[-1][1] = end
            parts[-1][2].append((start, end))
        else:
            parts.append([start, end, [(start, end)]])
    return parts


def search(records, segments, block, described=False):
    """The CRCs over the parameter bytes, block (first, end), the one described
    (described) among them: over a range that starts where the image's data, a
    region of it or an ELF segment (segments: load address and size) starts and
    covers the block. Each algorithm's CRC is carried on from one candidate end
    to the next over one pass of the range, not computed again from its start."""
    try:
        crcs = {algorithm: crc_function(algorithm)
                for algorithm in SEARCHED_AFTER_RANGE + SEARCHED_AT_END}
    except ImportError:
        raise missing_crcmod(
            "looking for a check the firmware may keep over the parameter bytes",
            "" if described else ', or state "image_check": "none" if the firmware keeps '
            'none') from None
    first, end = block
    region = next((part for part in regions(records) if part[0] <= first < part[1]), None)
    if region is None:
        return Search((), {32: 0, 16: 0})
    region_start, region_end, spans = region
    lowest = min(record.address for record in records if record.size)
    starts = sorted(start for start in {region_start, lowest, *(s for s, _ in segments)}
                    if region_start <= start <= first)
    data = range_bytes(records, region_start, region_end, SEARCH_FILL)
    view = memoryview(data)

    def held(address, count):
        index = bisect.bisect_right(spans, (address, float("inf"))) - 1
        return index >= 0 and address + count <= spans[index][1]

    aligned = -(-end // 4) * 4
    after_range = [at for span_start, span_end in spans
                   for at in range(max(aligned, -(-span_start // 4) * 4), span_end - 3, 4)]
    at_end = sorted({span_end - 2 for span_end in (region_end, *(s + n for s, n in segments))
                     if end <= span_end - 2 and held(span_end - 2, 2)})
    found = []
    for algorithms, ends, size in ((SEARCHED_AFTER_RANGE, after_range, 4),
                                   (SEARCHED_AT_END, at_end, 2)):
        little, big = held_values(view, region_start, ends, size)
        for start in starts:
            for algorithm in algorithms:
                found += crcs_found(algorithm, crcs[algorithm], start, ends, little, big, view,
                                    region_start)
    candidates = {32: len(starts) * len(after_range) * len(SEARCHED_AFTER_RANGE) * 2,
                  16: len(starts) * len(at_end) * len(SEARCHED_AT_END) * 2}
    return Search(tuple(sorted(found, key=lambda check: (check.at, check.start))), candidates)


def held_values(view, base, ends, size):
    """What the image holds at each end, read little-endian and big-endian, for
    every start and algorithm; struct reads each run of ends size bytes apart at once."""
    code = {2: "H", 4: "I"}[size]
    little, big = [], []
    for _, run in itertools.groupby(enumerate(ends), lambda pair: pair[1] - pair[0] * size):
        offset, count = None, 0
        for _, at in run:
            offset = at - base if offset is None else offset
            count += 1
        little += struct.unpack_from(f"<{count}{code}", view, offset)
        big += struct.unpack_from(f">{count}{code}", view, offset)
    return little, big


def crcs_found(algorithm, crc, start, ends, little, big, view, base):
    """The candidates from start to each of ends (ascending) whose CRC, crc
    (crcmod's function of algorithm), the image holds right at the end (little,
    big: what it holds there read each way); view holds the bytes from base on.
    crcmod carries a CRC on from the value of the bytes before, the CRC of no
    bytes to begin with."""
    found = []
    value, previous = crc(b""), start
    for at, held_little, held_big in zip(ends, little, big):
        value = crc(view[previous - base:at - base], value)
        previous = at
        if value == held_little or value == held_big:
            found += [FoundCheck(algorithm, start, at, big_endian)
                      for big_endian, held in ((False, held_little), (True, held_big))
                      if value == held]
    return found

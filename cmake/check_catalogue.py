"""The checks a firmware may keep over its own image: the CRCs of the public
CRC catalogue's naming (RevEng's) that firmwares commonly use, and the byte
sums. Each entry holds the catalogue's parameters and its check value, the
result over the nine bytes "123456789". CRCs are computed with Debian's
python3-crcmod, never by hand here; the tool's own run-time code is tested
against this module (tests/image_check_vectors.py).

    compute(CATALOGUE["CRC-32/ISO-HDLC"], data) -> int
    crc = crc_function(CATALOGUE["CRC-32/ISO-HDLC"]); crc(rest, crc(first)) -> int
"""
from dataclasses import dataclass

CHECK_INPUT = b"123456789"


@dataclass(frozen=True)
class Algorithm:
    name: str
    kind: str  # "crc", "sum" or "negated sum" (the sum's two's complement)
    width: int  # bits: 8, 16 or 32
    check: int  # the result over CHECK_INPUT, from the catalogue
    polynomial: int = 0  # normal form, without the top bit
    init: int = 0
    reflected: bool = False  # refin and refout, equal for every entry here
    xor_out: int = 0

    @property
    def size(self):
        """The stored value's bytes."""
        return self.width // 8


_ENTRIES = [
    Algorithm("CRC-32/ISO-HDLC", "crc", 32, 0xCBF43926, 0x04C11DB7, 0xFFFFFFFF, True, 0xFFFFFFFF),
    Algorithm("CRC-32/MPEG-2", "crc", 32, 0x0376E6E7, 0x04C11DB7, 0xFFFFFFFF, False, 0),
    Algorithm("CRC-16/IBM-3740", "crc", 16, 0x29B1, 0x1021, 0xFFFF, False, 0),
    Algorithm("CRC-16/XMODEM", "crc", 16, 0x31C3, 0x1021, 0, False, 0),
    Algorithm("CRC-16/ARC", "crc", 16, 0xBB3D, 0x8005, 0, True, 0),
    Algorithm("CRC-16/MODBUS", "crc", 16, 0x4B37, 0x8005, 0xFFFF, True, 0),
    # The sums of "123456789": 0x1DD, and its two's complement.
    Algorithm("SUM-8", "sum", 8, 0xDD),
    Algorithm("SUM-16", "sum", 16, 0x01DD),
    Algorithm("SUM-32", "sum", 32, 0x000001DD),
    Algorithm("SUM-8/NEG", "negated sum", 8, 0x23),
    Algorithm("SUM-16/NEG", "negated sum", 16, 0xFE23),
    Algorithm("SUM-32/NEG", "negated sum", 32, 0xFFFFFE23),
]
CATALOGUE = {algorithm.name: algorithm for algorithm in _ENTRIES}

_crc_functions = {}


def crc_function(algorithm):
    """crcmod's function for a CRC entry, which also carries a CRC on over more
    bytes: given the CRC of the bytes before as its second argument, it gives
    that of them all. crcmod takes the polynomial with its top bit, and as its
    initial value the catalogue's init XOR xorout."""
    import crcmod  # Debian's python3-crcmod; imported here, so that a
    # description without a check configures without it.
    function = _crc_functions.get(algorithm.name)
    if function is None:
        function = crcmod.mkCrcFun((1 << algorithm.width) | algorithm.polynomial,
                                   initCrc=algorithm.init ^ algorithm.xor_out,
                                   rev=algorithm.reflected, xorOut=algorithm.xor_out)
        _crc_functions[algorithm.name] = function
    return function


def compute(algorithm, data):
    """The check over the bytes, as an integer of the algorithm's width."""
    mask = (1 << algorithm.width) - 1
    if algorithm.kind == "crc":
        return crc_function(algorithm)(bytes(data))
    total = sum(data) & mask
    return total if algorithm.kind == "sum" else -total & mask

"""What every part of a release description's check shares: the refusal of a
description the build cannot serve, and the checks and wording its messages
have in common."""
import os
import stat


class DescriptionError(Exception):
    """A description the build cannot serve; the text is the whole message."""


def check_regular(field, name, path):
    """A FIFO or a device would block the open or never end the read."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise DescriptionError(f"{field}: {name} cannot be read: {error.strerror}") from None
    if not stat.S_ISREG(mode):
        raise DescriptionError(f"{field}: {name} is not a regular file")


def spaced(data):
    return " ".join(f"{byte:02X}" for byte in data)

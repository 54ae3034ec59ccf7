"""The examples' argument parser: a bad argument is one line on stderr and exit status 2."""

import argparse
import sys

from zuvra_support.dates import read_date


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser whose errors (an unknown option, a value its type refuses) are one line,
    `error: ...`, without the usage before it."""

    def error(self, message):
        sys.stderr.write(f"error: {message}\n")
        sys.exit(2)


def date_argument(text):
    """read_date for argparse's `type=`: its message becomes the error's."""
    try:
        return read_date(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None

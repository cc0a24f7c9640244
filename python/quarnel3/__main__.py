"""python -m quarnel3 --version: the package's version and the component's."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import __version__
from .client import Client
from .errors import Error


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quarnel3",
                                     description="The Quarnel3 KxServer component for Python.")
    parser.add_argument("--version", action="store_true", help="print the package's and the component's versions")
    arguments = parser.parse_args(argv)
    if not arguments.version:
        parser.print_help()
        return 0
    print(f"quarnel3 {__version__}")
    try:
        with Client() as client:
            print(f"component {client.get_client_version_string()}")
    except Error as error:
        print(f"component: not loaded: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

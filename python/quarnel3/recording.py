"""quarnel3.Recording: a session recorded with the recordFile setting (or
``kxcli record FILE``), read back without a server.

    rec = quarnel3.Recording("session.kxrec")
    for event in rec:                 # dicts as kxcli prints them, with "recv"
        ...
    quotes = rec.quotes()             # pandas DataFrames
    ticks, books = rec.ticks(), rec.books()

The recording is decoded by ``kxcli replay``, with the client library's own
parsers: the events are those a live session printed, each with "recv", the
time its bytes were received (UTC). kxcli is looked for in $QUARNEL3_KXCLI,
then on the PATH, then in the build directory ($QUARNEL3_BUILD_DIR, else the
repository's build/).
"""

import json
import os
import shutil
import subprocess
from typing import Any, Dict, Iterator, List, Optional, Union

from .errors import Error

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_kxcli() -> str:
    """The kxcli program that decodes recordings; FileNotFoundError when none is found."""
    candidates: List[Optional[str]] = [os.environ.get("QUARNEL3_KXCLI"), shutil.which("kxcli")]
    for build in (os.environ.get("QUARNEL3_BUILD_DIR"), os.path.join(_REPO, "build")):
        if build:
            candidates.append(os.path.join(build, "tools", "kxcli", "kxcli"))
    for path in candidates:
        if path and os.access(path, os.X_OK):
            return path
    raise FileNotFoundError("kxcli not found: set QUARNEL3_KXCLI to the kxcli program, put it on the PATH, "
                            "or build it (cmake --build build --target kxcli)")


class Recording:
    """The events of one recording file."""

    def __init__(self, path: Union[str, "os.PathLike[str]"], kxcli: Optional[str] = None) -> None:
        self.path = os.fspath(path)
        self.kxcli = kxcli or find_kxcli()

    def events(self, *kinds: str) -> List[Dict[str, Any]]:
        """The events as dicts, in the order the recording holds them; `kinds`
        keeps only those channels ("quotes", "book", "ticks", "portfolio",
        "messages"). A damaged file raises quarnel3.Error with kxcli's text
        (which names the offset) once the events before the damage are read."""
        command = [self.kxcli, "replay", self.path, "--format", "json"]
        if kinds:
            command += ["--only", ",".join(kinds)]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        events: List[Dict[str, Any]] = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines() if line]
        if done.returncode != 0:
            raise Error(done.stderr.decode("utf-8", "replace").strip(), source="quarnel3", method="Recording")
        return events

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        return iter(self.events())

    def _table(self, event: str, kind: str) -> Any:
        import pandas  # type: ignore[import]  # only the tables need it

        rows = [e for e in self.events(kind) if e.get("event") == event]
        frame = pandas.DataFrame(rows)
        if frame.empty:
            return frame
        frame = frame.drop(columns=["event"])
        frame["recv"] = pandas.to_datetime(frame["recv"], utc=True)
        if "datetime" in frame:
            frame["datetime"] = pandas.to_datetime(frame["datetime"])
        return frame

    def quotes(self) -> Any:
        """UpdateQuote events as a DataFrame: "datetime" the exchange's time,
        "recv" the receive time (UTC), the other columns as the events name them."""
        return self._table("UpdateQuote", "quotes")

    def ticks(self) -> Any:
        """AddTick events as a DataFrame, with "datetime" and "recv" as in quotes()."""
        return self._table("AddTick", "ticks")

    def books(self) -> Any:
        """UpdateBidAsk rows as a DataFrame (symbol, row, nrows, bid, bidsize,
        ask, asksize), with "recv"."""
        return self._table("UpdateBidAsk", "book")

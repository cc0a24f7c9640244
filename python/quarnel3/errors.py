"""The exceptions of quarnel3: one base, a class per kind of failure.

    Error
    ├── NotConnectedError    no session (yet), or the logon failed on the way
    ├── RefusedError         the server said no (a refused logon, an order refused)
    ├── ArgumentError        a value the component would not take (also a ValueError)
    ├── TimedOutError        an awaited event did not come in time (also a TimeoutError)
    └── OutcomeUnknownError  an order action's fate could not be learnt

``error_class(text)`` tells which class the component's text belongs to.
"""

from __future__ import annotations

import builtins
from typing import FrozenSet, Optional, Tuple, Type


class Error(Exception):
    """A call the component refused (its HRESULT was negative), a client that
    could not be made, or a session that failed while it was awaited.

    ``description`` and ``source`` are what the component left in the
    thread's error information (for a refused argument conversion the source
    is the host's name); ``hresult`` is the signed HRESULT, None when no call
    gave one; ``method`` the method called or the event awaited.
    """

    def __init__(self, description: Optional[str], hresult: Optional[int] = None, source: Optional[str] = None,
                 method: Optional[str] = None) -> None:
        super().__init__(description)
        self.description = description
        self.hresult = hresult
        self.source = source
        self.method = method

    def __str__(self) -> str:
        text = self.description or "failed"
        if self.method:
            text = f"{self.method}: {text}"
        if self.hresult is not None:
            text += f" (HRESULT 0x{self.hresult & 0xFFFFFFFF:08X})"
        return text


class NotConnectedError(Error):
    """No session to serve the call: not connected, not ready yet, ended, or
    the logon failed before the server could answer it."""


class RefusedError(Error):
    """The server refused: a logon it did not accept, an order it rejected."""


class ArgumentError(Error, ValueError):
    """An argument the component would not take: an unknown symbol or
    portfolio, a value outside its table, a value of the wrong type."""


class TimedOutError(Error, builtins.TimeoutError):
    """What was awaited did not come within the time given."""


class OutcomeUnknownError(Error):
    """An order action left but its outcome could not be learnt; check the
    portfolio's orders (GetMyOrders)."""


# The component's texts by how they begin, longest first where one begins
# another. Texts not listed are refusals of the server (a logon's own reason)
# when they end a session, plain Error when a method gives them.
_TEXT_STARTS: Tuple[Tuple[str, Type[Error]], ...] = (
    ("Connection ", NotConnectedError),  # not established, timeout, closed, refused, reset
    ("Session not ready", NotConnectedError),
    ("Try to connect first", NotConnectedError),
    ("the client is closed", NotConnectedError),
    ("DNS lookup error", NotConnectedError),
    ("No such host is known", NotConnectedError),
    ("Create SSL session failed", NotConnectedError),
    ("No data from server", NotConnectedError),
    ("Network ", NotConnectedError),
    ("No route to host", NotConnectedError),
    ("Host is unreachable", NotConnectedError),
    ("Bad Server response", NotConnectedError),
    ("Bad http response", NotConnectedError),
    ("Disconnected by user", NotConnectedError),
    ("Not autorized", RefusedError),
    ("Symbol not found", ArgumentError),
    ("Portfolio ", ArgumentError),
    ("Bad ", ArgumentError),
    ("Cancel failed, bad orderId", ArgumentError),
    ("Move failed, bad orderId", ArgumentError),
    ("paramsSet is null", ArgumentError),
    ("Parameter LogPath", ArgumentError),
    ("Type mismatch", ArgumentError),
    ("Order outcome unknown", OutcomeUnknownError),
    ("Order reply lost", OutcomeUnknownError),
    ("Order action not sent", RefusedError),
    ("Order action not found on the server", RefusedError),
)

# HRESULTs of a value that cannot become the parameter's type.
_ARGUMENT_HRESULTS: FrozenSet[int] = frozenset({
    -2147352571,  # DISP_E_TYPEMISMATCH
    -2147352572,  # DISP_E_PARAMNOTFOUND
    -2147352566,  # DISP_E_OVERFLOW
    -2147352562,  # DISP_E_BADPARAMCOUNT
    -2147024809,  # E_INVALIDARG
})


def error_class(text: Optional[str], hresult: Optional[int] = None, default: Type[Error] = Error) -> Type[Error]:
    """The class for a failure with that text (and HRESULT, if a call gave one)."""
    if hresult in _ARGUMENT_HRESULTS:
        return ArgumentError
    for start, cls in _TEXT_STARTS:
        if text and text.startswith(start):
            return cls
    return default


def error_for(text: Optional[str], hresult: Optional[int] = None, source: Optional[str] = None,
              method: Optional[str] = None, default: Type[Error] = Error) -> Error:
    """An exception of the class error_class chooses."""
    return error_class(text, hresult, default)(text, hresult, source, method)

"""quarnel3.Client: KxServer loaded in-process, as kxcli hosts it."""

import asyncio
import difflib
import os

from . import _quarnel3
from .arguments import to_word
from .errors import Error, NotConnectedError, RefusedError, TimedOutError, error_for
from .events import EventHub, EventStream
from .lifetime import close_client_at_exit

METHODS = frozenset(_quarnel3.SERVER_METHODS) | frozenset(_quarnel3.VERSION_METHODS)
EVENTS = frozenset(_quarnel3.EVENTS)
_BUNDLED_MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libquarnel3.so")


def default_module():
    """The registered module of Quarnel3.KxServer, else the one in this package."""
    return _quarnel3.registered_module() or _BUNDLED_MODULE


def _did_you_mean(name, names):
    close = difflib.get_close_matches(name, names, n=3, cutoff=0.6)
    return f"; did you mean {' or '.join(close)}?" if close else ""


def _check_events(names):
    for name in names:
        if name not in EVENTS:
            raise ValueError(f"no event {name!r}{_did_you_mean(name, EVENTS)}; "
                             f"the events are {', '.join(sorted(EVENTS))}")


def _on_event_loop():
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return False
    return True


class Client:
    """One KxServer object with an event sink.

    Methods of the component are methods of the client by their type-library
    names (``client.connect(host, port, login, password)``,
    ``client.ListenQuotes("SBER")``); each answers its out value or return
    value (None when it has none) or raises quarnel3.Error.
    """

    def __init__(self, module=None):
        self._hub = EventHub()
        self._native = None
        path = os.fspath(module) if module is not None else default_module()
        try:
            self._native = _quarnel3.Client(path, self._hub.dispatch)
        except _quarnel3.OpenError as error:
            raise Error(str(error), source="quarnel3") from None
        close_client_at_exit(self)

    # ---- calls ----------------------------------------------------------------

    def call(self, method, *args):
        """Calls a method by name with the arguments converted to its
        parameters' declared types."""
        if self._native is None:
            raise NotConnectedError("the client is closed", source="quarnel3", method=method)
        if method == "connect":
            self._hub.connecting()
        result = self._native.call(method, [to_word(a) for a in args])
        if result["hresult"] < 0:
            raise error_for(result.get("error"), result["hresult"], result.get("source"), result["call"])
        return result.get("result")

    def __getattr__(self, name):
        if name not in METHODS:
            if name.startswith("_"):
                raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
            raise AttributeError(f"{type(self).__name__!r} object has no method {name!r}"
                                 f"{_did_you_mean(name, METHODS)}; quarnel3.METHODS lists them")

        def method(*args):
            return self.call(name, *args)

        method.__name__ = name
        return method

    def __dir__(self):
        return sorted(set(super().__dir__()) | METHODS)

    # ---- events ---------------------------------------------------------------

    def on(self, event, handler=None):
        """Calls handler(fields) for every event of that name, on the
        component's thread that fires it. Usable as a decorator."""
        _check_events([event])
        if handler is None:
            return lambda h: self.on(event, h)
        self._hub.add_handler(event, handler)
        return handler

    def on_event(self, handler):
        """Calls handler(fields) for every event; fields["event"] names it."""
        self._hub.add_handler(None, handler)
        return handler

    def off(self, event, handler):
        """Removes a handler given to on(event, ...) or, with event None, to on_event."""
        self._hub.remove_handler(event, handler)

    def events(self, *names):
        """An async iterator over the events from now on (only those named,
        if any are): ``async for ev in client.events("UpdateQuote"): ...``.
        Call it inside a running event loop."""
        _check_events(names)
        return EventStream(self._hub, names)

    def wait(self, event, count=1, timeout=10.0):
        """Blocks until `count` events of that name have come in total since
        the client was made; answers the latest. quarnel3.TimedOutError (a
        TimeoutError) otherwise. Waiting for Connected, a Disconnected that
        comes meanwhile raises at once with its reason (RefusedError for a
        logon the server refused, NotConnectedError when it could not be
        reached). In a coroutine, use ``await client.wait_async(...)``: this
        form blocks and refuses to run on an event loop's thread."""
        _check_events([event])
        if _on_event_loop():
            raise RuntimeError(f"client.wait({event!r}) would block the running event loop; "
                               f"in a coroutine use: await client.wait_async({event!r})")
        return self._wait(event, count, timeout)

    async def wait_async(self, event, count=1, timeout=10.0):
        """wait() for coroutines: the event loop runs on while it waits."""
        _check_events([event])
        return await asyncio.to_thread(self._wait, event, count, timeout)

    def _wait(self, event, count, timeout):
        failed = "Disconnected" if event == "Connected" else None
        outcome = self._hub.wait(event, count, timeout, failed)
        if outcome is None:
            raise TimedOutError(f"{count} {event} event(s) did not come within {timeout} s "
                                f"({self._hub.count(event)} came)", source="quarnel3", method=f"wait {event}")
        name, fields = outcome
        if name == failed:
            raise error_for(fields.get("reason"), source="Disconnected", method=f"wait {event}",
                            default=RefusedError)
        return fields

    def count(self, event):
        """How many events of that name have come so far."""
        return self._hub.count(event)

    # ---- life -----------------------------------------------------------------

    def close(self):
        """Releases the object (no disconnect call: that ends the session);
        no event comes after it and every events() iterator ends."""
        native, self._native = self._native, None
        if native is not None:
            native.close()
            self._hub.end_streams()

    @property
    def closed(self):
        return self._native is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

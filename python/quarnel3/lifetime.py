"""Clients and simulators still open when the interpreter exits are closed
first, while their threads can still take the GIL: clients before
simulators, so that no session is cut under a live client."""

from __future__ import annotations

import atexit
import weakref
from typing import Any

_clients: weakref.WeakSet[Any] = weakref.WeakSet()
_simulators: weakref.WeakSet[Any] = weakref.WeakSet()


def close_client_at_exit(client: Any) -> None:
    _clients.add(client)


def stop_simulator_at_exit(simulator: Any) -> None:
    _simulators.add(simulator)


@atexit.register
def _close_all() -> None:
    for client in list(_clients):
        client.close()
    for simulator in list(_simulators):
        simulator.stop()

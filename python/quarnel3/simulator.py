"""quarnel3.Simulator: kexsim, the simulated server, in this process."""

from __future__ import annotations

from typing import Tuple

from . import _quarnel3
from .lifetime import stop_simulator_at_exit


class Simulator:
    """Starts kexsim on free loopback ports as ``kxcli --sim`` does; connect
    with ``client.connect(*sim.connection)``. A context manager; stop()
    closes its ports and threads. ``firehose``: its quotes feed sends that
    many quotes a second of every listened symbol (-1: as fast as the client
    takes them), for trying a consumer under load; 0: the scenario's market."""

    host: str = "127.0.0.1"

    def __init__(self, login: str = "demo", password: str = "demo", start: bool = True, firehose: int = 0) -> None:
        self.login = login
        self.password = password
        self.firehose = firehose
        self._native = _quarnel3.Simulator()
        if start:
            self.start()

    def start(self) -> Simulator:
        self._native.start(self.firehose)
        stop_simulator_at_exit(self)
        return self

    def stop(self) -> None:
        self._native.stop()

    def set_fault(self, kind: str, name: str, times: int = 1, status: int = 0, delay_ms: int = 0) -> None:
        """Makes the next ``times`` requests of a kind ("order", "logon",
        "portfolio", "my-orders", ...; 0 for all until cleared) misbehave as
        the fault ``name`` says ("act-then-reset", "reset-unread", "status",
        "delay", ...), for trying how a program copes."""
        self._native.set_fault(kind, name, times, status, delay_ms)

    def clear_faults(self) -> None:
        self._native.clear_faults()

    @property
    def running(self) -> bool:
        return self._native.running

    @property
    def port(self) -> int:
        """The TLS port, which takes the logon."""
        return self._native.tls_port

    @property
    def plain_port(self) -> int:
        return self._native.plain_port

    @property
    def connection(self) -> Tuple[str, int, str, str]:
        """(host, port, login, password): the arguments of connect."""
        return (self.host, self.port, self.login, self.password)

    def __enter__(self) -> Simulator:
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

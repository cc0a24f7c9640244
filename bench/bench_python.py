"""What the typed Python API costs over the dict events, and how long a
blocking bars query and its DataFrame take against kexsim in the same
process. Run with the package installed (python/run_tests.sh makes the venv):

    build/python-venv/bin/python bench/bench_python.py

Prints one line per measure: the median of 5 runs."""

import datetime
import os
import statistics
import tempfile
import threading
import time

# A private home for the component's profile, as the tests use.
HOME = tempfile.mkdtemp(prefix="quarnel3-bench-")
os.environ.update(HOME=HOME, XDG_DATA_HOME=os.path.join(HOME, "data"), XDG_CONFIG_HOME=os.path.join(HOME, "config"),
                  QUARNEL3_REGISTRY_ROOT=os.path.join(HOME, "registry"))

import quarnel3  # noqa: E402  (after the environment is set)
from quarnel3.frames import frame  # noqa: E402

RUNS = 5


def median_seconds(work):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def conversions(client):
    """Dicts as the extension delivers them, converted N times."""
    quotes = []
    client.client.on("UpdateQuote", quotes.append)
    client.listen_quotes("SBER")
    client.client.wait("UpdateQuote", timeout=30)
    bars = []
    client.client.on("AddBar", bars.append)
    client.get_bars("SBER", quarnel3.BarInterval.MIN1, datetime.datetime.now(), 1)
    n = 100_000
    for name, event in [("UpdateQuote -> Quote", quotes[0]), ("AddBar -> Bar", bars[0])]:
        seconds = median_seconds(lambda: [quarnel3.typed_event(event) for _ in range(n)])
        print(f"typed_event {name}: {seconds / n * 1e6:.2f} µs per event ({n / seconds / 1e3:.0f} k/s)")
    copy = median_seconds(lambda: [dict(quotes[0]) for _ in range(n)])
    print(f"dict copy of an UpdateQuote (for scale): {copy / n * 1e6:.2f} µs per event")


def raw_rows(client, now, count):
    """GetBars through the Client: the dict rows, until the end-of-answer notice."""
    done = threading.Event()

    def rows_done(name, rows):
        if name == "AddBar":
            done.set()

    client.client.hub.add_rows_done(rows_done)
    try:
        client.call("GetBars", "SBER", int(quarnel3.BarInterval.MIN1), now, count)
        done.wait(60)
    finally:
        client.client.hub.remove_rows_done(rows_done)


def queries(client):
    now = datetime.datetime.now()
    for count in (100, 1000, 5000):
        started = time.perf_counter()
        client.get_bars("SBER", quarnel3.BarInterval.MIN1, now, count)  # the first: the server builds the bars
        first = time.perf_counter() - started
        raw = median_seconds(lambda: raw_rows(client, now, count))
        rows = median_seconds(lambda: client.get_bars("SBER", quarnel3.BarInterval.MIN1, now, count))
        bars = client.get_bars("SBER", quarnel3.BarInterval.MIN1, now, count)
        df = median_seconds(lambda: frame(quarnel3.Bar, bars))
        print(f"{count} bars: first get_bars {first * 1e3:.1f} ms; again: dict rows {raw * 1e3:.1f} ms, "
              f"get_bars {rows * 1e3:.1f} ms, DataFrame of them {df * 1e3:.1f} ms")


if __name__ == "__main__":
    with quarnel3.connect_simulator(timeout=60) as session:
        conversions(session)
        queries(session)

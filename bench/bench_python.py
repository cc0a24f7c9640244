"""What the typed Python API costs over the dict events, how long a
blocking bars query and its DataFrame take against kexsim in the same
process, and how many events a second reach a Python consumer from kexsim's
unpaced firehose (a process of its own), beside a Python process that reads
kxcli's JSON lines from a pipe. Run with the package installed
(python/run_tests.sh makes the venv):

    build/python-venv/bin/python bench/bench_python.py [BUILD_DIR]

BUILD_DIR (default: build) holds sim/kexsim and tools/kxcli/kxcli. Prints
one line per measure: the median of 5 runs, or for the firehose one run of
SECONDS after a second of warm-up, with the load average around it."""

import asyncio
import datetime
import json
import os
import statistics
import subprocess
import sys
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


SECONDS = 3.0
SYMBOLS = ("SBER", "GAZP", "KXRA")


class Kexsim:
    """kexsim with its quotes firehose unpaced, as a process of its own."""

    def __init__(self, build):
        self.process = subprocess.Popen([os.path.join(build, "sim", "kexsim"), "--port", "0", "--firehose", "-1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline().split()[-1])  # "kexsim plain port N"
        self.process.stdout.readline()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def firehose_client(port):
    client = quarnel3.Client()  # the default queue size
    client.connect("127.0.0.1", port, "demo", "demo")
    client.wait("Connected", timeout=30)
    client.on("Disconnected", lambda event: print(f"  (the session ended: {event['reason']})", flush=True))
    return client


def listen(client, policy):
    for symbol in SYMBOLS:
        client.listen_quotes(symbol, policy=policy)


def cpu_seconds(pid):
    """User and system CPU of a process (this one: 0)."""
    if pid == 0:
        return time.process_time()
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Meter:
    """Events a second, and CPU microseconds per event of this process and of kexsim."""

    def __init__(self, kexsim_pid):
        self.pid = kexsim_pid
        self.started, self.cpu, self.server = time.monotonic(), cpu_seconds(0), cpu_seconds(kexsim_pid)

    def result(self, count, before, after):
        seconds = time.monotonic() - self.started
        cpu, server = cpu_seconds(0) - self.cpu, cpu_seconds(self.pid) - self.server
        per = 1e6 / max(count, 1)
        produced, conflated = after.produced - before.produced, after.conflated - before.conflated
        return f"{count / seconds / 1e3:.0f} k events/s, {cpu * per:.2f} µs CPU/event here, " \
               f"{server * per:.2f} in kexsim; {produced / seconds / 1e3:.0f} k/s produced, {conflated} conflated"


def typed_iterator(kexsim, policy):
    """Quote dataclasses through the asyncio iterator, each read."""
    client = firehose_client(kexsim.port)

    async def run():
        count = 0
        async with client.typed_events("UpdateQuote") as stream:
            listen(client, policy)
            warm = time.monotonic() + 1
            async for quote in stream:
                if time.monotonic() > warm:
                    break
            meter, before, end = Meter(kexsim.process.pid), stream.stats(), time.monotonic() + SECONDS
            async for quote in stream:
                count += 1
                if count & 1023 == 0 and time.monotonic() > end:
                    break
            return meter.result(count, before, stream.stats())

    try:
        return asyncio.run(run())
    finally:
        client.close()


def typed_callbacks(kexsim, policy):
    """Quote dataclasses handed to a callback on the events thread."""
    client = firehose_client(kexsim.port)
    seen = [0]

    def on_quote(quote):
        seen[0] += 1

    client.on_typed("UpdateQuote", on_quote)
    try:
        listen(client, policy)
        time.sleep(1)
        count0, before, meter = seen[0], client.stats(), Meter(kexsim.process.pid)
        time.sleep(SECONDS)
        return meter.result(seen[0] - count0, before, client.stats())
    finally:
        client.close()


def kxcli_json_lines(build, port):
    """kxcli's JSON lines from a pipe, each parsed with json.loads."""
    kxcli = subprocess.Popen([os.path.join(build, "tools", "kxcli", "kxcli"), "--host", "127.0.0.1", "--port",
                              str(port), "--login", "demo", "--password", "demo", "--for", str(int(SECONDS) + 1),
                              "quotes", *SYMBOLS], stdout=subprocess.PIPE)
    count, first, last = 0, 0.0, 0.0
    for line in kxcli.stdout:
        event = json.loads(line)
        if event.get("event") != "UpdateQuote":
            continue
        now = time.monotonic()
        if count == 0:
            first = now
        count, last = count + 1, now
    kxcli.wait()
    return count / max(last - first, 1e-6)


def firehose(build):
    """One kexsim per row, as the C++ end-to-end benchmark runs them."""
    load = os.getloadavg()[0]
    rows = [(f"typed, asyncio iterator, {policy.name}", lambda kexsim, p=policy: typed_iterator(kexsim, p))
            for policy in (quarnel3.Policy.BLOCK, quarnel3.Policy.CONFLATE)]
    rows += [(f"typed, callbacks, {policy.name}", lambda kexsim, p=policy: typed_callbacks(kexsim, p))
             for policy in (quarnel3.Policy.BLOCK, quarnel3.Policy.CONFLATE)]
    rows += [("kxcli JSON lines -> json.loads",
              lambda kexsim: f"{kxcli_json_lines(build, kexsim.port) / 1e3:.0f} k events/s")]
    for name, run in rows:
        kexsim = Kexsim(build)
        try:
            print(f"firehose -> {name}: {run(kexsim)}", flush=True)
        finally:
            kexsim.stop()
    print(f"load average: {load:.1f} before, {os.getloadavg()[0]:.1f} after (1 min; {os.cpu_count()} cores)")


if __name__ == "__main__":
    with quarnel3.connect_simulator(timeout=60) as session:
        conversions(session)
        queries(session)
    firehose(sys.argv[1] if len(sys.argv) > 1 else "build")

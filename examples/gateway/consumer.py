#!/usr/bin/env python3
"""Follows gateway streams and prints their entries; a Gap entry is shown as
such, since data may be missing before it.

    consumer.py [--host H] [--port P] STREAM...
    consumer.py kxgate:demo:quotes:SBER kxgate:demo:portfolio:D-10001
"""
import argparse
import os

import redis


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=6379)
    parser.add_argument("streams", nargs="+")
    args = parser.parse_args()
    r = redis.Redis(host=args.host, port=args.port, password=os.environ.get("REDIS_PASSWORD"),
                    decode_responses=True)
    last = {s: "$" for s in args.streams}
    while True:
        for stream, entries in r.xread(last, block=5000) or []:
            for entry_id, fields in entries:
                last[stream] = entry_id
                if fields.get("event") == "Gap":
                    print("%s GAP (%s) at seq %s: data may be missing"
                          % (stream, fields.get("reason"), fields.get("seq")))
                else:
                    print(stream, entry_id, fields)


if __name__ == "__main__":
    main()

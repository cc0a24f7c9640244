#!/usr/bin/env python3
"""Sends one order request to the gateway and waits for its outcome.

    order_client.py --client strategy-a place D-10001 SBER Buy 240 10
    order_client.py --client strategy-a cancel D-10001 SBER 1000000001
    order_client.py --client strategy-a move D-10001 1000000001 241

The request id is new each time unless --request-id is given: sending the
same id again is answered "Duplicate" and never placed twice.
"""
import argparse
import os
import sys
import uuid

import redis


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=6379)
    parser.add_argument("--prefix", default="kxgate")
    parser.add_argument("--login", default="demo")
    parser.add_argument("--client", required=True)
    parser.add_argument("--request-id", default=None)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("op", choices=["place", "cancel", "move"])
    parser.add_argument("args", nargs="+")
    a = parser.parse_args()
    names = {"place": ["portfolio", "symbol", "action", "price", "amount", "type", "validity", "stop"],
             "cancel": ["portfolio", "symbol", "orderid"],
             "move": ["portfolio", "orderid", "price"]}[a.op]
    if len(a.args) > len(names):
        parser.error("%s takes %s" % (a.op, " ".join(names)))
    request_id = a.request_id or uuid.uuid4().hex
    request = {"op": a.op, "client": a.client, "request_id": request_id}
    request.update(zip(names, a.args))

    r = redis.Redis(host=a.host, port=a.port, password=os.environ.get("REDIS_PASSWORD"), decode_responses=True)
    base = "%s:%s" % (a.prefix, a.login)
    outcomes = "%s:outcomes:%s" % (base, a.client)
    last = r.xrevrange(outcomes, count=1)
    after = last[0][0] if last else "0"
    r.xadd(base + ":orders:in", request)
    waited = 0.0
    while waited < a.timeout:
        for _, entries in r.xread({outcomes: after}, block=1000) or []:
            for entry_id, fields in entries:
                after = entry_id
                if fields.get("request_id") == request_id:
                    print(fields)
                    return 0 if fields.get("event", "").endswith("Succeeded") else 1
        waited += 1
    print("no outcome within %g s" % a.timeout, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())

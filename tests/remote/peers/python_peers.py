#!/usr/bin/env python3
"""Interoperation of Debian's Python WebSocket clients with the Control API.

    python_peers.py HOST PORT TOKEN
The server must run with TOKEN and a UI sink that publishes its switches.
Checks, with python3-websockets: auth, a read, a Ping answered, a push to a
subscriber caused by another client's set, the reply after the push; with
python3-websocket (websocket-client): a read and a refused write. Prints
"ok ..." lines; exits non-zero on the first failure.
"""
import asyncio
import json
import sys

import websocket
import websockets


def url(host, port):
    return f"ws://[{host}]:{port}/peers" if ":" in host else f"ws://{host}:{port}/peers"


def check(condition, why):
    if not condition:
        raise SystemExit(f"FAIL {why}")


async def with_websockets(host, port, token):
    async with websockets.connect(url(host, port), compression=None) as watcher, \
            websockets.connect(url(host, port), compression=None) as writer:
        await watcher.send(json.dumps({"method": "subscribe", "path": "/keltro/ui", "msgID": 1}))
        check(json.loads(await watcher.recv()) == {"method": "subscribe", "msgID": 1, "path": "/keltro/ui",
                                                    "success": True}, "subscribe")
        await writer.send(json.dumps({"method": "auth", "token": token, "msgID": "a"}))
        check(await writer.recv() == '{"method":"auth","msgID":"a","success":true}', "auth")
        pong = await writer.ping(b"payload")
        await asyncio.wait_for(pong, 5)
        await writer.send(json.dumps({"method": "set", "path": "/keltro/ui/allow_drop", "payload": False}))
        check(json.loads(await writer.recv())["payload"] is False, "set reply")
        update = json.loads(await asyncio.wait_for(watcher.recv(), 5))
        check(update == {"method": "update", "payload": {"keltro": {"ui": {"allow_drop": False}}}}, f"push {update}")
        await writer.send(json.dumps({"method": "get", "path": "/general"}))
        general = json.loads(await writer.recv())["payload"]
        check(general["_activewebsockets"] == 2 and general["_maxwebsockets"] == 10, f"general {general}")
    print("ok python3-websockets")


def with_websocket_client(host, port):
    connection = websocket.create_connection(url(host, port), timeout=5)
    connection.send(json.dumps({"method": "get", "path": "/keltro/ui/allow_drop", "msgID": 7}))
    check(json.loads(connection.recv()) == {"method": "get", "msgID": 7, "path": "/keltro/ui/allow_drop",
                                            "payload": False, "success": True}, "websocket-client get")
    connection.send(json.dumps({"method": "set", "path": "/keltro/ui/allow_drop", "payload": True}))
    check(json.loads(connection.recv())["error"]["code"] == 1280, "websocket-client refused set")
    connection.ping("x")
    connection.close()
    print("ok python3-websocket")


def main():
    host, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    asyncio.run(with_websockets(host, port, token))
    with_websocket_client(host, port)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A WebSocket server on 127.0.0.1 built on python3-websockets, for the client's tests and benchmarks.

Prints "PORT <n>" once it listens on an ephemeral port and serves until its standard input closes,
so it never outlives the test that started it. With --cert and --key it speaks TLS (wss://).

Paths:
  /echo        every message comes back as it was sent (text as text, bytes as bytes)
  /fragments   sends "Hello" in three fragments and b"\\x01\\x02\\x03" in two, then echoes
  /ping        pings with b"are you there", then sends "pong: <payload>" once the pong came back
  /close       closes with 1001 "server going down"
  /drop        drops the TCP connection after the first message, without a close handshake
  /silent      never answers the opening handshake
  other paths  404
"""

import argparse
import asyncio
import http
import ssl
import sys

import websockets

MAX_MESSAGE = 64 * 1024 * 1024
PATHS = {"/echo", "/fragments", "/ping", "/close", "/drop", "/silent"}


async def echo(ws):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def serve(ws):
    path = ws.path.split("?")[0]
    if path == "/fragments":
        await ws.send(["Hel", "l", "o"])
        await ws.send([b"\x01\x02", b"\x03"])
    elif path == "/ping":
        payload = b"are you there"
        await (await ws.ping(payload))
        await ws.send("pong: " + payload.decode())
    elif path == "/close":
        await ws.close(1001, "server going down")
        return
    elif path == "/drop":
        await ws.recv()
        ws.transport.abort()
        return
    await echo(ws)


async def check_path(path, headers):
    path = path.split("?")[0]
    if path == "/silent":
        await asyncio.sleep(3600)
    if path not in PATHS:
        body = b"no WebSocket here\n"
        return http.HTTPStatus.NOT_FOUND, [("Content-Length", str(len(body))), ("Connection", "close")], body
    return None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, max_size=MAX_MESSAGE, max_queue=64,
                                process_request=check_path, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print("PORT", port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


asyncio.run(main())

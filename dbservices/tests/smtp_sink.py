#!/usr/bin/python3
"""An SMTP server for tests and trial runs that keeps what it receives.

Listens on 127.0.0.1 at the given port (0: one the kernel picks), prints the
port as the first line of its standard output, and stores every message it
accepts as a file message-NNN.eml in the given folder: a line "MAIL FROM:<...>",
a line "RCPT TO:<...>" per recipient, an empty line, then the message as it
arrived. With --refuse rcpt or --refuse data it refuses every recipient or
every message instead. Runs until it is killed (SIGTERM).
"""
import argparse
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse == "rcpt":
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse == "data":
            return "554 5.7.1 Message refused"
        self.count += 1
        name = os.path.join(self.folder, "message-%03d.eml" % self.count)
        sender = "" if envelope.mail_from == "<>" else envelope.mail_from
        head = "MAIL FROM:<%s>\r\n" % sender
        head += "".join("RCPT TO:<%s>\r\n" % r for r in envelope.rcpt_tos)
        with open(name + ".part", "wb") as f:
            f.write(head.encode("ascii", "replace") + b"\r\n" + envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"


async def serve(args):
    os.makedirs(args.folder, exist_ok=True)
    sink = Sink(args.folder, args.refuse)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(sink, hostname="sink.test"), "127.0.0.1", args.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="where the messages go")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--refuse", choices=["rcpt", "data"])
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()

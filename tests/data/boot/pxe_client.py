#!/usr/bin/python3
"""A PXE client built on scapy for the responder's tests.

Sends one DHCP request, as a PXE ROM would, and prints the reply as key=value lines (or
"reply=none"). broadcast: from 0.0.0.0:68 to 255.255.255.255:67 at the link layer, the reply
sniffed on the interface. unicast: from a UDP socket bound to --src-port to --server:--port,
the reply read on that socket (the 4011 exchange, or a relay agent with --giaddr)."""
import argparse
import os
import socket
import struct
import sys
import threading
import time

from scapy.all import BOOTP, IP, UDP, Ether, AsyncSniffer, Raw, conf, get_if_hwaddr, sendp

TYPES = {"discover": 1, "request": 3, "inform": 8, "release": 7}


def options(args):
    out = b""

    def add(code, value):
        nonlocal out
        out += bytes([code, len(value)]) + value

    add(53, bytes([TYPES[args.type]]))
    if args.server_id:
        add(54, socket.inet_aton(args.server_id))
    if args.vendor != "none":
        add(60, args.vendor.encode())
    add(93, struct.pack(">H", args.arch))
    if args.user_class:
        add(77, args.user_class.encode())
    if args.uuid:
        add(97, bytes([0]) + bytes(range(16)))
    return out + b"\xff"


def dump(data, sender):
    p = BOOTP(data)
    print("reply=yes")
    print(f"from={sender}")
    print(f"len={len(data)}")
    for field in ("op", "xid", "flags", "hops", "secs"):
        print(f"{field}={int(getattr(p, field))}")
    for field in ("ciaddr", "yiaddr", "siaddr", "giaddr"):
        print(f"{field}={getattr(p, field)}")
    print(f"chaddr={p.chaddr[:6].hex(':')}")
    zero = b"\0"
    print(f"sname={p.sname.rstrip(zero).decode()}")
    print(f"file={p.file.rstrip(zero).decode()}")
    # Both fields must end with a zero byte.
    print(f"sname_terminated={p.sname[-1:] == zero}")
    print(f"file_terminated={p.file[-1:] == zero}")
    print(f"cookie={data[236:240].hex()}")
    # The option area walked by hand, to see the order and the padding as sent.
    off, order = 240, []
    while off < len(data):
        code = data[off]
        if code == 0:
            off += 1
            continue
        if code == 255:
            off += 1
            break
        n = data[off + 1]
        value = data[off + 2:off + 2 + n]
        order.append(str(code))
        print(f"opt{code}={value.hex()}")
        off += 2 + n
    print(f"order={','.join(order)}")
    print(f"padding_zero={all(b == 0 for b in data[off:])}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    ap.add_argument("--how", choices=("broadcast", "unicast"), default="broadcast")
    ap.add_argument("--server", default="255.255.255.255")
    ap.add_argument("--port", type=int, default=67)
    ap.add_argument("--src-port", type=int, default=68)
    ap.add_argument("--giaddr", default="0.0.0.0")
    ap.add_argument("--type", choices=TYPES, default="discover")
    ap.add_argument("--vendor", default="PXEClient:Arch:00000:UNDI:002001")
    ap.add_argument("--arch", type=int, default=0)
    ap.add_argument("--user-class", default="")
    ap.add_argument("--uuid", action="store_true")
    ap.add_argument("--server-id", default="", help="option 54: the server whose offer is taken")
    ap.add_argument("--mac", default="", help="client hardware address (default: the interface's)")
    ap.add_argument("--timeout", type=float, default=3.0)
    args = ap.parse_args()

    conf.checkIPaddr = False
    mac = args.mac or get_if_hwaddr(args.iface)
    xid = int.from_bytes(os.urandom(4), "big")
    request = BOOTP(op=1, htype=1, hlen=6, xid=xid, flags=0x8000, giaddr=args.giaddr,
                    chaddr=bytes.fromhex(mac.replace(":", "")), options=b"\x63\x82\x53\x63") / Raw(load=options(args))

    if args.how == "broadcast":
        ready = threading.Event()
        sniffer = AsyncSniffer(iface=args.iface, filter="udp and dst port 68",
                               lfilter=lambda p: p.haslayer(BOOTP) and p[BOOTP].xid == xid and p[BOOTP].op == 2,
                               count=1, timeout=args.timeout, started_callback=ready.set)
        sniffer.start()
        ready.wait(10)  # the capture must be in place before the request leaves
        sendp(Ether(src=mac, dst="ff:ff:ff:ff:ff:ff") / IP(src="0.0.0.0", dst="255.255.255.255") /
              UDP(sport=68, dport=67) / request, iface=args.iface, verbose=False)
        sniffer.join()
        got = sniffer.results
        if not got:
            print("reply=none")
            return
        p = got[0]
        print(f"to={p[IP].dst}:{p[UDP].dport}")
        dump(bytes(p[UDP].payload), f"{p[IP].src}:{p[UDP].sport}")
        return

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", args.src_port))
    s.settimeout(args.timeout)
    s.sendto(bytes(request), (args.server, args.port))
    deadline = time.time() + args.timeout
    while time.time() < deadline:
        try:
            data, sender = s.recvfrom(2048)
        except socket.timeout:
            break
        if len(data) >= 240 and data[4:8] == struct.pack(">I", xid):
            print(f"to=:{args.src_port}")
            dump(data, f"{sender[0]}:{sender[1]}")
            return
    print("reply=none")


if __name__ == "__main__":
    sys.exit(main())

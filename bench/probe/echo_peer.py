"""A plain UDP echo with no guard, as found on networks, beside forged datagrams that name it as sender
(figures for bench/probe/echo_reflectors, never pass/fail). Usage:
  echo_peer.py ECHO_PORT CASE SECONDS
Cases:
  queue8     an 8 MiB receive buffer, reading at once; 9,000 forged datagrams at once
  late1.1    answers each datagram 1.1 s after it came; 10,000 forged, paced over a second
  burst100k  a 32 MiB receive buffer, reading only once the burst has reached its queue; 100,000 forged
  late3      answers each datagram 3 s after it came; 100 forged
  same1 / same100   a client (no echo) sending one identical datagram 1 / 100 times a second
Prints "key value" lines."""
import collections, socket, struct, sys, threading, time

SK_MEMINFO_RMEM_ALLOC = 0
SO_MEMINFO = 55

echo_port, case, secs = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
buffer = {"queue8": 8 << 20, "burst100k": 32 << 20}.get(case)
if buffer:
    s.setsockopt(socket.SOL_SOCKET, 33, buffer)  # SO_RCVBUFFORCE
s.bind(("127.0.0.1", 0))
me = s.getsockname()[1]
echo = ("127.0.0.1", echo_port)


def forge(n, paced_over=0.0, tag=b"forged"):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    start = time.monotonic()
    for i in range(n):
        payload = b"%s %010d" % (tag, i)
        udp = struct.pack("!HHHH", me, echo_port, 8 + len(payload), 0) + payload
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton("127.0.0.1"), socket.inet_aton("127.0.0.1"))
        raw.sendto(ip + udp, ("127.0.0.1", 0))
        if paced_over:
            ahead = start + paced_over * (i + 1) / n - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


def queued():
    info = s.getsockopt(socket.SOL_SOCKET, SO_MEMINFO, 4 * 9)
    return struct.unpack("9I", info)[SK_MEMINFO_RMEM_ALLOC]


if case in ("same1", "same100"):
    rate = 1 if case == "same1" else 100
    s.settimeout(0.005)
    sent = back = 0
    start = time.monotonic()
    while time.monotonic() - start < secs:
        s.sendto(b"the same bytes", echo)
        sent += 1
        due = start + sent / rate
        while time.monotonic() < due:
            try:
                s.recvfrom(2048)
                back += 1
            except socket.timeout:
                pass
    print("sent", sent)
    print("answered", back)
    print("answered_pct %.2f" % (100.0 * back / sent))
    sys.exit(0)

delay = {"late1.1": 1.1, "late3": 3.0}.get(case, 0.0)
n, paced = {"queue8": (9000, 0.0), "late1.1": (10000, 1.0), "burst100k": (100000, 0.0),
            "late3": (100, 0.0)}[case]
if case == "burst100k":
    forge(n, paced)
    # The echo has answered all it got once its answers stop coming.
    last, still = -1, time.monotonic()
    while True:
        time.sleep(0.05)
        q = queued()
        if q != last:
            last, still = q, time.monotonic()
        elif q > 0 and time.monotonic() - still >= 0.5:
            break
    print("queued_bytes", last)
else:
    # The peer reads while the forged datagrams go out, as a running echo would.
    threading.Thread(target=forge, args=(n, paced), daemon=True).start()

seen = set()
held = collections.deque()
received = repeated = 0
first = last_at = None
per_second = collections.Counter()
start = time.monotonic()
s.setblocking(False)
while True:
    now = time.monotonic()
    if first is not None and now - first >= secs:
        break
    if first is None and now - start >= secs:
        break
    while held and held[0][0] <= now:
        _, data, peer = held.popleft()
        s.sendto(data, peer)
    try:
        data, peer = s.recvfrom(2048)
    except BlockingIOError:
        time.sleep(0.0005)
        continue
    now = time.monotonic()
    if first is None:
        first = now
    last_at = now
    received += 1
    per_second[int(now - first)] += 1
    if data in seen:
        repeated += 1
    else:
        seen.add(data)
    if delay:
        held.append((now + delay, data, peer))
    else:
        s.sendto(data, peer)

span = (last_at - first) if first is not None else 0.0
print("forged", n)
print("answers", received)
print("answered_again", repeated)
print("last_answer_after_first_read_s %.2f" % span)
print("answers_per_s_over_run %.0f" % (received / secs))
tail = [per_second[i] for i in range(max(0, int(secs) - 10), int(secs))]
print("answers_per_s_last_10s %.0f" % (sum(tail) / max(1, len(tail))))

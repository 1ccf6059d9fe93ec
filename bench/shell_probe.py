#!/usr/bin/env python3
# Loopback probe of a served brivane (`python3 bench/shell_probe.py build/desktop/brivane [all|chunked|slow]`):
# a 200 MiB chunked command body with the token, then 50 slow readers (2 KB every 2 s) of a
# 2.7 MB result, plain and Brotli; the server's resident memory is sampled throughout and printed
# with the load. Bounded: every loop has a count and a time limit, and only 127.0.0.1 is addressed.
import json, os, re, shutil, socket, subprocess, sys, tempfile, threading, time

APP = sys.argv[1]
MODE = sys.argv[2] if len(sys.argv) > 2 else "all"

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True); self.pid = pid; self.peak = 0.0; self.stop = False
    def run(self):
        while not self.stop:
            try: self.peak = max(self.peak, rss_mb(self.pid))
            except Exception: return
            time.sleep(0.02)

def start():
    data = tempfile.mkdtemp(prefix="brivane-probe-")
    env = dict(os.environ, BRIVANE_DATA_DIR=data)
    p = subprocess.Popen([APP, "--serve"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = p.stdout.readline()
    m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=(\S+)", line)
    return p, int(m.group(1)), m.group(2), data

def command(port, token, name, body, accept=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    data = body.encode()
    head = (f"POST /api/invoke/{name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Brivane-Token: {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\nConnection: close\r\n")
    if accept: head += f"Accept-Encoding: {accept}\r\n"
    s.sendall(head.encode() + b"\r\n" + data)
    out = b""
    while True:
        b = s.recv(1 << 20)
        if not b: break
        out += b
    s.close()
    h, _, rest = out.partition(b"\r\n\r\n")
    return h.decode(), rest

def chunked(port, token, total_mb):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall((f"POST /api/invoke/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Brivane-Token: {token}\r\n"
               f"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n").encode())
    piece = b"10000\r\n" + b" " * 65536 + b"\r\n"
    sent = 0; reply = b""; t0 = time.time(); closed = False; answered = False; answered_at = None
    s.setblocking(False)
    limit = total_mb * 1024 * 1024
    view = None
    while sent < limit and time.time() - t0 < 60:
        if not answered:
            try:
                b = s.recv(65536)
                if b: reply += b
                else: answered = True; answered_at = sent  # the answer and its end came: go on sending
            except BlockingIOError: pass
            except ConnectionResetError: closed = True; break
        try:
            n = s.send(piece)
            if n < len(piece):
                # finish this piece
                rest = piece[n:]
                while rest and time.time() - t0 < 60:
                    try: rest = rest[s.send(rest):]
                    except BlockingIOError: time.sleep(0.001)
            sent += 65536
        except BlockingIOError: time.sleep(0.001)
        except (BrokenPipeError, ConnectionResetError): closed = True; break
    if not closed:
        try: s.sendall(b"0\r\n\r\n")
        except Exception: pass
    s.setblocking(True); s.settimeout(30)
    try:
        while not answered:
            b = s.recv(65536)
            if not b: break
            reply += b
        closed = True
    except (ConnectionResetError, socket.timeout): closed = True
    s.close()
    print(f'  answer and end seen after {answered_at and answered_at/1048576:.0f} MiB sent')
    return sent, reply.split(b"\r\n\r\n")[0].decode(errors="replace"), closed, time.time() - t0

def slow_reader(port, token, body, results, i, accept):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(200)
    s.connect(("127.0.0.1", port))
    data = body.encode()
    head = (f"POST /api/invoke/get_selected_result HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Brivane-Token: {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n")
    if accept: head += f"Accept-Encoding: {accept}\r\n"
    s.sendall(head.encode() + b"\r\n" + data)
    t0 = time.time(); got = 0; end = "deadline-not-reached"
    # 2 KB every 2 s, for at most 150 s
    while time.time() - t0 < 150:
        try:
            b = s.recv(2048)
        except ConnectionResetError:
            end = "reset"; break
        if not b: end = "closed"; break
        got += len(b)
        time.sleep(2)
    results[i] = (end, time.time() - t0, got)
    s.close()

def main():
    p, port, token, data = start()
    try:
        # wait until commands open
        for _ in range(100):
            h, _ = command(port, token, "health", "{}")
            if " 200 " in h.split("\r\n")[0]: break
            time.sleep(0.1)
        base = rss_mb(p.pid)
        print(f"server up: rss {base:.0f} MB; load {open('/proc/loadavg').read().strip()}")
        if MODE in ("all", "chunked"):
            smp = Sampler(p.pid); smp.start()
            sent, status, closed, took = chunked(port, token, 200)
            time.sleep(1)
            smp.stop = True; smp.join()
            after = rss_mb(p.pid)
            print(f"chunked 200 MB: status {status.splitlines()[0] if status else '-'!r}; "
                  f"'Connection: close' {'Connection: close' in status}; closed {closed}; sent {sent/1048576:.0f} MiB in {took:.1f} s; "
                  f"rss before {base:.0f} MB, peak {smp.peak:.0f} MB (+{smp.peak-base:.0f}), after {after:.0f} MB; load {open('/proc/loadavg').read().strip()}")
        if MODE in ("all", "slow"):
            parts = int(os.environ.get("PROBE_PARTS", "12000"))
            project = {"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"big","unit":"mm","kerf":0,
                       "machine":{"require_guillotine":False,"allow_common_line":False,"cut_speed_units_per_minute":None,"pierce_time_ms":0},
                       "stock":[{"id":"S1","material_id":"birch","width":20000,"height":20000,"available_quantity":None,"cost_micros":1000,
                                 "margins":{"left":0,"right":0,"top":0,"bottom":0},"grain_direction":"none","source_remnant_id":None}],
                       "parts":[{"id":"a","material_id":"birch","label":"A","width":20,"height":10,"quantity":parts,"rotation_allowed":True,
                                 "grain_direction":"none","order_id":None}]}
            h, b = command(port, token, "save_project", json.dumps({"project": project}))
            assert " 200 " in h.split("\r\n")[0], (h, b[:200])
            h, b = command(port, token, "submit_selected_job", json.dumps({"request":{"family":"rectangles","algorithm":"maxrects_bssf",
                                                                              "project_id":"big","profile":"quick","seed":3}}))
            jid = json.loads(b)["id"]
            for _ in range(600):
                h, b = command(port, token, "get_selected_job", json.dumps({"id": jid}))
                if json.loads(b)["status"] in ("completed", "failed", "cancelled"): break
                time.sleep(0.1)
            h, b = command(port, token, "get_selected_result", json.dumps({"id": jid}))
            hb, bb = command(port, token, "get_selected_result", json.dumps({"id": jid}), accept="br")
            print(f"reply: {len(b)} bytes plain, {len(bb)} bytes as br ({[l for l in hb.splitlines() if 'Content-Encoding' in l]})")
            for accept in (None, "br"):
                readers = int(os.environ.get("PROBE_READERS", "50"))
                before = rss_mb(p.pid)
                smp = Sampler(p.pid); smp.start()
                results = [None] * readers
                ts = [threading.Thread(target=slow_reader, args=(port, token, json.dumps({"id": jid}), results, i, accept)) for i in range(readers)]
                t0 = time.time()
                for t in ts: t.start()
                # a light command from a new connection while they are held
                time.sleep(3)
                c0 = time.time(); h, _ = command(port, token, "health", "{}"); c1 = time.time()
                for t in ts: t.join(200)
                smp.stop = True; smp.join()
                ends = {}
                for r in results:
                    if r: ends[r[0]] = ends.get(r[0], 0) + 1
                times = sorted(r[1] for r in results if r)
                gots = sorted(r[2] for r in results if r)
                print(f"{readers} slow readers ({'br' if accept else 'plain'}): ends {ends}; closed after {times[0]:.1f}-{times[-1]:.1f} s; "
                      f"read {gots[0]}-{gots[-1]} bytes; health during: {h.splitlines()[0]!r} in {1000*(c1-c0):.0f} ms; "
                      f"rss before {before:.0f} MB, peak {smp.peak:.0f} MB (+{smp.peak-before:.0f}), after {rss_mb(p.pid):.0f} MB; "
                      f"load {open('/proc/loadavg').read().strip()}")
    finally:
        p.terminate(); p.wait(10)
        shutil.rmtree(data, ignore_errors=True)

main()

#!/usr/bin/env python3
"""How long light commands wait while solvers fill the cores.

Starts `brivane --serve` on a fresh data directory, pinned with taskset to a few cores (2 by
default), saves one order of each family and runs jobs of every family and algorithm (the three
refined solvers and every selected algorithm) under a short time limit, a fixed number at a time,
while a second thread sends "health" and the list commands every 50 ms. It prints the light
commands' latencies (p50, p99, max), the jobs' ends past their limits and the machine's load
before and after. Only 127.0.0.1; every loop is bounded.

    python3 bench/command_latency_probe.py --app build/desktop/brivane
    python3 bench/command_latency_probe.py --app build/desktop/brivane --cores 2,3 --jobs 150
"""

import argparse
import http.client
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RECTANGLE_ORDER = {
    "id": "probe-rectangles",
    "unit": "mm",
    "kerf": 1,
    "machine": {"require_guillotine": False, "allow_common_line": True, "cut_speed_units_per_minute": 6000,
                "pierce_time_ms": 450},
    "stock": [{"id": "sheet", "material_id": "birch", "width": 2440, "height": 1220, "available_quantity": 60,
               "cost_micros": 4800000, "margins": {"left": 8, "right": 8, "top": 8, "bottom": 8},
               "grain_direction": "none", "source_remnant_id": None}],
    "parts": [{"id": "p%d" % k, "label": "Part %d" % k, "material_id": "birch", "width": 120 + 37 * k,
               "height": 80 + 23 * (k % 7), "quantity": 12, "rotation_allowed": True, "grain_direction": "none"}
              for k in range(16)],
}
WASTE = {"objective": "minimum_material", "minimum_reusable_width": 200, "minimum_reusable_height": 200}

# (family, algorithm): the refined ones go to the family's own submit command.
KINDS = [("rectangles", "refined"), ("polygons", "refined"), ("boxes", "refined"),
         ("rectangles", "maxrects_bssf"), ("rectangles", "skyline_bottom_left"),
         ("rectangles", "guillotine_bssf"), ("rectangles", "tree_packer"),
         ("polygons", "baseline"), ("polygons", "tree_packer"),
         ("boxes", "baseline"), ("boxes", "tree_packer")]
GET = {"rectangles": "get_job", "polygons": "get_irregular_job", "boxes": "get_box_job"}


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


class Client:
    def __init__(self, port, token):
        self.port, self.token = port, token

    def invoke(self, command, args, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            body = json.dumps(args)
            conn.request("POST", "/api/invoke/" + command, body=body, headers={
                "Host": "127.0.0.1:%d" % self.port, "Content-Type": "application/json",
                "X-Brivane-Token": self.token, "X-Brivane-Refusal": "body"})
            response = conn.getresponse()
            text = response.read()
            refused = response.getheader("X-Brivane-Refused") == "1"
            if response.status != 200 or refused:
                raise RuntimeError("%s: %d %s" % (command, response.status, text[:300]))
            return json.loads(text) if text else None
        finally:
            conn.close()


def start_server(app, cores, data_dir, log):
    env = dict(os.environ, BRIVANE_DATA_DIR=data_dir)
    proc = subprocess.Popen(["taskset", "-c", cores, app, "--serve"], stdout=subprocess.PIPE,
                            stderr=log or subprocess.DEVNULL, env=env, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=(\S+)", line)
        if m:
            return proc, int(m.group(1)), m.group(2)
    proc.kill()
    raise RuntimeError("the server printed no address")


def stop_server(proc, data_dir):
    """Ends the server (saying so when it had ended by itself) and removes its data directory."""
    if proc.poll() is not None:
        print("the server ended by itself with status %s" % proc.returncode)
    proc.terminate()
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(data_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default="build/desktop/brivane")
    parser.add_argument("--cores", default="0,1", help="the cores the server is pinned to (taskset -c)")
    parser.add_argument("--jobs", type=int, default=150)
    parser.add_argument("--in-flight", type=int, default=12)
    parser.add_argument("--limit", type=int, default=3, help="each job's time limit, seconds")
    parser.add_argument("--period-ms", type=int, default=50, help="time between two light commands")
    parser.add_argument("--only", default="", help="run only the kinds whose family/algorithm holds this text")
    parser.add_argument("--server-log", default="", help="a file for the server's standard error")
    args = parser.parse_args()
    kinds = [k for k in KINDS if args.only in "%s/%s" % k]
    if not kinds:
        parser.error("no job kind holds " + args.only)

    data_dir = tempfile.mkdtemp(prefix="brivane-probe-")
    load_before = loadavg()
    log = open(args.server_log, "w") if args.server_log else None
    proc, port, token = start_server(args.app, args.cores, data_dir, log)
    client = Client(port, token)
    try:
        polygon = client.invoke("generate_irregular_random_project", {"options": {"seed": 31}})
        box = client.invoke("generate_box_random_project", {"options": {
            "seed": 12, "item_count": 120, "container": {"x": 1200, "y": 1000, "z": 1000}, "scenario": "mixed"}})
        client.invoke("save_project", {"project": RECTANGLE_ORDER, "create": True})
        client.invoke("save_irregular_project", {"project": polygon, "create": True})
        client.invoke("save_box_project", {"project": box, "create": True})
        ids = {"rectangles": RECTANGLE_ORDER["id"], "polygons": polygon["id"], "boxes": box["id"]}

        light = [("health", {}), ("list_projects", {}), ("list_irregular_projects", {}),
                 ("list_box_projects", {}), ("list_box_jobs", {"projectId": ids["boxes"]}),
                 ("list_selected_jobs", {"family": "rectangles", "projectId": ids["rectangles"]})]
        # The light commands are sent from a process of their own: in this one, the job polls'
        # replies are read under the interpreter's one lock, and a command timed here would wait
        # for that lock too.
        ctx = multiprocessing.get_context("fork")
        done = ctx.Event()
        replies = ctx.Queue()

        def probe():
            own_latencies, own_failures = [], []
            k = 0
            next_at = time.monotonic()
            while not done.is_set() and k < 1_000_000:
                command, a = light[k % len(light)]
                t0 = time.monotonic()
                try:
                    client.invoke(command, a, timeout=30)
                    own_latencies.append(((time.monotonic() - t0) * 1000.0, command))
                except Exception as e:  # a failed light command is reported, not hidden
                    own_failures.append(str(e))
                k += 1
                next_at += args.period_ms / 1000.0
                time.sleep(max(0.0, next_at - time.monotonic()))
            replies.put((own_latencies, own_failures))

        def submit(kind, seed):
            family, algorithm = kind
            if algorithm == "refined":
                if family == "rectangles":
                    return client.invoke("submit_job", {"projectId": ids[family], "profile": "strong", "seed": seed,
                                                        "remnantIds": [], "wasteOptimization": WASTE,
                                                        "timeLimitSeconds": args.limit})
                command = "submit_irregular_job" if family == "polygons" else "submit_box_job"
                extra = {"compareTreePacker": False} if family == "boxes" else {}
                return client.invoke(command, dict({"projectId": ids[family], "profile": "strong", "seed": seed,
                                                    "timeLimitSeconds": args.limit}, **extra))
            return client.invoke("submit_selected_job", {"request": {
                "family": family, "algorithm": algorithm, "project_id": ids[family], "profile": "strong",
                "seed": seed, "time_limit_seconds": args.limit}})

        def get(kind, job_id):
            family, algorithm = kind
            command = GET[family] if algorithm == "refined" else "get_selected_job"
            return client.invoke(command, {"id": job_id})

        prober = ctx.Process(target=probe)
        prober.start()
        started_at = time.monotonic()
        running, ends, statuses, submit_failures, poll_failures = [], [], {}, [], []
        submitted = 0
        # Bounded: every job has a limit of a few seconds; the loop gives up long after, or when the
        # server has stopped answering polls.
        give_up = started_at + 3 * (args.jobs // args.in_flight + 1) * (args.limit + 2) + 60
        while (submitted < args.jobs or running) and time.monotonic() < give_up:
            if len(poll_failures) >= 50 and not ends:
                print("the server stopped answering: " + poll_failures[-1])
                break
            while submitted < args.jobs and len(running) < args.in_flight:
                kind = kinds[submitted % len(kinds)]
                try:
                    snapshot = submit(kind, submitted + 1)
                    running.append((kind, snapshot["id"], time.monotonic()))
                except Exception as e:
                    submit_failures.append(str(e))
                submitted += 1
            time.sleep(0.1)
            still = []
            for kind, job_id, t0 in running:
                try:
                    s = get(kind, job_id)
                except Exception as e:  # counted; the job is asked again at the next poll
                    poll_failures.append(str(e))
                    still.append((kind, job_id, t0))
                    continue
                if s["status"] in ("completed", "failed", "cancelled"):
                    ends.append((time.monotonic() - t0, kind))
                    key = "%s/%s %s" % (kind[0], kind[1], s["status"])
                    statuses[key] = statuses.get(key, 0) + 1
                else:
                    still.append((kind, job_id, t0))
            running = still
        elapsed = time.monotonic() - started_at
        done.set()
        latencies, light_failures = replies.get(timeout=120)
        prober.join(timeout=30)
        load_after = loadavg()

        values = sorted(ms for ms, _ in latencies)
        print("server pinned to cores %s; %d jobs, %d at a time, %d s limits, in %.1f s" %
              (args.cores, submitted, args.in_flight, args.limit, elapsed))
        print("light commands: %d answered, %d failed; p50 %.1f ms, p99 %.1f ms, max %.1f ms" %
              (len(values), len(light_failures), percentile(values, 50), percentile(values, 99),
               values[-1] if values else float("nan")))
        for command, _ in light:
            own = sorted(ms for ms, c in latencies if c == command)
            if own:
                print("  %-26s p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms (%d)" %
                      (command, percentile(own, 50), percentile(own, 99), own[-1], len(own)))
        late = [t for t, _ in ends if t > args.limit + 0.15]
        print("jobs seen ended: %d; past %.2f s as the probe saw them (0.1 s polls): %d; longest %.2f s" %
              (len(ends), args.limit + 0.15, len(late), max((t for t, _ in ends), default=0.0)))
        for key in sorted(statuses):
            print("  %-36s %d" % (key, statuses[key]))
        if submit_failures or poll_failures:
            print("  %d submissions and %d polls failed" % (len(submit_failures), len(poll_failures)))
        for failure in (submit_failures + light_failures + poll_failures)[:5]:
            print("  failure: " + failure)
        if running:
            print("  %d jobs still running when the probe gave up" % len(running))
        print("load before %s, after %s" % (load_before, load_after))
    finally:
        stop_server(proc, data_dir)


if __name__ == "__main__":
    sys.exit(main())

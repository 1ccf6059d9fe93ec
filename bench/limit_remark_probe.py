#!/usr/bin/env python3
"""What a job whose time limit cut its first layout ends with, on the built program.

Starts `brivane --serve` on a fresh data directory, pinned with taskset (one core by default),
saves six large orders and runs jobs on them under a short limit, one at a time: the rectangle
order of 40 part types × 5,000 copies on one unlimited 2800 × 2070 stock type (refined quick at
1 and 2 s, "maxrects_bssf" at 2 s); ten part types of 120 + 37·i × 80 + 23·i (i = 0 … 9) × 5,000
copies on one 20,000 × 20,000 stock type (refined quick at 1 s); two orders far short of their
stock, 20 part types × 500 copies of 300 × 200 on three 2000 × 1000 sheets (refined quick at 2
and 5 s and without a limit) and 2,500 part types × 20 copies of random sizes on ten 3000 × 2000
sheets, most types fitting none (refined quick at 2 s and without a limit); the first order with
two 3000 × 3000 panels that only one 3000 × 3000 sheet holds, so that the limit cuts the decode
of the copies that fit (refined quick at 2 s and without a limit); and a box order of 100 box
types × 1,290 copies (129,000 boxes) with one container type of 1,000 (refined quick and the
selected "baseline", 10 s). For each it prints the status, the stored stop reason, `error`,
`remark`, the placed count of the result with a digest of the layout (its sheets and unplaced
copies: equal digests on two builds, the same layout), the time from submission to the end as
the probe's polls saw it and the job's own run time, and the key order of the job's snapshot.
Only 127.0.0.1; every loop is bounded.

    python3 bench/limit_remark_probe.py --app build/desktop/brivane --cores 3

`--data-dir DIR` keeps the jobs in DIR (made if missing) for a look at them in the page later;
`--give-up S` waits for a job S seconds past its limit (one without a limit S in all).
"""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from command_latency_probe import Client, loadavg, start_server, stop_server

WASTE = {"objective": "minimum_material", "minimum_reusable_width": 200, "minimum_reusable_height": 200}


def part_type(part_id, label, width, height, quantity, rotation_allowed=True, material_id=None):
    return {"id": part_id, "label": label, "material_id": material_id, "width": width, "height": height,
            "quantity": quantity, "rotation_allowed": rotation_allowed, "grain_direction": "none"}


def stock_type(stock_id, width, height, available=None, cost_micros=1000000, material_id=None):
    return {"id": stock_id, "material_id": material_id, "width": width, "height": height,
            "available_quantity": available, "cost_micros": cost_micros,
            "margins": {"left": 0, "right": 0, "top": 0, "bottom": 0},
            "grain_direction": "none", "source_remnant_id": None}


def order_of(order_id, kerf, stock, parts):
    return {"id": order_id, "unit": "mm", "kerf": kerf,
            "machine": {"require_guillotine": False, "allow_common_line": False},
            "stock": stock, "parts": parts}


def rectangle_order():
    # Sides from 100 to 999 by 80 to 779 units, spread by fixed steps, every type free to rotate;
    # a saw kerf of 3.
    parts = [part_type("r%d" % k, "Part %d" % k, 100 + (k * 97) % 900, 80 + (k * 61) % 700, 5000,
                       material_id="birch") for k in range(40)]
    return order_of("limit-rectangles", 3, [stock_type("sheet", 2800, 2070, material_id="birch")], parts)


def ten_type_order():
    # Ten part types of 120 + 37·i × 80 + 23·i, 5,000 copies each, free to rotate, on one stock
    # type of 20,000 × 20,000: every copy fits, on a few very full sheets.
    parts = [part_type("t%d" % i, "Part %d" % i, 120 + 37 * i, 80 + 23 * i, 5000) for i in range(10)]
    return order_of("limit-ten-types", 0, [stock_type("plate", 20000, 20000)], parts)


def short_stock_order():
    # 20 part types × 500 copies of 300 × 200, free to rotate, on three sheets of 2000 × 1000:
    # about 100 of the 10,000 copies fit.
    parts = [part_type("s%d" % i, "Part %d" % i, 300, 200, 500) for i in range(20)]
    return order_of("limit-short-stock", 0, [stock_type("board", 2000, 1000, available=3)], parts)


def many_types_order():
    # 2,500 part types × 20 copies, sides drawn from 20 to 500 (seed 7), 70% free to rotate, on ten
    # sheets of 3000 × 2000: a few hundred of the 50,000 copies fit, and most types fit none.
    r = random.Random(7)
    parts = []
    for i in range(2500):
        width, height = r.randint(20, 500), r.randint(20, 500)
        parts.append(part_type("m%d" % i, "M%d" % i, width, height, 20, rotation_allowed=r.random() < 0.7))
    return order_of("limit-many-types", 0, [stock_type("S0", 3000, 2000, available=10)], parts)


def short_cut_order():
    # The 40 × 5,000 order with two 3000 × 3000 panels that only one 3000 × 3000 sheet holds: every
    # decoder fails on the second panel at once, and the first decoder's decode without it, of
    # the 200,001 copies that fit, is one the limit cuts.
    order = rectangle_order()
    order["id"] = "limit-short-cut"
    order["parts"].append(part_type("panel", "Panel", 3000, 3000, 2, rotation_allowed=False, material_id="birch"))
    order["stock"].append(stock_type("square", 3000, 3000, available=1, cost_micros=9000000, material_id="birch"))
    return order


def box_order(client):
    # The generator's box types (seed 5, 100 types, mixed sizes for a 1200 × 1000 × 1000
    # container, so from about 100 to 600 units a side), each asked 1,290 times under an id of at
    # most four characters (so the order's memory estimate, 2 KiB and 8 bytes a character of its id
    # a copy, stays within the default 256 MiB), and one container type of 1,000 of 12000 × 2400 ×
    # 2600 holding 30 t: a few thousand boxes a container, each decoded among its many neighbours.
    order = client.invoke("generate_box_random_project", {"options": {
        "seed": 5, "item_count": 129000, "type_count": 100,
        "container": {"x": 1200, "y": 1000, "z": 1000}, "scenario": "mixed"}})
    order["id"] = "limit-boxes"
    for k, item in enumerate(order["items"]):
        item["id"] = "b%d" % (k + 1)
        item["quantity"] = 1290
    container = dict(order["containers"][0])
    container.update({"dimensions": {"x": 12000, "y": 2400, "z": 2600}, "quantity": 1000,
                      "max_weight_grams": 30000000})
    order["containers"] = [container]
    return order


def wait_end(client, command, job_id, limit, give_up_after):
    t0 = time.monotonic()
    give_up = t0 + limit + give_up_after
    while time.monotonic() < give_up:
        snapshot = client.invoke(command, {"id": job_id}, timeout=120)
        if snapshot["status"] in ("completed", "failed", "cancelled"):
            return snapshot, time.monotonic() - t0
        time.sleep(0.05)
    return None, time.monotonic() - t0


def stop_reason(client, family, job_id):
    page = client.invoke("run_history", {"family": family, "query": {"limit": 100}})
    for item in page["items"]:
        if item["snapshot"]["id"] == job_id:
            return item["stop_reason"]
    return None


def placed(family, selected, result):
    """The placed count of the job's layout and a digest of it: its sheets and unplaced copies."""
    if family == "rectangles":
        layout = result["solution"] if selected else result["refined"]
        count = "%d of %d" % (layout["metrics"]["placed_part_count"], layout["metrics"]["requested_part_count"])
        kept = [layout["sheets"], layout["unplaced_part_ids"]]
    else:
        layout = result["solution"] if selected else result["output"]["refined"]
        count = "%d of %d" % (layout["metrics"]["packed_items"], layout["metrics"]["requested_items"])
        kept = [layout["containers"], layout["unplaced"]]
    digest = hashlib.sha256(json.dumps(kept, sort_keys=True).encode()).hexdigest()[:16]
    return "%s, layout %s" % (count, digest)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default="build/desktop/brivane")
    parser.add_argument("--cores", default="0", help="the cores the server is pinned to (taskset -c)")
    parser.add_argument("--only", default="", help="run only the jobs whose name holds this text")
    parser.add_argument("--data-dir", default="", help="keep the jobs in this directory instead of a scratch one")
    parser.add_argument("--give-up", type=float, default=120,
                        help="seconds past its limit (a job without one: in all) after which a job is left running")
    args = parser.parse_args()

    if args.data_dir:
        os.makedirs(args.data_dir, exist_ok=True)
        data_dir = args.data_dir
    else:
        data_dir = tempfile.mkdtemp(prefix="brivane-remark-")
    proc, port, token = start_server(args.app, args.cores, data_dir, None)
    client = Client(port, token)
    try:
        jobs = [
            ("rectangles refined quick 1 s", "limit-rectangles", None, 1),
            ("rectangles refined quick 2 s", "limit-rectangles", None, 2),
            ("rectangles maxrects_bssf 2 s", "limit-rectangles", "maxrects_bssf", 2),
            ("ten types refined quick 1 s", "limit-ten-types", None, 1),
            ("short stock refined quick 2 s", "limit-short-stock", None, 2),
            ("short stock refined quick 5 s", "limit-short-stock", None, 5),
            ("short stock refined quick unlimited", "limit-short-stock", None, 0),
            ("many types short refined quick 2 s", "limit-many-types", None, 2),
            ("many types short refined quick unlimited", "limit-many-types", None, 0),
            ("short stock cut refined quick 2 s", "limit-short-cut", None, 2),
            ("short stock cut refined quick unlimited", "limit-short-cut", None, 0),
            ("boxes refined quick 10 s", "limit-boxes", None, 10),
            ("boxes baseline 10 s", "limit-boxes", "baseline", 10),
        ]
        jobs = [job for job in jobs if args.only in job[0]]
        orders = {"limit-rectangles": rectangle_order, "limit-ten-types": ten_type_order,
                  "limit-short-stock": short_stock_order, "limit-many-types": many_types_order,
                  "limit-short-cut": short_cut_order}
        for project in sorted({job[1] for job in jobs}):
            if project == "limit-boxes":
                client.invoke("save_box_project", {"project": box_order(client), "create": True}, timeout=120)
            else:
                client.invoke("save_project", {"project": orders[project](), "create": True}, timeout=120)
        for name, project, algorithm, limit in jobs:
            family = "boxes" if project == "limit-boxes" else "rectangles"
            load = loadavg()
            if algorithm:
                submitted = client.invoke("submit_selected_job", {"request": {
                    "family": family, "algorithm": algorithm, "project_id": project, "profile": "quick",
                    "seed": 42, "time_limit_seconds": limit}})
                get, result_command = "get_selected_job", "get_selected_result"
            elif family == "rectangles":
                submitted = client.invoke("submit_job", {"projectId": project, "profile": "quick", "seed": 42,
                                                         "remnantIds": [], "wasteOptimization": WASTE,
                                                         "timeLimitSeconds": limit})
                get, result_command = "get_job", "get_result"
            else:
                submitted = client.invoke("submit_box_job", {"projectId": project, "profile": "quick", "seed": 42,
                                                             "timeLimitSeconds": limit, "compareTreePacker": False})
                get, result_command = "get_box_job", "get_box_result"
            snapshot, seen = wait_end(client, get, submitted["id"], limit, args.give_up)
            if snapshot is None:
                print("%s: still running after %.1f s" % (name, seen))
                continue
            count = "-"
            if snapshot["result_available"]:
                count = placed(family, algorithm is not None,
                               client.invoke(result_command, {"id": submitted["id"]}, timeout=300))
            ran = (snapshot["finished_at_ms"] - snapshot["started_at_ms"]) / 1000.0
            print("%s (load %s): %s, %s, after %.2f s (ran %.2f s); placed %s" %
                  (name, load, snapshot["status"], stop_reason(client, family, submitted["id"]), seen, ran, count))
            print("  job %s, error %r, remark %r" % (submitted["id"], snapshot["error"], snapshot.get("remark")))
            print("  keys %s" % ",".join(snapshot.keys()))
        print("load after %s" % loadavg())
    finally:
        if args.data_dir:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
        else:
            stop_server(proc, data_dir)


if __name__ == "__main__":
    sys.exit(main())

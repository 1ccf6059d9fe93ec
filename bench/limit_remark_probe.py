#!/usr/bin/env python3
"""What a job whose time limit cut its first layout ends with, on the built program.

Starts `brivane --serve` on a fresh data directory, pinned with taskset (one core by default),
saves two large orders and runs jobs on them under a short limit, one at a time: the rectangle
order of 40 part types × 5,000 copies on one unlimited 2800 × 2070 stock type (refined quick at
1 and 2 s, "maxrects_bssf" at 2 s), and a box order of 100 box types × 1,290 copies (129,000
boxes) with one container type of 1,000 (refined quick and the selected "baseline", 10 s). For
each it prints the status, the stored stop reason, `error`, `remark`, the placed count of the
result, the time from submission to the end as the probe's polls saw it, and the key order of
the job's snapshot. Only 127.0.0.1; every loop is bounded.

    python3 bench/limit_remark_probe.py --app build/desktop/brivane --cores 3
"""

import argparse
import sys
import tempfile
import time

from command_latency_probe import Client, loadavg, start_server, stop_server

WASTE = {"objective": "minimum_material", "minimum_reusable_width": 200, "minimum_reusable_height": 200}


def rectangle_order():
    # Sides from 100 to 999 by 80 to 779 units, spread by fixed steps, every type free to rotate;
    # a saw kerf of 3.
    parts = [{"id": "r%d" % k, "label": "Part %d" % k, "material_id": "birch",
              "width": 100 + (k * 97) % 900, "height": 80 + (k * 61) % 700, "quantity": 5000,
              "rotation_allowed": True, "grain_direction": "none"} for k in range(40)]
    return {"id": "limit-rectangles", "unit": "mm", "kerf": 3,
            "machine": {"require_guillotine": False, "allow_common_line": False},
            "stock": [{"id": "sheet", "material_id": "birch", "width": 2800, "height": 2070,
                       "available_quantity": None, "cost_micros": 1000000,
                       "margins": {"left": 0, "right": 0, "top": 0, "bottom": 0},
                       "grain_direction": "none", "source_remnant_id": None}],
            "parts": parts}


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


def wait_end(client, command, job_id, limit):
    t0 = time.monotonic()
    give_up = t0 + limit + 120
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
    if family == "rectangles":
        layout = result["solution"] if selected else result["refined"]
        return "%d of %d" % (layout["metrics"]["placed_part_count"], layout["metrics"]["requested_part_count"])
    layout = result["solution"] if selected else result["output"]["refined"]
    return "%d of %d" % (layout["metrics"]["packed_items"], layout["metrics"]["requested_items"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default="build/desktop/brivane")
    parser.add_argument("--cores", default="0", help="the cores the server is pinned to (taskset -c)")
    parser.add_argument("--only", default="", help="run only the jobs whose name holds this text")
    args = parser.parse_args()

    data_dir = tempfile.mkdtemp(prefix="brivane-remark-")
    proc, port, token = start_server(args.app, args.cores, data_dir, None)
    client = Client(port, token)
    try:
        client.invoke("save_project", {"project": rectangle_order(), "create": True}, timeout=120)
        client.invoke("save_box_project", {"project": box_order(client), "create": True}, timeout=120)
        jobs = [
            ("rectangles refined quick 1 s", "rectangles", None, 1),
            ("rectangles refined quick 2 s", "rectangles", None, 2),
            ("rectangles maxrects_bssf 2 s", "rectangles", "maxrects_bssf", 2),
            ("boxes refined quick 10 s", "boxes", None, 10),
            ("boxes baseline 10 s", "boxes", "baseline", 10),
        ]
        for name, family, algorithm, limit in jobs:
            if args.only not in name:
                continue
            project = "limit-rectangles" if family == "rectangles" else "limit-boxes"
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
            snapshot, seen = wait_end(client, get, submitted["id"], limit)
            if snapshot is None:
                print("%s: still running after %.1f s" % (name, seen))
                continue
            count = "-"
            if snapshot["result_available"]:
                count = placed(family, algorithm is not None,
                               client.invoke(result_command, {"id": submitted["id"]}, timeout=300))
            print("%s (load %s): %s, %s, after %.2f s; placed %s" %
                  (name, load, snapshot["status"], stop_reason(client, family, submitted["id"]), seen, count))
            print("  error %r, remark %r" % (snapshot["error"], snapshot["remark"]))
            print("  keys %s" % ",".join(snapshot.keys()))
        print("load after %s" % loadavg())
    finally:
        stop_server(proc, data_dir)


if __name__ == "__main__":
    sys.exit(main())

// The browser bench: times what a person does in the page on large fixed inputs, in Debian's
// chromium against a served `brivane`, and prints one table row per action (median and max of its
// runs, faces drawn, the longest main-thread block, the renderer's VmHWM, the load, a note). Never
// run by the tests. Pin it to cores, and give several programs to compare them in one run:
//
//     taskset -c 4-7 node ui/browser/bench.mjs --app build/desktop/brivane [--app /other/brivane]
//         [--label new --label old] [--section viewer] [--sizes 2300,5600] [--times 3]
//         [--data /tmp/bench-data] [--stock 1400] [--out rows.jsonl]
//
// `--data` keeps each program's data directory (`<data>/<label>`) for the next run, so the stored
// rectangle runs of the results section are run once; `--stock` is the side of that section's
// stock. A section is a module with its cases and a function that takes an opened bench and its
// options; add it to `sections`.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { load, open_bench } from './bench_harness.mjs';
import { viewer_section, viewer_sizes } from './bench_viewer.mjs';
import { polygon_order_section, polygon_order_sizes } from './bench_polygon_order.mjs';
import { results_section, results_sizes } from './bench_results.mjs';
import { box_order_section, box_order_sizes } from './bench_box_order.mjs';

// name: the cases it runs (one at a time, `--sizes` choosing others) and its run
const sections = {
  viewer: { sizes: viewer_sizes, run: viewer_section },
  polygon_order: { sizes: polygon_order_sizes, run: polygon_order_section },
  results: { sizes: results_sizes, run: results_section },
  box_order: { sizes: box_order_sizes, run: box_order_section },
};

const options = { app: [], label: [], section: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  const value = process.argv[i + 1];
  if (Array.isArray(options[key])) options[key].push(value);
  else options[key] = value;
}
if (options.app.length === 0 || options.app.some((app) => !existsSync(app))) {
  console.log(
    'usage: node ui/browser/bench.mjs --app <path to brivane> [--app …] [--label name …] [--section viewer|polygon_order|results|box_order …] [--sizes a,b] [--times 3] [--data dir] [--stock 1400] [--out rows.jsonl]',
  );
  process.exit(2);
}
const chosen = options.section.length ? options.section : Object.keys(sections);
const unknown = chosen.filter((name) => !sections[name]);
if (unknown.length) {
  console.log(`no such section: ${unknown.join(', ')} (there are ${Object.keys(sections).join(', ')})`);
  process.exit(2);
}
const times = options.times ? Number(options.times) : 3;
const run_options = { times, out: options.out ?? null, ...(options.stock ? { stock: Number(options.stock) } : {}) };
const cores = execFileSync('nproc', { encoding: 'utf8' }).trim();
console.log(`cores available to the bench: ${cores}; load at start ${load()}`);
// Every program is served at once and the programs take turns case by case, so the rows that
// compare them are measured under much the same load.
const benches = [];
try {
  for (const [k, app] of options.app.entries()) {
    const label = options.label[k] ?? app;
    const data = options.data ? join(options.data, options.label[k] ?? String(k + 1)) : null;
    const bench = await open_bench(app, { data });
    bench.label = label;
    benches.push(bench);
  }
  for (const name of chosen) {
    const section = sections[name];
    for (const size of options.sizes ? options.sizes.split(',').map(Number) : section.sizes) {
      for (const bench of benches) await section.run(bench, { ...run_options, sizes: [size] });
    }
  }
} finally {
  for (const bench of benches) await bench.close();
}
console.log(`load at the end ${load()}`);

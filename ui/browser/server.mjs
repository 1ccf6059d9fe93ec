// A served `brivane` on a data directory of its own, as the browser tests and the bench start it:
// resolves with the child process and the address it printed, token included.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';

const address_pattern = /http:\/\/127\.0\.0\.1:[0-9]+\/\?token=[0-9a-f]{32,}/;

export function start_server(app, dataDir) {
  return new Promise((resolve, reject) => {
    // the TreePacker executables of this build, when they were built beside the application
    const extra = {};
    for (const [name, variable] of [['treepacker_rectangle', 'BRIVANE_TREEPACKER_RECTANGLE'], ['treepacker_box', 'BRIVANE_TREEPACKER_BOX'], ['treepacker_irregular', 'BRIVANE_TREEPACKER_IRREGULAR']]) {
      const path = join(dirname(app), '..', 'treepacker', name);
      if (existsSync(path) && !process.env[variable]) extra[variable] = path;
    }
    const child = spawn(app, ['--serve'], { env: { ...process.env, ...extra, BRIVANE_DATA_DIR: dataDir }, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no address printed within 20 s: ${text}`)), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = address_pattern.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[0] });
      }
    });
    child.stderr.on('data', (chunk) => process.stderr.write(`[brivane] ${chunk}`));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`brivane exited with ${code} before printing its address: ${text}`));
    });
  });
}

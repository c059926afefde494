// A disconnect while the machine is busy: the core takes its routes and rules down when asked to
// stop, which takes seconds when other programs hold the processors. The client network has to
// end as it was before connect all the same.
import { spawn, type ChildProcess } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, networkState, type NetworkState } from '../../../tools/lab/lab.mjs';
import { configFor, connect, expectNetworkAsBefore, probeUntil, profile, resetStores, skipOpenFault, source } from './support';

const unavailable = labUnavailable();

afterEach(resetStores);

describe.skipIf(unavailable)('the lab: a disconnect on a busy machine', () => {
  let lab: Lab;
  let before: NetworkState;
  let host: LabHost;
  let busy: ChildProcess[] = [];

  beforeAll(async () => {
    lab = await new Lab().start();
    before = networkState(lab.client);
    host = await connect(lab, configFor(profile('vless', lab.profiles().reality), 'cloudflare', true));
    const r = await probeUntil(lab, `http://${ADDR.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === ADDR.vless, 30_000);
    if (r.body?.from !== ADDR.vless) throw new Error(`the tunnel never carried a request: ${source(r)}\n${host.stderr}`);
  });
  afterAll(async () => {
    for (const b of busy) b.kill('SIGKILL');
    await host?.close();
    await lab?.stop();
  });

  it.skipIf(skipOpenFault('disconnectKillsBusyCore'))('leaves the client network as it was', async () => {
    // One program spinning on each processor, as a build or a game would.
    busy = Array.from({ length: availableParallelism() }, () => spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' }));
    try {
      expect((await host.call('disconnect')).err).toBeUndefined();
    } finally {
      for (const b of busy) b.kill('SIGKILL');
    }
    await expectNetworkAsBefore(lab.client, before);
  });
});

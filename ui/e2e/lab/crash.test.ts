// What a crash leaves: the core killed under a connected host, and the host itself killed with
// SIGKILL while connected. Either way the client network has to end as it was before connect —
// at once when the host sees its core die, and for what a killed host left, at its next start.
// Each case has a lab of its own, so what one leaves cannot mask or cause another's result.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, networkState, type NetworkState } from '../../../tools/lab/lab.mjs';
import { alive, children, configFor, connect, expectNetworkAsBefore, probeUntil, profile, resetStores, sleep } from './support';

const unavailable = labUnavailable();

afterEach(resetStores);

/** Connects over VLESS+Reality and waits until the tunnel carries traffic; answers the core's pid. */
async function connected(lab: Lab): Promise<{ host: LabHost; core: number }> {
  const host = await connect(lab, configFor(profile('vless', lab.profiles().reality), 'cloudflare', true));
  const r = await probeUntil(lab, `http://${ADDR.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === ADDR.vless, 30_000);
  if (r.body?.from !== ADDR.vless) throw new Error(`the tunnel never carried a request\n${host.stderr}`);
  const cores = children(host.pid);
  if (cores.length !== 1) throw new Error(`the host has ${cores.length} children, not its one core`);
  return { host, core: cores[0] };
}

describe.skipIf(unavailable)('the lab: the network after a crash', () => {
  describe('the core is killed while connected', () => {
    let lab: Lab;
    let before: NetworkState;
    let host: LabHost;
    let core: number;
    beforeAll(async () => {
      lab = await new Lab().start();
      before = networkState(lab.client);
      ({ host, core } = await connected(lab));
      process.kill(core, 'SIGKILL');
    });
    afterAll(async () => {
      await host?.close();
      await lab?.stop();
    });

    it('the host reports the tunnel down', async () => {
      let status: unknown;
      for (let i = 0; i < 50; i++) {
        status = (await host.call('get_status')).ok;
        if (status === 'disconnected') break;
        await sleep(200);
      }
      expect(status).toBe('disconnected');
    });

    it('leaves the client network as it was', async () => {
      await expectNetworkAsBefore(lab.client, before);
    });
  });

  describe('the host is killed with SIGKILL while connected, then started again', () => {
    let lab: Lab;
    let before: NetworkState;
    let core: number;
    let next: LabHost | undefined;
    beforeAll(async () => {
      lab = await new Lab().start();
      before = networkState(lab.client);
      let host: LabHost;
      ({ host, core } = await connected(lab));
      process.kill(host.pid, 'SIGKILL');
      await host.close(20_000, true);
      // A user's restart comes long after the core has ended with its host; under load its
      // exit (closing the TUN) can take a moment, and a core still ending is a running one.
      for (let i = 0; i < 50 && alive(core); i++) await sleep(100);
      // The host's next start, on the same app data directory, as a user's restart would be.
      next = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath }, host.dataHome);
      expect((await next.call('get_status')).ok).toBe('disconnected');
    });
    afterAll(async () => {
      await next?.close();
      await lab?.stop();
    });

    it('the core does not outlive its host', async () => {
      for (let i = 0; i < 25 && alive(core); i++) await sleep(200);
      expect(alive(core)).toBe(false);
    });

    it('leaves the client network as it was', async () => {
      await expectNetworkAsBefore(lab.client, before);
    });
  });
});

// Test-only entry: the real root component, with the connection and account stores then set from
// the query, so states that preview mode never reaches by itself can be looked at. Once the saved
// state is read, a stand-in bridge answers the status poll with the chosen state and figures, so
// the poll keeps the picture as set.
import { mount } from 'svelte';
import App from '../../src/App.svelte';
import '../../src/app.css';
import { zeroStats } from '$lib/host';
import { type ConnectionState, account, connection, onboarding } from '$lib/state';

const q = new URLSearchParams(location.search);
mount(App, { target: document.getElementById('app')! });

const apply = () => {
  if (onboarding.hydrating) return void setTimeout(apply, 20);
  const state = q.get('state') as ConnectionState | null;
  const stats = q.has('stats') ? JSON.parse(q.get('stats')!) : zeroStats();
  const answers: Record<string, unknown> = { get_status: state === 'connected' ? 'connected' : 'disconnected', get_stats: stats };
  (window as { __veyra?: unknown }).__veyra = {
    invoke: async (name: string) => {
      if (!(name in answers)) throw new Error(`\`${name}\` is not answered in the gallery`);
      return structuredClone(answers[name]);
    },
  };
  if (state) connection.state = state;
  if (q.has('message')) connection.errorMessage = q.get('message');
  connection.stats = structuredClone(stats);
  if (q.has('subscription')) account.subscription = JSON.parse(q.get('subscription')!);
  document.body.dataset.ready = '1';
};
apply();

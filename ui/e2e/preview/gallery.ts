// Test-only entry: the real root component, with the connection and account stores then set from
// the query, so states that preview mode never reaches by itself can be looked at.
import { mount } from 'svelte';
import App from '../../src/App.svelte';
import '../../src/app.css';
import { type ConnectionState, account, connection, onboarding } from '$lib/state';

const q = new URLSearchParams(location.search);
mount(App, { target: document.getElementById('app')! });

const apply = () => {
  if (onboarding.hydrating) return void setTimeout(apply, 20);
  const state = q.get('state') as ConnectionState | null;
  if (state) connection.state = state;
  if (q.has('message')) connection.errorMessage = q.get('message');
  if (q.has('stats')) connection.stats = JSON.parse(q.get('stats')!);
  if (q.has('subscription')) account.subscription = JSON.parse(q.get('subscription')!);
  document.body.dataset.ready = '1';
};
apply();

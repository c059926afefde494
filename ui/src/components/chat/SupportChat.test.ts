import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { settings } from '$lib/settings';
import { admin, apiRequests, override, useDevBackend } from '$lib/api/testing/devBackend';
import SupportChat from './SupportChat.svelte';

const GREETING_START = 'Здравствуйте! Я помощник Veyra.';
const OFFLINE_START = 'Не удалось связаться с помощником — похоже, сети сейчас нет совсем.';
const SUGGESTIONS = ['Не подключается', 'Куда ввести код доступа?', 'Сколько стоит подписка?', 'Как продлить?'];

const backend = useDevBackend();

beforeEach(() => {
  localStorage.setItem('veyra.support.clientId', 'chat-client-1');
});
afterEach(async () => {
  cleanup();
  // Lets a request held by the hang switch go before the next test starts.
  await admin(backend, 'switches', { hang: false, down: false });
});

async function openChat(props: { code?: string | null; autoFocus?: boolean } = {}) {
  const view = render(SupportChat, { props: { baseUrls: [backend.url], ...props } });
  await waitFor(() => expect(screen.queryByText('Загружаю переписку…')).toBeNull());
  return view;
}

const input = () => screen.getByPlaceholderText('Опишите, что происходит…') as HTMLTextAreaElement;
const sendButton = () => screen.getByRole('button', { name: 'Отправить' }) as HTMLButtonElement;
const bubbles = (role: string) => Array.from(document.querySelectorAll(`[data-role="${role}"]`), (el) => el.textContent?.trim());

async function type(text: string) {
  await fireEvent.input(input(), { target: { value: text } });
}

describe('opening', () => {
  it('shows the loading line, then the greeting followed by the stored history', async () => {
    await fetch(`${backend.url}/api/support/ask`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ question: 'Как продлить?', platform: 'windows', code: 'VEYRA-DEMO-2026', client_id: 'chat-client-1' }),
    });
    render(SupportChat, { props: { baseUrls: [backend.url], code: 'VEYRA-DEMO-2026' } });
    expect(screen.getByText('Загружаю переписку…')).toBeTruthy();
    await waitFor(() => expect(bubbles('user')).toEqual(['Как продлить?']));
    const assistant = bubbles('assistant');
    expect(assistant[0]).toContain(GREETING_START);
    expect(assistant[0]).toContain('\n\nМогу помочь с подпиской');
    expect(assistant[1]).toContain('Продлить подписку');
    expect(screen.getByText('стереть переписку')).toBeTruthy();
    for (const s of SUGGESTIONS) expect(screen.queryByRole('button', { name: s })).toBeNull();
  });

  it('loads the history of its own code only', async () => {
    await fetch(`${backend.url}/api/support/ask`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ question: 'Вопрос до входа', platform: 'windows', code: '', client_id: 'chat-client-1' }),
    });
    await openChat({ code: 'VEYRA-DEMO-2026' });
    expect(bubbles('user')).toEqual([]);
    expect(apiRequests(backend, '/api/support/history').at(-1)?.query).toBe('?code=VEYRA-DEMO-2026&client_id=chat-client-1');
  });

  it('starts empty with the greeting and suggestions when the history cannot be loaded', async () => {
    await admin(backend, 'server-error', { path: '/api/support/history', status: 502 });
    await openChat();
    expect(bubbles('assistant')).toHaveLength(1);
    for (const s of SUGGESTIONS) expect(screen.getByRole('button', { name: s })).toBeTruthy();
    expect(screen.queryByText('стереть переписку')).toBeNull();
  });

  it('offers the suggested questions while the history is still loading', async () => {
    await override(backend, '/api/support/history', 200, { messages: [] }, { delayMs: 300 });
    render(SupportChat, { props: { baseUrls: [backend.url] } });
    expect(screen.getByText('Загружаю переписку…')).toBeTruthy();
    for (const s of SUGGESTIONS) expect(screen.getByRole('button', { name: s })).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('Загружаю переписку…')).toBeNull());
    for (const s of SUGGESTIONS) expect(screen.getByRole('button', { name: s })).toBeTruthy();
  });

  it('keeps a question sent while the history is still loading', async () => {
    await fetch(`${backend.url}/api/support/ask`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ question: 'Старый вопрос', platform: 'windows', code: '', client_id: 'chat-client-1' }),
    });
    await override(backend, '/api/support/history', 200, { messages: [{ role: 'user', content: 'Старый вопрос' }] }, { delayMs: 300 });
    render(SupportChat, { props: { baseUrls: [backend.url] } });
    await type('Новый вопрос');
    await fireEvent.click(sendButton());
    await waitFor(() => expect(screen.queryByText('Загружаю переписку…')).toBeNull());
    await waitFor(() => expect(bubbles('assistant')).toHaveLength(2));
    expect(bubbles('user')).toEqual(['Старый вопрос', 'Новый вопрос']);
  });

  it.each([
    [true, true],
    [false, false],
  ])('with autoFocus %s the input has the focus: %s', async (autoFocus, focused) => {
    await openChat({ autoFocus });
    if (focused) await waitFor(() => expect(document.activeElement).toBe(input()));
    else {
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(document.activeElement).not.toBe(input());
    }
  });
});

describe('sending', () => {
  it('sends on Enter, keeps the line break of Shift+Enter, and shows the answer', async () => {
    await openChat({ code: 'VEYRA-DEMO-2026' });
    await type('Сколько стоит\nподписка?');
    expect(await fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true })).toBe(true);
    expect(apiRequests(backend, '/api/support/ask')).toHaveLength(0);
    await fireEvent.keyDown(input(), { key: 'Enter' });
    expect(input().value).toBe('');
    expect(bubbles('user')).toEqual(['Сколько стоит\nподписка?']);
    await waitFor(() => expect(bubbles('assistant')).toHaveLength(2));
    expect(bubbles('assistant')[1]).toContain('₽');
    expect(apiRequests(backend, '/api/support/ask')[0].body).toMatchObject({ code: 'VEYRA-DEMO-2026', question: 'Сколько стоит\nподписка?' });
  });

  it.each([
    ['an empty answer', async () => override(backend, '/api/support/ask', 200, { answer: '' })],
    ['a failed request', async () => admin(backend, 'switches', { down: true })],
    ['an HTML error page', async () => admin(backend, 'server-error', { path: '/api/support/ask', status: 503 })],
  ])('shows the offline answer for %s, and keeps the question', async (_label, arrange) => {
    await openChat();
    await arrange();
    await type('Не работает');
    await fireEvent.click(sendButton());
    await waitFor(() => expect(bubbles('assistant')).toHaveLength(2));
    const offline = bubbles('assistant')[1];
    expect(offline?.startsWith(OFFLINE_START)).toBe(true);
    expect(offline).toContain(`\n\nНапишите нам на ${settings.supportEmail} — ответим и разберёмся.`);
    expect(bubbles('user')).toEqual(['Не работает']);
  });

  it('cannot send again while an answer is awaited', async () => {
    await openChat();
    await admin(backend, 'switches', { hang: true });
    await type('Первый');
    await fireEvent.click(sendButton());
    expect(await screen.findByText('печатает…')).toBeTruthy();
    await type('Второй');
    expect(sendButton().disabled).toBe(true);
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await fireEvent.click(sendButton());
    expect(bubbles('user')).toEqual(['Первый']);
    expect(input().value).toBe('Второй');
    await admin(backend, 'switches', { hang: false });
    await waitFor(() => expect(screen.queryByText('печатает…')).toBeNull());
    expect(sendButton().disabled).toBe(false);
  });

  it.each([
    ['empty', ''],
    ['blank', '  \n '],
  ])('the send button stays disabled for %s input', async (_label, text) => {
    await openChat();
    await type(text);
    expect(sendButton().disabled).toBe(true);
    await fireEvent.keyDown(input(), { key: 'Enter' });
    expect(bubbles('user')).toEqual([]);
  });

  it('sends a suggested question at once; suggestions go with the first message and return after clearing', async () => {
    await openChat({ code: 'VEYRA-DEMO-2026' });
    await fireEvent.click(screen.getByRole('button', { name: 'Куда ввести код доступа?' }));
    expect(bubbles('user')).toEqual(['Куда ввести код доступа?']);
    for (const s of SUGGESTIONS) expect(screen.queryByRole('button', { name: s })).toBeNull();
    await waitFor(() => expect(bubbles('assistant')).toHaveLength(2));
    for (const s of SUGGESTIONS) expect(screen.queryByRole('button', { name: s })).toBeNull();

    await fireEvent.click(screen.getByText('стереть переписку'));
    await waitFor(() => expect(bubbles('user')).toEqual([]));
    for (const s of SUGGESTIONS) expect(screen.getByRole('button', { name: s })).toBeTruthy();
    expect(backend.state.history.size).toBe(0);
  });

  it('clearing empties the list even when the backend fails', async () => {
    await openChat();
    await type('Вопрос');
    await fireEvent.click(sendButton());
    await waitFor(() => expect(bubbles('assistant')).toHaveLength(2));
    await admin(backend, 'server-error', { path: '/api/support/clear', status: 500 });
    await fireEvent.click(screen.getByText('стереть переписку'));
    await waitFor(() => expect(bubbles('user')).toEqual([]));
    expect(bubbles('assistant')).toHaveLength(1);
  });
});

describe('the fixed texts', () => {
  it('shows the note under the input', async () => {
    await openChat();
    expect(
      screen.getByText(
        'Текст обращения обрабатывает ИИ-помощник; переписка хранится ограниченный срок, чтобы не переспрашивать одно и то же. Пароли присылать не нужно.',
      ),
    ).toBeTruthy();
    expect(backend.state.unknown).toEqual([]);
  });
});

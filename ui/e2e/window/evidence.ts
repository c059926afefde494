// Set-up of every real-window test file: a failed test leaves, for each window still open, a
// picture and the program's output under build/test-artifacts/window/failures/.
import { beforeEach } from 'vitest';
import { App } from './webdriver';

const fileSafe = (text: string) =>
  text
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 90);

beforeEach(({ task, onTestFailed }) => {
  onTestFailed(async () => {
    const base = fileSafe(`${task.file.name.split('/').pop()} ${task.name}`);
    let n = 0;
    for (const app of App.live) {
      const name = App.live.size > 1 ? `${base}-${++n}` : base;
      const kept = await app.keepEvidence(name).catch((e: Error) => [`nothing kept: ${e.message}`]);
      console.error(`evidence of the failed step: ${kept.join(', ')}`);
    }
  });
});

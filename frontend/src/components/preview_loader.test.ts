import { describe, expect, it } from 'vitest';
import { createPreview, LOADING_TEXT } from './preview_loader';
import { deferred, fakeCall } from '../testing/fake_host';

describe('preview', () => {
  it.each([
    ['pics/A.BMP', 'img', 'A.BMP'],
    ['dir/.editorconfig', 'text', '.editorconfig'],
  ])('%s opens in %s mode titled %s', async (path, mode, title) => {
    const host = fakeCall({ SourceShare: 'http://d/link', GetFileContent: 'body' });
    const p = createPreview(host.call);
    await p.open('B', path);
    expect(p.state.mode).toBe(mode);
    expect(p.state.title).toBe(title);
    expect(host.calls[0]).toEqual(['SourceShare', 'B', path, 3600]);
    if (mode === 'img') {
      expect(p.state.imageUrl).toBe('http://d/link');
      expect(host.ops()).not.toContain('GetFileContent');
    } else {
      expect(host.calls[1]).toEqual(['GetFileContent', 'http://d/link']);
      expect(p.state.content).toBe('body');
    }
  });

  it('cannot save while loading, nor over a failure text, and can after a good fetch', async () => {
    const body = deferred<string>();
    const host = fakeCall({ SourceShare: 'L', GetFileContent: () => body.promise });
    const p = createPreview(host.call);
    const opening = p.open('B', 'a.txt');
    await new Promise((r) => setTimeout(r, 0));
    expect(p.state.content).toBe(LOADING_TEXT);
    await p.save('B', 'a.txt');
    expect(host.ops()).not.toContain('SaveAndEdit');
    body.resolve('拉取失败: 404');
    await opening;
    expect(p.canSave.value).toBe(false);
    await p.save('B', 'a.txt');
    expect(host.ops()).not.toContain('SaveAndEdit');

    host.answers.GetFileContent = '读取失败: short read';
    await p.open('B', 'a.txt');
    expect(p.canSave.value).toBe(false);

    host.answers.GetFileContent = 'fine';
    await p.open('B', 'a.txt');
    p.state.content = '';
    await p.save('B', 'a.txt');
    expect(host.calls.at(-1)).toEqual(['SaveAndEdit', 'B', 'a.txt', '']);
  });

  it('a second press while saving sends nothing', async () => {
    const saved = deferred<void>();
    const host = fakeCall({ SourceShare: 'L', GetFileContent: 'x', SaveAndEdit: () => saved.promise });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    const first = p.save('B', 'a.txt');
    expect(p.state.saving).toBe(true);
    await p.save('B', 'a.txt');
    saved.resolve();
    await first;
    expect(host.ops().filter((o) => o === 'SaveAndEdit')).toHaveLength(1);
    expect(p.state.saving).toBe(false);
  });

  it('saving ends also when the call fails', async () => {
    const host = fakeCall({ SourceShare: 'L', GetFileContent: 'x', SaveAndEdit: () => Promise.reject(new Error('gone')) });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    const quiet = console.error;
    console.error = () => undefined;
    await p.save('B', 'a.txt');
    console.error = quiet;
    expect(p.state.saving).toBe(false);
  });

  it('a slow fetch never lands in a later opening or after closing', async () => {
    const slow = deferred<string>();
    const host = fakeCall({
      SourceShare: (_b: unknown, path: unknown) => 'link-' + path,
      GetFileContent: (link: unknown) => (link === 'link-old.txt' ? slow.promise : 'new body'),
    });
    const p = createPreview(host.call);
    const old = p.open('B', 'old.txt');
    await new Promise((r) => setTimeout(r, 0));
    p.close();
    await p.open('B', 'new.txt');
    slow.resolve('old body');
    await old;
    expect(p.state.content).toBe('new body');
    expect(p.state.title).toBe('new.txt');
  });
});

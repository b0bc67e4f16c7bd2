import { describe, expect, it } from 'vitest';
import { createPreview, LOADING_TEXT } from './preview_loader';
import { deferred, fakeCall } from '../testing/fake_host';
import { etagOfText } from '../lib/etag';

const ok = (text: string) => ({ status: 200, text });

describe('preview', () => {
  it.each([
    ['pics/A.BMP', 'img', 'A.BMP'],
    ['dir/.editorconfig', 'text', '.editorconfig'],
  ])('%s opens in %s mode titled %s', async (path, mode, title) => {
    const host = fakeCall({ SourceShare: 'http://d/link', GetFileContentStatus: ok('body') });
    const p = createPreview(host.call);
    await p.open('B', path);
    expect(p.state.mode).toBe(mode);
    expect(p.state.title).toBe(title);
    expect(host.calls[0]).toEqual(['SourceShare', 'B', path, 3600]);
    if (mode === 'img') {
      expect(p.state.imageUrl).toBe('http://d/link');
      expect(host.ops()).not.toContain('GetFileContentStatus');
    } else {
      expect(host.calls[1]).toEqual(['GetFileContentStatus', 'http://d/link']);
      expect(p.state.content).toBe('body');
    }
  });

  it.each([
    ['a 404 page', () => ({ status: 404, text: '{"error":"Document not found"}' }), '拉取失败: HTTP 404\n{"error":"Document not found"}'],
    ['an expired link', () => ({ status: 401, text: 'token out of date' }), '拉取失败: HTTP 401\ntoken out of date'],
    ['no answer', () => ({ status: 0, text: 'Connection refused' }), '拉取失败: Connection refused'],
    ['a rejected call', () => Promise.reject(new Error('bridge gone')), '拉取失败: bridge gone'],
  ])('%s is shown as an error and cannot be saved', async (_n, answer, problem) => {
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: answer });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    expect(p.state.problem).toBe(problem);
    expect(p.canSave.value).toBe(false);
    expect(p.dirty.value).toBe(false);
    await p.save('B', 'a.txt');
    expect(host.ops()).not.toContain('SaveAndEdit');
  });

  it('cannot save while loading; can after a good fetch, also an empty text', async () => {
    const body = deferred<unknown>();
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: () => body.promise });
    const p = createPreview(host.call);
    const opening = p.open('B', 'a.txt');
    await new Promise((r) => setTimeout(r, 0));
    expect(p.state.content).toBe(LOADING_TEXT);
    await p.save('B', 'a.txt');
    expect(host.ops()).not.toContain('SaveAndEdit');
    body.resolve(ok('拉取失败: my own note'));
    await opening;
    expect(p.state.problem).toBe('');
    p.state.content = '';
    await p.save('B', 'a.txt');
    expect(host.calls.at(-1)).toEqual(['SaveAndEdit', 'B', 'a.txt', '']);
  });

  it('a second press while saving sends nothing', async () => {
    const saved = deferred<void>();
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: ok('x'), SaveAndEdit: () => saved.promise });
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

  it('a rejected save is shown and leaves the edits unsaved', async () => {
    const toasts: [string, string | undefined][] = [];
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: ok('x'), SaveAndEdit: () => Promise.reject(new Error('gone')) });
    const p = createPreview(host.call, (t, tone) => toasts.push([t, tone]));
    await p.open('B', 'a.txt');
    p.state.content = 'edited';
    await p.save('B', 'a.txt');
    expect(p.state.saving).toBe(false);
    expect(toasts).toEqual([['保存失败: gone', 'error']]);
    expect(p.dirty.value).toBe(true);
  });

  it('edits are clean again only once the back end reports the save as done', async () => {
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: ok('x') });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    expect(p.dirty.value).toBe(false);
    p.state.content = 'one';
    await p.save('B', 'a.txt');
    p.noteToast('保存失败: 401 bad token');
    expect(p.dirty.value).toBe(true);
    await p.save('B', 'a.txt');
    p.noteToast('保存成功');
    expect(p.dirty.value).toBe(false);
  });

  it('the saving state belongs to its opening', async () => {
    const saves = [deferred<void>(), deferred<void>()];
    const pending = [...saves];
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: ok('x'), SaveAndEdit: () => pending.shift()!.promise });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    const first = p.save('B', 'a.txt');
    p.close();
    await p.open('B', 'b.txt');
    expect(p.state.saving).toBe(false);
    expect(p.canSave.value).toBe(true);
    const second = p.save('B', 'b.txt');
    expect(p.state.saving).toBe(true);
    saves[0]!.resolve();
    await first;
    expect(p.state.saving).toBe(true);
    saves[1]!.resolve();
    await second;
    expect(p.state.saving).toBe(false);
  });

  it('a slow fetch never lands in a later opening or after closing', async () => {
    const slow = deferred<unknown>();
    const host = fakeCall({
      SourceShare: (_b: unknown, path: unknown) => 'link-' + path,
      GetFileContentStatus: (link: unknown) => (link === 'link-old.txt' ? slow.promise : ok('new body')),
    });
    const p = createPreview(host.call);
    const old = p.open('B', 'old.txt');
    await new Promise((r) => setTimeout(r, 0));
    p.close();
    await p.open('B', 'new.txt');
    slow.resolve(ok('old body'));
    await old;
    expect(p.state.content).toBe('new body');
    expect(p.state.title).toBe('new.txt');
  });

  it('replaces only the version it opened, then the version it saved', async () => {
    const host = fakeCall({ SourceShare: 'L', GetFileContentStatus: { status: 200, text: 'v1', hash: 'Hopened' }, SaveAndEditSeen: undefined });
    const p = createPreview(host.call);
    await p.open('B', 'a.txt');
    p.state.content = 'v2';
    await p.save('B', 'a.txt');
    expect(host.calls.at(-1)).toEqual(['SaveAndEditSeen', 'B', 'a.txt', 'v2', 'Hopened']);
    p.noteToast('保存成功');
    p.state.content = 'v3';
    await p.save('B', 'a.txt');
    expect(host.calls.at(-1)).toEqual(['SaveAndEditSeen', 'B', 'a.txt', 'v3', etagOfText('v2')]);
    expect(host.ops()).not.toContain('SaveAndEdit');
  });
});

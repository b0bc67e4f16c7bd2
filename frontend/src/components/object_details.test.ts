import { describe, expect, it } from 'vitest';
import { createObjectDetails } from './object_details';
import { deferred, fakeCall } from '../testing/fake_host';

const stat = (key: unknown) => ({ key, size: 5, mimeType: 'text/plain', putTime: 1, type: 0, hash: 'h' });

describe('object details', () => {
  it('loads the details and a link of the share lifetime', async () => {
    const host = fakeCall({ StatObject: (_b: unknown, k: unknown) => stat(k), SourceShare: 'http://d/a.txt' });
    const d = createObjectDetails(host.call);
    await d.load('B', 'a.txt');
    expect(d.details.value?.key).toBe('a.txt');
    expect(d.link.value).toBe('http://d/a.txt');
    expect(host.calls).toContainEqual(['SourceShare', 'B', 'a.txt', 31536000]);
  });

  it('shows the failure of the details, and a failed link only as no link', async () => {
    const failed = fakeCall({ StatObject: () => Promise.reject(new Error('no such file or directory')), SourceShare: 'x' });
    const a = createObjectDetails(failed.call);
    await a.load('B', 'gone');
    expect([a.details.value, a.error.value]).toEqual([null, 'no such file or directory']);

    const noLink = fakeCall({ StatObject: stat, SourceShare: () => Promise.reject(new Error('x')) });
    const b = createObjectDetails(noLink.call);
    await b.load('B', 'a');
    expect([b.details.value?.size, b.link.value, b.error.value]).toEqual([5, '', '']);
  });

  it('a newer load wins over an older one that answers later', async () => {
    const slow = deferred<unknown>();
    const host = fakeCall({ StatObject: (_b: unknown, k: unknown) => (k === 'old' ? slow.promise : stat(k)), SourceShare: '' });
    const d = createObjectDetails(host.call);
    const first = d.load('B', 'old');
    await d.load('B', 'new');
    slow.resolve(stat('old'));
    await first;
    expect(d.details.value?.key).toBe('new');
  });

  it('a change of type updates the shown type, a refusal answers its text and keeps it', async () => {
    const host = fakeCall({
      StatObject: stat,
      SourceShare: '',
      ChangeMime: (_b: unknown, _k: unknown, m: unknown) => (m === 'bad/x' ? Promise.reject(new Error('bad token')) : m),
    });
    const d = createObjectDetails(host.call);
    await d.load('B', 'a.log');
    expect(await d.changeMime('B', 'a.log', 'bad/x')).toBe('bad token');
    expect(d.details.value?.mimeType).toBe('text/plain');
    expect(await d.changeMime('B', 'a.log', 'text/x-log')).toBe('');
    expect(d.details.value?.mimeType).toBe('text/x-log');
    expect(d.changing.value).toBe(false);
  });
});

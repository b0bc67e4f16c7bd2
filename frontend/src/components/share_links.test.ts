import { describe, expect, it } from 'vitest';
import { createShareLinks } from './share_links';
import { deferred, fakeCall } from '../testing/fake_host';

describe('share links', () => {
  it('fetches one link per key in order with the lifetime, flagging images by key', async () => {
    const host = fakeCall({
      SourceShare: (_b: unknown, key: unknown, e: unknown) => (key === 'a.png' ? 'http://d/a.png' : `http://d/${key}?e=${e}`),
    });
    const share = createShareLinks(host.call);
    await share.fetchLinks('B', ['a.png', 'p/b.png', 'c.txt'], 300);
    expect(host.calls).toEqual([
      ['SourceShare', 'B', 'a.png', 300],
      ['SourceShare', 'B', 'p/b.png', 300],
      ['SourceShare', 'B', 'c.txt', 300],
    ]);
    expect(share.links.value).toEqual([
      { key: 'a.png', raw: 'http://d/a.png', isImg: true },
      { key: 'p/b.png', raw: 'http://d/p/b.png?e=300', isImg: true },
      { key: 'c.txt', raw: 'http://d/c.txt?e=300', isImg: false },
    ]);
  });

  it('two lifetime changes in quick succession leave one row per key, from the last run', async () => {
    const answers: ReturnType<typeof deferred<string>>[] = [];
    const host = fakeCall({
      SourceShare: () => {
        const d = deferred<string>();
        answers.push(d);
        return d.promise;
      },
    });
    const share = createShareLinks(host.call);
    const first = share.fetchLinks('B', ['x', 'y'], 300);
    const second = share.fetchLinks('B', ['x', 'y'], 86400);
    answers[1]!.resolve('second-x');
    answers[0]!.resolve('first-x');
    await first;
    await Promise.resolve();
    answers[2]!.resolve('second-y');
    await second;
    expect(share.links.value.map((l) => l.raw)).toEqual(['second-x', 'second-y']);
    expect(host.calls.map((c) => c[3])).toEqual([300, 86400, 86400]);
  });

  it('an empty or failed answer still gives a row', async () => {
    const host = fakeCall({ SourceShare: (_b: unknown, k: unknown) => (k === 'a.png' ? '' : Promise.reject(new Error('x'))) });
    const share = createShareLinks(host.call);
    await share.fetchLinks('B', ['a.png', 'b'], 300);
    expect(share.links.value).toEqual([
      { key: 'a.png', raw: '', isImg: false },
      { key: 'b', raw: '', isImg: false },
    ]);
  });

  it('stop ends a run but keeps the rows it made', async () => {
    const later = deferred<string>();
    const host = fakeCall({ SourceShare: (_b: unknown, k: unknown) => (k === 'a' ? 'http://d/a' : later.promise) });
    const share = createShareLinks(host.call);
    const run = share.fetchLinks('B', ['a', 'b', 'c'], 300);
    await Promise.resolve();
    await Promise.resolve();
    share.stop();
    later.resolve('http://d/b');
    await run;
    expect(share.links.value.map((l) => l.raw)).toEqual(['http://d/a']);
    expect(host.calls).toHaveLength(2);
  });
});

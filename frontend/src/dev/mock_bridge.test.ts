// The mock page answers as the back end does: the same forms, the same refusals, so that what
// the page does with an answer can be looked at without a back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readSettings } from '../lib/transfer';
import { restoreLabel, offersRestore } from '../lib/restore_wait';

type Bridge = typeof import('./mock_bridge');

let bridge: Bridge;
beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 14, 0, 0));
  vi.resetModules();
  bridge = await import('./mock_bridge');
});
afterEach(() => vi.useRealTimers());

async function settle<T>(p: Promise<T>): Promise<{ ok: T } | { error: string }> {
  const out = p.then((ok) => ({ ok }), (e: unknown) => ({ error: e instanceof Error ? e.message : String(e) }));
  await vi.advanceTimersByTimeAsync(50);
  return out;
}

describe('mock bridge: the upload class setting', () => {
  it('answers the whole settings with the class set, and refuses a class out of range in the back end words', async () => {
    const set = await settle(bridge.call('SetUploadClass', 3));
    expect('ok' in set && readSettings(set.ok).uploadFileType).toBe(3);
    // the other settings come back as they were, so the page keeps showing them
    expect('ok' in set && readSettings(set.ok)).toMatchObject({ concurrency: 3, defaultDownloadFolder: '/home/u/Downloads' });
    const cases: [unknown, string][] = [
      [6, '存储类型应在 0 到 5 之间'],
      [-1, '存储类型应在 0 到 5 之间'],
      [1.5, '存储类型应在 0 到 5 之间'],
    ];
    for (const [fileType, want] of cases) expect(await settle(bridge.call('SetUploadClass', fileType)), String(fileType)).toEqual({ error: want });
    const after = await settle(bridge.call('GetTransferSettings'));
    expect('ok' in after && readSettings(after.ok).uploadFileType).toBe(3);
  });
});

describe('mock bridge: 解冻后继续', () => {
  const rowOf = (seen: any[], id: string) => seen.flatMap((d) => d.changed).filter((r: any) => r.id === id).at(-1);

  it('a stopped archived download waits, asks once, then runs; other tasks and days are refused', async () => {
    const seen: any[] = [];
    bridge.on('TransferDelta', (d) => seen.push(d));
    const listed = await settle(bridge.call<{ rows: any[] }>('TransferRows'));
    const offered = 'ok' in listed ? listed.ok.rows.filter((r) => offersRestore(r)) : [];
    expect(offered.map((r) => r.id)).toEqual(['5']);

    const refusals: [string, unknown, string][] = [
      ['5', 0, '解冻天数应在 1 到 7 之间'],
      ['5', 8, '解冻天数应在 1 到 7 之间'],
      ['nope', 1, '找不到这个任务'],
      ['4', 1, '只有停下的下载任务可以解冻后继续'], // an upload
      ['2', 1, '只有停下的下载任务可以解冻后继续'], // a finished download
    ];
    for (const [id, days, want] of refusals) expect(await settle(bridge.call('ContinueAfterRestore', id, days)), `${id} ${days}`).toEqual({ error: want });

    expect(await settle(bridge.call('ContinueAfterRestore', '5', 1))).toEqual({ ok: undefined });
    let row = rowOf(seen, '5');
    expect(row).toMatchObject({ status: 'restoring', errMsg: '', restore: { days: 1, asked: false, askedAt: 0 } });
    expect(restoreLabel(row.restore)).toBe('等待解冻 (申请解冻)');

    await vi.advanceTimersByTimeAsync(1000);
    row = rowOf(seen, '5');
    const askedAt = row.restore.askedAt;
    expect(row.restore).toMatchObject({ asked: true, attempt: 0, nextLook: askedAt + 5 });
    expect(restoreLabel(row.restore)).toBe('等待解冻 (解冻中)');
    // a waiting task is not continued a second time
    expect(await settle(bridge.call('ContinueAfterRestore', '5', 1))).toEqual({ error: '只有停下的下载任务可以解冻后继续' });

    // the looks back off and never ask again; once the restore is done the download runs
    const asks = new Set<number>();
    for (let s = 0; s < 120 && rowOf(seen, '5').status === 'restoring'; s++) {
      await vi.advanceTimersByTimeAsync(1000);
      const r = rowOf(seen, '5');
      if (r.restore) asks.add(r.restore.askedAt);
    }
    expect([...asks]).toEqual([askedAt]);
    row = rowOf(seen, '5');
    expect(row.status).toBe('running');
    expect(row.restore).toBeUndefined();
    expect(Math.floor(Date.now() / 1000)).toBeGreaterThanOrEqual(askedAt + 60);
  });

  it('a move meeting an archived file reports it as the back end does, and its 解冻后继续 row waits then is done', async () => {
    const seen: any[] = [];
    bridge.on('TransferDelta', (d) => seen.push(d));
    const moved = await settle(bridge.call<any>('TransferPairs', 'move', 'vault', 'photos', [{ source: 'cold/', target: 'old/', overwrite: false }]));
    expect('ok' in moved && moved.ok).toMatchObject({
      done: 1, // the folder marker
      refused: 1,
      failures: [{ key: 'cold/tape-2019.tar', error: 'archive unrestored' }],
      unrestored: ['cold/tape-2019.tar'],
    });
    const pairs = [{ source: 'cold/tape-2019.tar', target: 'old/tape-2019.tar', overwrite: false }];
    expect(await settle(bridge.call('ContinueTransferAfterRestore', 'move', 'vault', 'photos', pairs, 9))).toEqual({ error: '解冻天数应在 1 到 7 之间' });
    expect(await settle(bridge.call('ContinueTransferAfterRestore', 'move', 'vault', 'photos', pairs, 1))).toEqual({ ok: undefined });
    const id = seen.at(-1).changed[0].id;
    expect(rowOf(seen, id)).toMatchObject({ type: 'move', status: 'restoring', dstBucket: 'photos', dstKey: 'old/tape-2019.tar' });
    for (let s = 0; s < 120 && rowOf(seen, id).status === 'restoring'; s++) await vi.advanceTimersByTimeAsync(1000);
    expect(rowOf(seen, id)).toMatchObject({ status: 'done', progress: 100 });
  });
});

describe('mock bridge: deletes and the trash', () => {
  const ok = async <T>(p: Promise<T>): Promise<T> => {
    const r = await settle(p);
    if ('error' in r) throw new Error(r.error);
    return r.ok;
  };
  const listed = async (bucket: string, prefix: string) => {
    const page = await ok(bridge.call<{ dirs: string[]; files: { key: string }[] }>('ListPage', bucket, prefix, ''));
    return [...page.dirs, ...page.files.map((f) => f.key)];
  };
  async function wholeTrash(bucket: string) {
    const items: { trashKey: string; key: string; size: number }[] = [];
    let marker = '';
    do {
      const page = await ok(bridge.call<{ items: typeof items; marker: string }>('TrashList', bucket, marker));
      items.push(...page.items);
      marker = page.marker;
    } while (marker !== '');
    return items;
  }

  it('a folder goes to the trash as measured, and comes back add-only: a taken key is asked about, then kept beside', async () => {
    const before = (await wholeTrash('photos')).length;
    const measure = await ok(bridge.call<{ objects: number; bytes: number }>('MeasurePaths', 'photos', ['holiday/']));
    expect(measure.objects).toBe(5);
    const report = await ok(bridge.call<any>('DeleteKeys', 'photos', ['holiday/']));
    expect(report).toMatchObject({ done: 5, trashed: 5, keepDays: 30, needPermanent: [] });
    expect(await listed('photos', '')).not.toContain('holiday/');
    const trashed = (await wholeTrash('photos')).slice(before);
    expect(trashed.map((i) => i.key).sort()).toEqual(['holiday/', 'holiday/2024/', 'holiday/2024/sea.png', 'holiday/beach.jpg', 'holiday/notes.md']);
    expect(trashed.reduce((n, i) => n + i.size, 0)).toBe(measure.bytes);

    const beach = trashed.find((i) => i.key === 'holiday/beach.jpg')!;
    await ok(bridge.call('CreateFile', 'photos', 'holiday/beach.jpg'));
    expect(await ok(bridge.call('TrashRestore', 'photos', [beach.trashKey], 'ask'))).toEqual({ restored: 0, taken: [{ trashKey: beach.trashKey, key: 'holiday/beach.jpg' }], failures: [] });
    expect(await ok(bridge.call('TrashRestore', 'photos', [beach.trashKey], 'skip'))).toEqual({ restored: 0, taken: [], failures: [] });
    expect(await ok(bridge.call('TrashRestore', 'photos', [beach.trashKey], 'keepBoth'))).toEqual({ restored: 1, taken: [], failures: [] });
    expect(await listed('photos', 'holiday/')).toEqual(['holiday/beach (1).jpg', 'holiday/beach.jpg']);
    // gone from the trash: a second restore finds nothing
    expect(await ok(bridge.call<any>('TrashRestore', 'photos', [beach.trashKey], 'ask'))).toMatchObject({ restored: 0, failures: [{ key: beach.trashKey }] });
  });

  it('an archived object stays and is named; only a permanent removal takes it', async () => {
    const report = await ok(bridge.call<any>('DeleteKeys', 'vault', ['cold/']));
    expect(report).toMatchObject({ done: 1, trashed: 1, needPermanent: [{ key: 'cold/tape-2019.tar' }] });
    expect(await listed('vault', 'cold/')).toEqual(['cold/tape-2019.tar']);
    expect(await ok(bridge.call<any>('RemoveKeys', 'vault', ['cold/tape-2019.tar'], true))).toMatchObject({ done: 1, trashed: 0, needPermanent: [] });
    expect(await listed('vault', '')).not.toContain('cold/');
    expect((await wholeTrash('vault')).map((i) => i.key)).toEqual(['cold/']);
  });

  it('with 0 days a delete removes at once; emptying takes the whole trash, over every page', async () => {
    await ok(bridge.call('SetTrashKeepDays', 0));
    expect(await ok(bridge.call<any>('DeleteKeys', 'photos', ['cat.png']))).toMatchObject({ done: 1, trashed: 0, keepDays: 0 });
    expect((await wholeTrash('photos')).map((i) => i.key)).not.toContain('cat.png');
    expect(await settle(bridge.call('SetTrashKeepDays', 3651))).toEqual({ error: '回收站保留天数应在 0 到 3650 之间' });

    await ok(bridge.call('SetTrashKeepDays', 7));
    const keys = Array.from({ length: 120 }, (_, i) => `bulk/${i}.txt`);
    for (const k of keys) await ok(bridge.call('CreateFile', 'photos', k));
    await ok(bridge.call('DeleteKeys', 'photos', ['bulk/']));
    const all = await wholeTrash('photos');
    expect(new Set(all.map((i) => i.trashKey)).size).toBe(all.length);
    expect(all.filter((i) => i.key.startsWith('bulk/'))).toHaveLength(120);
    expect(await ok(bridge.call('TrashEmpty', 'photos', []))).toEqual({ removed: all.length, failures: [] });
    expect(await wholeTrash('photos')).toEqual([]);
  });
});

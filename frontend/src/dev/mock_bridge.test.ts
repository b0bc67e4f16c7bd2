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
